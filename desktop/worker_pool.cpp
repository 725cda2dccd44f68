/*
 * One mutex guards the queue, the thread list, the idle count and the stop flag. submit queues a
 * job and may start a thread, which loops in run and releases the mutex while a job works. stop
 * takes the queue and threads out under the mutex, then abandons and joins without it.
 */
#include "worker_pool.h"

#include <pthread.h>

namespace vantrel::desktop {

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> work, std::function<void()> abandon) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back({std::move(work), std::move(abandon)});
            // A notified thread counts as idle until it wakes, so idle_ is compared with the queue
            // length: one idle thread and two queued jobs start another.
            if (idle_ < queue_.size() && threads_.size() < max_threads_) {
                threads_.emplace_back([this] { run(); });
            }
            ready_.notify_one();
            return;
        }
    }
    if (abandon) abandon();
}

void WorkerPool::run() {
    pthread_setname_np(pthread_self(), "vantrel-worker");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job.work();
        // Drops the job's captures while unlocked, so a destructor that calls submit cannot
        // deadlock.
        job = {};
        lock.lock();
    }
}

void WorkerPool::stop() {
    std::deque<Job> left;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        left.swap(queue_);
        threads.swap(threads_);
    }
    ready_.notify_all();
    for (Job& job : left) {
        if (job.abandon) job.abandon();
    }
    for (std::thread& t : threads) t.join();
}

size_t WorkerPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace vantrel::desktop
