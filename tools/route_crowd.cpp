// vantrel-route-crowd, for the tests: sessions to a route endpoint that never finish their first
// handshake message. Usage: vantrel-route-crowd ROUTE-ADDRESS GROUPS, where GROUPS is a JSON array
// of {"bind": "127.0.5.1:0", "endpoints": 2, "streams": 8, "first": "<hex>", "probes": false,
// "relay": "http://…"}. Each group starts its endpoints, each with a key of its own, on that
// loopback address; each endpoint keeps `streams` (at most 8) sessions dialled, directly or, with
// "relay", through that relay only, and each session sends `first` and then nothing. A session
// the far end closes is dialled again half a second later. Every line on standard input is
// answered with one line of JSON, {"open": …, "closed": …, "failed": …}: the sessions open now,
// those the far end closed so far and the dials that failed; the end of the input ends the crowd.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "crypto/hex.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "route/endpoint.h"

namespace {

using vantrel::json::Value;
using namespace vantrel::route;

struct Counts {
    std::atomic<uint64_t> open{0}, closed{0}, failed{0};
};

const Value& member(const Value& group, std::string_view key) {
    static const Value none;
    const Value* v = group.find(key);
    return v ? *v : none;
}

// One session place: dialled, `first` sent, held until the far end closes it, then again.
void keep(RouteHandle& endpoint, const DialTarget& target, const std::string& first, Counts& counts,
          const std::atomic<bool>& stopping) {
    while (!stopping) {
        try {
            std::unique_ptr<RouteStream> stream = endpoint.dial(target);
            // This side never gives up on its own.
            stream->extend_deadline(Clock::now() + std::chrono::hours(24));
            vantrel::network::write_all(*stream, reinterpret_cast<const uint8_t*>(first.data()), first.size());
            ++counts.open;
            uint8_t byte;
            try {
                while (stream->read(&byte, 1) > 0) {
                }
            } catch (const std::exception&) {
            }
            --counts.open;
            if (!stopping) ++counts.closed;
        } catch (const std::exception&) {
            if (!stopping) ++counts.failed;
        }
        for (int i = 0; i < 10 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantrel-route-crowd ROUTE-ADDRESS GROUPS\n");
        return 2;
    }
    if (sodium_init() < 0) return 1;
    Counts counts;
    std::atomic<bool> stopping{false};
    std::vector<std::shared_ptr<RouteHandle>> endpoints;
    std::vector<std::thread> places;
    try {
        const DialTarget target = dial_target(argv[1]);
        const Value groups = vantrel::json::parse_value(argv[2]);
        for (const Value& group : groups.items) {
            EndpointOptions options;
            options.bind = member(group, "bind").str;
            options.direct_paths = member(group, "probes").boolean;
            options.peer_relays = false;
            DialTarget to = target;
            if (member(group, "relay").is_string()) {
                options.relay = member(group, "relay").str;
                to.direct.clear();
            } else {
                to.relays.clear();
            }
            const std::vector<uint8_t> raw = vantrel::crypto::decode_hex(member(group, "first").str);
            const std::string first(raw.begin(), raw.end());
            const size_t streams = std::min<uint64_t>(member(group, "streams").u64, kSessionLimit);
            for (uint64_t e = 0; e < member(group, "endpoints").u64; ++e) {
                uint8_t secret[32];
                randombytes_buf(secret, sizeof secret);
                endpoints.push_back(start_route_endpoint(vantrel::crypto::to_hex(secret, sizeof secret), options));
                RouteHandle& endpoint = *endpoints.back();
                for (size_t s = 0; s < streams; ++s)
                    places.emplace_back(
                        [&endpoint, to, first, &counts, &stopping] { keep(endpoint, to, first, counts, stopping); });
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-route-crowd: %s\n", e.what());
        stopping = true;
        for (auto& endpoint : endpoints) endpoint->stop();
        for (std::thread& t : places) t.join();
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        Value out = Value::object();
        out.add("open", Value::from_u64(counts.open));
        out.add("closed", Value::from_u64(counts.closed));
        out.add("failed", Value::from_u64(counts.failed));
        std::cout << vantrel::json::compact(out) << std::endl;
    }
    stopping = true;
    // Stopped endpoints end every session and dial, which lets each place go.
    for (auto& endpoint : endpoints) endpoint->stop();
    for (std::thread& t : places) t.join();
    return 0;
}
