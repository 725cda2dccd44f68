/*
 * Runs a body on a named thread and keeps how it ended in a small record that the handle and the
 * thread own together. Because the thread has its own reference, it can still write there after
 * the handle was detached or destroyed. Spawning creates the record, the end of the body fills it,
 * and joining reads it.
 */
#include "logbooks/thread.h"

#include <pthread.h>

#include <system_error>

#include "base/error.h"

namespace vantrel::logbooks {

std::string os_thread_name(std::string_view name) {
    if (name.size() <= kOsThreadNameBytes) return std::string(name);
    // The size check makes name[cut] a valid byte. If byte 15 continues a two-byte character, cut
    // moves to 14 and that character is dropped whole.
    size_t cut = kOsThreadNameBytes;
    // Never leave half of a multi-byte character behind.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

ServiceThread& ServiceThread::operator=(ServiceThread&& other) noexcept {
    if (this != &other) {
        // Assigning to a std::thread that is still joinable would end the process.
        if (thread_.joinable()) thread_.detach();
        name_ = std::move(other.name_);
        thread_ = std::move(other.thread_);
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

ServiceThread::~ServiceThread() {
    if (thread_.joinable()) thread_.detach();
}

ServiceThread ServiceThread::spawn(std::string name, std::function<void()> body) {
    ServiceThread t;
    t.name_ = std::move(name);
    t.outcome_ = std::make_shared<Outcome>();
    std::string os_name = os_thread_name(t.name_);
    try {
        t.thread_ = std::thread([outcome = t.outcome_, os_name, body = std::move(body)]() {
            pthread_setname_np(pthread_self(), os_name.c_str());
            try {
                body();
            } catch (...) {
                outcome->abnormal.store(true);
            }
            // Stored last, so whoever sees finished as true also sees the final value of abnormal.
            outcome->finished.store(true);
        });
    } catch (const std::system_error& e) {
        throw Error(e.code().message());
    }
    // Named from here as well, so the name is in place when spawn returns and not only once
    // the thread has been scheduled.
    pthread_setname_np(t.thread_.native_handle(), os_name.c_str());
    return t;
}

bool ServiceThread::join() {
    if (!thread_.joinable()) return !(outcome_ && outcome_->abnormal.load());
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return true;
    }
    thread_.join();
    return !outcome_->abnormal.load();
}

void ServiceThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

void ServiceHandle::stop_and_join() {
    raise(stop);
    thread.join();
}

}  // namespace vantrel::logbooks
