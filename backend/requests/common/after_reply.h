#pragma once
// Work that waits until a request's reply has been handed on to whoever asked. The caller that
// hands replies on (the shell's worker, the request runner) opens an AfterReply around the
// request on its thread, stops it collecting when the request returns, hands the reply on and
// then runs what waits. A request run where no one opened one (the logbooks' own background
// work) has its waiting work done as soon as it is put off. Header-only, so the shell's core
// uses it without linking the backend.
#include <functional>
#include <utility>
#include <vector>

namespace vantrel::requests {

class AfterReply;

namespace detail {
inline thread_local AfterReply* collecting_after_reply = nullptr;
}

class AfterReply {
public:
    // Collects what the requests of this thread put off, until `stop_collecting` or the end.
    AfterReply() : outer_(detail::collecting_after_reply) { detail::collecting_after_reply = this; }
    // What still waits is dropped undone: a reply that never went out (the program closed or
    // was killed first) leaves the state that says so.
    ~AfterReply() { stop_collecting(); }
    AfterReply(const AfterReply&) = delete;
    AfterReply& operator=(const AfterReply&) = delete;

    // Called on the thread that opened it, before the object goes to another thread.
    void stop_collecting() {
        if (!collecting_) return;
        collecting_ = false;
        if (detail::collecting_after_reply == this) detail::collecting_after_reply = outer_;
    }
    // The reply has been handed on: runs the waiting work, in the order it was put off.
    void run() {
        std::vector<std::function<void()>> work = std::exchange(work_, {});
        for (const std::function<void()>& w : work) w();
    }

private:
    friend void after_reply(std::function<void()> work);
    AfterReply* outer_ = nullptr;
    bool collecting_ = true;
    std::vector<std::function<void()>> work_;
};

// Runs `work` once the reply of the request under way on this thread has been handed on; at
// once when no caller hands it on. `work` must not throw.
inline void after_reply(std::function<void()> work) {
    if (AfterReply* open = detail::collecting_after_reply) {
        open->work_.push_back(std::move(work));
        return;
    }
    work();
}

}  // namespace vantrel::requests
