#pragma once
// Work on a thread of its own beside the caller's.
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel::projection {

// Runs `work` on a thread of its own while the caller goes on (or right away when no thread can
// start); `join` waits for it and rethrows what it threw. Joined on destruction too, so no
// exit path leaves it running.
class Beside {
public:
    template <class Work>
    explicit Beside(Work work) {
        try {
            thread_ = std::thread([this, work = std::move(work)]() mutable { run(work); });
        } catch (const std::system_error&) {
            run(work);
        }
    }
    ~Beside() {
        if (thread_.joinable()) thread_.join();
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    void join() {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    template <class Work>
    void run(Work& work) {
        try {
            work();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::thread thread_;
    std::exception_ptr failure_;
};

}  // namespace vantrel::projection
