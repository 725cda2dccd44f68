#pragma once
// Small locking helpers for the parts of a logbook's state that several threads share.
#include <any>
#include <memory>
#include <mutex>
#include <utility>

namespace vantrel::logbooks {

// A value behind its own mutex. `with` runs a function on it under the lock; no callback that
// leaves this module may be called from inside `with`.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Moves the value out, leaving a default one behind.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

    // For callers that must not wait (a try-lock): the lock itself, and the value, to be read
    // only while that lock is held.
    std::mutex& mutex() const { return mutex_; }
    T& locked_value() { return value_; }
    const T& locked_value() const { return value_; }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A value this module keeps for another component, of that component's own type, held as a
// shared pointer: get<T>() answers null when nothing, or something of another type, is kept.
class KeptValue {
public:
    KeptValue() = default;
    KeptValue(const KeptValue&) = delete;
    KeptValue& operator=(const KeptValue&) = delete;

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        if (const auto* p = std::any_cast<std::shared_ptr<T>>(&value_)) return *p;
        return nullptr;
    }
    template <class T>
    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the kept value only when `make` is called: the value kept, or a new one made
    // under the lock when there is none of type T.
    template <class T, class Make>
    std::shared_ptr<T> get_or_make(Make&& make) {
        std::lock_guard lock(mutex_);
        if (const auto* p = std::any_cast<std::shared_ptr<T>>(&value_)) return *p;
        std::shared_ptr<T> made = make();
        value_ = made;
        return made;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        value_.reset();
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return !value_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::any value_;
};

}  // namespace vantrel::logbooks
