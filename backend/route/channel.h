#pragma once
// A bounded queue between one blocking thread and the route's event loop. The loop side never
// waits (try_push/try_pop); the blocking side waits without a limit and is woken when the other
// end acts or closes. `wake` tells the loop that the blocking side made room or queued something.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vantrel::route {

enum class PushResult { ok, full, closed };

template <class T>
class Channel {
public:
    Channel(size_t capacity, std::function<void()> wake) : capacity_(capacity), wake_(std::move(wake)) {}

    // Moves `item` in only when it is taken.
    PushResult try_push(T& item) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (receiver_closed_) return PushResult::closed;
            if (items_.size() >= capacity_) return PushResult::full;
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
        return PushResult::ok;
    }
    // False when the receiving end is gone.
    bool push_wait(T item) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return receiver_closed_ || items_.size() < capacity_; });
            if (receiver_closed_) return false;
            items_.push_back(std::move(item));
        }
        if (wake_) wake_();
        return true;
    }
    // Nothing when empty; `closed` tells whether the sender is gone as well.
    std::optional<T> try_pop(bool* closed = nullptr) {
        std::optional<T> out;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (closed) *closed = sender_closed_ && items_.empty();
            if (items_.empty()) return out;
            out.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        changed_.notify_all();
        return out;
    }
    // Nothing once the sender is gone and every item is taken, or once the receiving end is
    // closed (from another thread, to end a wait).
    std::optional<T> pop_wait() {
        std::optional<T> out;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return sender_closed_ || receiver_closed_ || !items_.empty(); });
            if (items_.empty()) return out;
            out.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        if (wake_) wake_();
        return out;
    }
    // Tells the loop to look (after a try_push from a blocking thread).
    void notify() {
        if (wake_) wake_();
    }
    // Closes the receiving end and hands back what was still queued.
    std::deque<T> close_receiver_take() {
        std::deque<T> left;
        {
            std::lock_guard<std::mutex> guard(lock_);
            receiver_closed_ = true;
            left.swap(items_);
        }
        changed_.notify_all();
        return left;
    }
    bool receiver_closed() {
        std::lock_guard<std::mutex> guard(lock_);
        return receiver_closed_;
    }
    void close_sender() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            sender_closed_ = true;
        }
        changed_.notify_all();
        if (wake_) wake_();
    }
    void close_receiver() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            receiver_closed_ = true;
            items_.clear();
        }
        changed_.notify_all();
        if (wake_) wake_();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<T> items_;
    size_t capacity_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    std::function<void()> wake_;
};

}  // namespace vantrel::route
