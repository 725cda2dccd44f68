// The loop's sessions: each QUIC connection until it is bridged to a `RouteStream` (an accepted
// one once its first frame has come whole), then the pumps between the stream and its queues,
// the session deadline and the end. Runs on the loop's thread.
#include <algorithm>

#include "network/sync.h"
#include "route/loop.h"

namespace vantrel::route {

size_t Loop::accepted_sessions() const {
    return std::count_if(connections_.begin(), connections_.end(),
                         [](const Connection& c) { return !c.dialled && !c.ended && c.queues && c.queues->admitted; });
}

size_t Loop::handshaking_sessions() const {
    return std::count_if(connections_.begin(), connections_.end(),
                         [](const Connection& c) { return !c.dialled && !c.ended && c.queues && !c.queues->admitted; });
}

void Loop::abandon(Connection& c) {
    waiting_.erase(&c);
    c.quic->close(0, "", [this](const QuicConnection::Packet& p) { send_datagram(p); });
    c.ended = true;
}

void Loop::wait_for_first_frame(Connection& c) {
    QuicConnection& q = *c.quic;
    network::WaitingRoom<Connection*>::Entry* entry = waiting_.find(&c);
    if (!entry) {
        abandon(c);
        return;
    }
    // The bytes are not given back to the peer's window here: that happens as the session reads.
    for (const Bytes& chunk : q.take_received()) entry->received.insert(entry->received.end(), chunk.begin(), chunk.end());
    const std::optional<size_t> wanted = network::first_frame_size(entry->received);
    const bool whole = wanted && *wanted > 4 && entry->received.size() >= *wanted;
    if (!whole && (!wanted || q.peer_finished())) {
        abandon(c);
        return;
    }
    if (!whole) return;
    Bytes received = std::move(entry->received);
    waiting_.erase(&c);
    // Sessions filled up while it waited: it goes as a ninth would have. Those not admitted yet
    // are bounded by the acceptor's handshake stage; this is the loop's own bound behind it.
    if (accepted_sessions() >= kSessionLimit || handshaking_sessions() >= kHandshakingLimit) {
        abandon(c);
        return;
    }
    for (size_t at = 0; at < received.size(); at += kMaxChunk)
        c.pending.emplace_back(Bytes(received.begin() + static_cast<long>(at),
                                     received.begin() + static_cast<long>(std::min(received.size(), at + kMaxChunk))));
    bridge(c);
}

void Loop::bridge(Connection& c) {
    c.queues = std::make_shared<StreamQueues>(wake_function(), Clock::now() + connect_timeout_);
    auto stream = std::make_unique<RouteStream>(c.queues, c.quic->peer(), c.dialled ? std::string() : c.remote);
    if (c.dialled) {
        c.dial->reply.set_value(std::move(stream));
        c.dial.reset();
        return;
    }
    // An accepted session nobody can take now is dropped.
    if (inbox_->try_push(stream) != PushResult::ok) {
        c.queues->outbound.close_sender();
        c.queues->inbound.close_receiver();
        end_task(c, false);
    }
}

void Loop::service(Connection& c) {
    if (c.ended) return;
    QuicConnection& q = *c.quic;
    Clock::time_point now = Clock::now();
    q.handle_expiry();
    if (!c.queues) {
        std::string failure = q.failure();
        bool gone = q.closed() || !failure.empty();
        if (c.dialled && q.handshake_done() && !gone) {
            try {
                q.open_stream();
                bridge(c);
            } catch (const std::exception& e) {
                c.dial->reply.set_exception(std::make_exception_ptr(Error(std::string("route stream failed: ") + e.what())));
                c.dial.reset();
                c.ended = true;
            }
        } else if (!c.dialled && !gone && now < c.connect_by) {
            wait_for_first_frame(c);
        } else if (gone || now >= c.connect_by) {
            if (c.dial) {
                std::string message = !failure.empty() ? "route connect failed: " + failure
                                      : gone           ? std::string("route connect failed: connection refused or closed")
                                                       : std::string("route connection timed out");
                c.dial->reply.set_exception(std::make_exception_ptr(Error(message)));
                c.dial.reset();
            }
            q.close(0, "", [this](const QuicConnection::Packet& p) { send_datagram(p); });
            c.ended = true;
            return;
        }
        if (c.ended) return;
        // Bridged just now: what came with the first frame goes to the session at once.
        if (!c.queues) {
            flush(c);
            return;
        }
    }

    // Cut from the session's side (its acceptor made room for others): closed at once.
    if (c.queues->cut) {
        end_task(c, false);
        return;
    }

    // The watcher: a passed deadline closes the connection with code 0 and its reason.
    {
        bool passed;
        {
            std::lock_guard<std::mutex> guard(c.queues->deadline->lock);
            passed = c.queues->deadline->poisoned || now >= c.queues->deadline->instant;
        }
        if (passed) {
            end_task(c, true);
            return;
        }
    }

    // Inbound pump: hand over what arrived while the queue has room; the stream's flow-control
    // window opens only as the session reads.
    for (Bytes& chunk : q.take_received()) c.pending.emplace_back(std::move(chunk));
    if (!c.inbound_done && !c.failed && q.peer_finished() && !q.has_received()) {
        // End of the peer's stream: nothing more to queue.
    }
    if (!c.inbound_done && (q.closed() || !q.failure().empty()) && !q.peer_finished()) {
        c.pending.emplace_back(Error("route read failed: " + q.close_description()));
        c.failed = true;
    }
    while (!c.pending.empty()) {
        if (c.queues->inbound.receiver_closed()) {
            c.pending.clear();
            c.inbound_done = true;
            break;
        }
        size_t length = 0;
        if (auto* chunk = std::get_if<Bytes>(&c.pending.front())) length = chunk->size();
        if (c.queues->inbound.try_push(c.pending.front()) != PushResult::ok) break;
        c.pending.pop_front();
        if (length) q.consumed(length);
    }
    if (c.pending.empty() && (q.peer_finished() || c.failed)) c.inbound_done = true;
    if (c.queues->inbound.receiver_closed()) c.inbound_done = true;

    // Outbound pump: take chunks while the connection can send them.
    for (;;) {
        size_t waiting = 0;
        for (size_t i = c.unsent_index; i < c.sent.size(); ++i) waiting += c.sent[i].size();
        if (waiting >= kMaxChunk || c.outbound_closed) break;
        bool closed = false;
        std::optional<Bytes> chunk = c.queues->outbound.try_pop(&closed);
        if (!chunk) {
            if (closed) c.outbound_closed = true;
            break;
        }
        if (chunk->empty()) continue;
        if (q.closed() || !q.failure().empty()) {
            end_task(c, false);  // a write to a gone connection fails the pair
            return;
        }
        c.sent.push_back(std::move(*chunk));
    }
    flush(c);

    bool outbound_done =
        c.outbound_closed && c.unsent_index == c.sent.size() && (q.all_acked() || q.closed() || !q.failure().empty());
    if (outbound_done && c.inbound_done) end_task(c, false);
}

void Loop::flush(Connection& c) {
    QuicConnection& q = *c.quic;
    // Gives the stream the unsent chunks; the bytes stay alive in `sent` until acknowledged.
    while (q.stream_writable() && c.unsent_index < c.sent.size()) {
        const Bytes& chunk = c.sent[c.unsent_index];
        size_t taken = q.write_stream(std::span<const uint8_t>(chunk).subspan(c.unsent_offset),
                                      [this](const QuicConnection::Packet& p) { send_datagram(p); });
        c.unsent_offset += taken;
        if (c.unsent_offset < chunk.size()) break;
        c.unsent_index++;
        c.unsent_offset = 0;
    }
    if (c.queues && c.outbound_closed && !c.fin_queued && c.unsent_index == c.sent.size() && q.stream_writable()) {
        q.finish_stream([this](const QuicConnection::Packet& p) { send_datagram(p); });
        c.fin_queued = true;
    }
    q.write_pending([this](const QuicConnection::Packet& p) { send_datagram(p); });
    // Frees acknowledged chunks.
    uint64_t acked = q.acked_offset();
    while (!c.sent.empty() && c.unsent_index > 0 && c.front_start + c.sent.front().size() <= acked) {
        c.front_start += c.sent.front().size();
        c.sent.pop_front();
        c.unsent_index--;
    }
}

void Loop::end_task(Connection& c, bool deadline) {
    if (c.ended) return;
    c.ended = true;
    if (c.queues) {
        c.queues->inbound.close_sender();
        c.queues->outbound.close_receiver();
    }
    c.quic->close(0, deadline ? kDeadlineReason : std::string_view(),
                  [this](const QuicConnection::Packet& p) { send_datagram(p); });
}

}  // namespace vantrel::route
