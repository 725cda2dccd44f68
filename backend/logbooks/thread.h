#pragma once
// Named service threads and their stop flags.
//
// Every long-running service of a logbook is a plain thread with a stop flag it polls. The
// thread's full name ("vantrel-logbook-background") is kept here; the operating system gets
// only as much of it as it takes (15 bytes on Linux).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vantrel::logbooks {

// A flag shared between a thread and whoever stops it; raised once, never lowered.
using StopFlag = std::shared_ptr<std::atomic<bool>>;
inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline void raise(const StopFlag& flag) {
    if (flag) flag->store(true);
}
inline bool raised(const StopFlag& flag) { return flag && flag->load(); }

// The longest thread name the OS takes, in bytes (without the terminating zero).
inline constexpr size_t kOsThreadNameBytes = 15;
// The first 15 bytes of `name`, cut back to a whole UTF-8 character.
std::string os_thread_name(std::string_view name);

// A thread with its full name. The body's exceptions never escape (they would end the
// process): the thread then counts as ended abnormally, which joining reports.
class ServiceThread {
public:
    ServiceThread() = default;
    ServiceThread(ServiceThread&&) noexcept = default;
    ServiceThread& operator=(ServiceThread&& other) noexcept;
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;
    // A thread still running when its handle is dropped is left to end by itself.
    ~ServiceThread();

    // Starts `body` on a new thread named `name`; throws vantrel::Error with the system's
    // reason when the thread cannot be created.
    static ServiceThread spawn(std::string name, std::function<void()> body);

    const std::string& name() const { return name_; }
    bool joinable() const { return thread_.joinable(); }
    // Whether the body has returned or thrown.
    bool finished() const { return outcome_ && outcome_->finished.load(); }
    // Waits for the thread; false when its body ended with an exception. A thread waiting for
    // itself is detached instead.
    bool join();
    // Lets the thread run on without a handle.
    void detach();

private:
    struct Outcome {
        std::atomic<bool> finished{false};
        std::atomic<bool> abnormal{false};
    };
    std::string name_;
    std::thread thread_;
    std::shared_ptr<Outcome> outcome_;
};

// A running service: its own stop flag and its thread.
struct ServiceHandle {
    StopFlag stop = make_stop_flag();
    ServiceThread thread;

    // Raises the flag and waits for the thread; an abnormal end is ignored.
    void stop_and_join();
};

}  // namespace vantrel::logbooks
