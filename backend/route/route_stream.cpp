// The blocking side of a route session: reads and writes go through the stream's queues, and
// each fails once the session deadline has passed. Runs on the thread that holds the stream; the
// loop is reached only through the queues.
#include <cstring>

#include "route/endpoint.h"

namespace vantrel::route {
namespace {

// Fails as the stream's deadline says; `ok` when time remains.
void check_route_deadline(SharedDeadline& deadline) {
    std::lock_guard<std::mutex> guard(deadline.lock);
    if (deadline.poisoned) throw Error("route session deadline unavailable");
    if (Clock::now() >= deadline.instant) throw Error("route session deadline exceeded");
}

}  // namespace

void cut_route_session(StreamQueues& queues) {
    queues.cut = true;
    // Wakes a read or write waiting on the queues, and the loop.
    queues.inbound.close_receiver();
    queues.outbound.close_receiver();
}

void admit_route_session(StreamQueues& queues) {
    queues.admitted = true;
    queues.inbound.notify();
}

RouteStream::~RouteStream() {
    // The loop still sends what was queued, then finishes the stream.
    queues_->outbound.close_sender();
    queues_->inbound.close_receiver();
}

size_t RouteStream::read(uint8_t* buffer, size_t size) {
    if (size == 0) return 0;
    if (queues_->cut || reading_stopped_) return 0;
    check_route_deadline(*queues_->deadline);
    if (position_ >= buffer_.size()) {
        std::optional<InboundItem> item = queues_->inbound.pop_wait();
        if (queues_->cut || reading_stopped_) return 0;
        check_route_deadline(*queues_->deadline);
        if (!item) return 0;
        if (auto* failure = std::get_if<Error>(&*item)) throw *failure;
        buffer_ = std::move(std::get<Bytes>(*item));
        position_ = 0;
    }
    size_t k = std::min(size, buffer_.size() - position_);
    std::memcpy(buffer, buffer_.data() + position_, k);
    position_ += k;
    return k;
}

size_t RouteStream::write(const uint8_t* bytes, size_t size) {
    check_route_deadline(*queues_->deadline);
    Bytes chunk(bytes, bytes + size);
    if (!queues_->outbound.push_wait(std::move(chunk))) throw Error("route session closed");
    check_route_deadline(*queues_->deadline);
    return size;
}

void RouteStream::stop_reading() noexcept {
    reading_stopped_ = true;
    // Wakes the waiting read; the loop drops what arrives from now on but still sends.
    queues_->inbound.close_receiver();
}

void RouteStream::extend_deadline(Clock::time_point instant) { queues_->deadline->extend(instant); }

}  // namespace vantrel::route
