/*
 * Writers draw rising tickets into a queue, and the turn goes to the front ticket once no thread
 * owns it. All waiters share one condition variable and test only their own ticket, so a change
 * that may let another one proceed wakes them all. A registry gives callers naming the same file
 * the same queue, and a thread-local limit decides whether waiting can end in StoreBusy. Acquire
 * and release must pair on one thread, as WriteTurn's scope does.
 */
#include "store/write_turn.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace vantrel::store {
namespace {

thread_local std::optional<std::chrono::milliseconds> thread_limit;

std::string file_key(const std::filesystem::path& file) {
    std::error_code error;
    // Resolves symlinks and ".." so that two spellings of one file share a queue; the file itself
    // need not exist yet.
    std::filesystem::path full = std::filesystem::weakly_canonical(file, error);
    if (error) full = std::filesystem::absolute(file, error).lexically_normal();
    return full.string();
}

}  // namespace

bool is_store_busy(const std::exception& failure) {
    if (dynamic_cast<const StoreBusy*>(&failure)) return true;
    // A wrapped failure keeps only its text: SQLite's two texts for a database another
    // connection holds.
    const auto* error = dynamic_cast<const Error*>(&failure);
    const std::string text = error ? error->chain() : failure.what();
    return text.find(kDatabaseBusyText) != std::string::npos || text.find("database table is locked") != std::string::npos;
}

void WriteTurns::acquire() {
    std::unique_lock guard(lock_);
    const std::thread::id self = std::this_thread::get_id();
    // Without this count a nested writer would wait for itself forever; two acquires need two
    // releases.
    if (owner_ == self) {
        ++depth_;
        return;
    }
    const uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const auto mine = [&] { return !owner_ && waiting_.front() == ticket; };
    if (const std::optional<std::chrono::milliseconds> limit = thread_limit) {
        if (!changed_.wait_for(guard, *limit, mine)) {
            // An abandoned ticket reaching the front would block every later writer.
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
            // The one behind may be first now.
            changed_.notify_all();
            throw StoreBusy();
        }
    } else {
        changed_.wait(guard, mine);
    }
    waiting_.pop_front();
    owner_ = self;
    depth_ = 1;
}

void WriteTurns::release() {
    std::lock_guard guard(lock_);
    if (depth_ == 0 || --depth_ > 0) return;
    owner_.reset();
    changed_.notify_all();
}

void WriteTurns::wait_while_held_elsewhere(std::chrono::milliseconds at_most) {
    std::unique_lock guard(lock_);
    const std::thread::id self = std::this_thread::get_id();
    changed_.wait_for(guard, at_most, [&] { return !owner_ || owner_ == self; });
}

bool WriteTurns::held_elsewhere() {
    std::lock_guard guard(lock_);
    return owner_ && owner_ != std::this_thread::get_id();
}

std::shared_ptr<WriteTurns> write_turns_for(const std::filesystem::path& file) {
    static std::mutex registry_lock;
    static std::map<std::string, std::weak_ptr<WriteTurns>> registry;
    const std::string key = file_key(file);
    std::lock_guard guard(registry_lock);
    // The registry holds weak pointers, so it keeps no queue alive; dead entries are swept on each
    // lookup.
    for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
    std::weak_ptr<WriteTurns>& slot = registry[key];
    std::shared_ptr<WriteTurns> turns = slot.lock();
    if (!turns) {
        turns = std::make_shared<WriteTurns>();
        slot = turns;
    }
    return turns;
}

WriteTurn::WriteTurn(std::shared_ptr<WriteTurns> turns) : turns_(std::move(turns)) {
    if (turns_) turns_->acquire();
}

WriteTurn::~WriteTurn() {
    if (turns_) turns_->release();
}

WriteWaitLimit::WriteWaitLimit(std::chrono::milliseconds limit) : previous_(thread_limit) {
    // Nesting can only shorten the wait: 10 s inside 5 s stays 5 s, while 2 s inside 5 s gives 2 s
    // until this scope ends.
    thread_limit = previous_ ? std::min(*previous_, limit) : limit;
}

WriteWaitLimit::~WriteWaitLimit() { thread_limit = previous_; }

std::optional<std::chrono::milliseconds> write_wait_limit() { return thread_limit; }

}  // namespace vantrel::store
