#pragma once
// The blocking pool that shell commands run their work on, so the GTK thread never waits for a
// store or the network. It grows a thread whenever every thread is busy, up to a cap; a job that
// is still queued when the pool stops is abandoned, which runs its `abandon` part instead, so
// every call still gets its one answer.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::desktop {

class WorkerPool {
public:
    explicit WorkerPool(size_t max_threads = 32);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Both parts must not throw. After stop() the job is abandoned at once.
    void submit(std::function<void()> work, std::function<void()> abandon);

    // Abandons the queued jobs, lets the running ones finish and joins every thread.
    void stop();

    size_t threads() const;

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> abandon;
    };
    void run();

    const size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace vantrel::desktop
