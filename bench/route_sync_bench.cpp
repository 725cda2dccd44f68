// The same one-way synchronisation of a large log run over two paths: direct loopback TCP, and a
// route session through a relay on 127.0.0.7 (both endpoints reach each other only through it).
// Each round syncs into two empty joined stores, one per path, the order of the paths swapped
// from round to round so that a busy machine slows both alike. A round's time is the client's
// whole sync_with_peer, the dial included; the route endpoints are started and logged in to the
// relay beforehand. Prints every round, the medians and their ratio (target at most 1.5).
//
//   route_sync_bench [events [rounds]]   (100000 and 3 by default)
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "bench/contacts.h"
#include "bench/median.h"
#include "crypto/memory_storage.h"
#include "base/error.h"
#include "network/server.h"
#include "network/sync.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "route/endpoint.h"
#include "route/internet_route.h"
#include "route/relay_server.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/route_address.h"
#include "store/store.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    std::string hash;
};

std::string transport_secret(const fs::path& folder, const std::shared_ptr<crypto::MemoryStorage>& storage) {
    projection::Projection p;
    store::Store s = store::open_store(folder, storage, p);
    store::DeviceKeys keys = store::load_device_keys(s);
    return std::string(keys.transport_secret.view());
}

std::shared_ptr<route::RouteHandle> start_endpoint(const std::string& secret, const std::string& relay_url) {
    route::EndpointOptions options;
    options.bind = "127.0.0.1:0";
    options.relay = relay_url;
    // Without probes the relay stays the session's only path, which is what is measured.
    options.direct_paths = false;
    return route::start_route_endpoint(secret, options);
}

// Runs the client's side on this thread while `serve` answers on another; a failure on either
// side ends the benchmark with both messages.
template <class Serve>
Run timed_sync(const fs::path& client_folder, const std::shared_ptr<crypto::MemoryStorage>& storage,
               const network::SyncAttempt& attempt, network::Dialer& dialer, Serve serve) {
    std::string server_failure;
    std::thread server([&] {
        try {
            serve();
        } catch (const std::exception& e) {
            server_failure = e.what();
        }
    });
    Run run;
    std::string client_failure;
    try {
        projection::Projection p;
        store::Store client = store::open_store(client_folder, storage, p);
        const auto start = Clock::now();
        run.hash = network::sync_with_peer(client, attempt, dialer);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } catch (const std::exception& e) {
        client_failure = e.what();
    }
    server.join();
    if (!client_failure.empty() || !server_failure.empty())
        throw Error(std::string(dialer.kind()) + " sync failed: client: " + (client_failure.empty() ? "ok" : client_failure) +
                    "; server: " + (server_failure.empty() ? "ok" : server_failure));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char pattern[] = "/tmp/vantrel-route-sync-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("route_sync_bench: mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    auto storage = std::make_shared<crypto::MemoryStorage>();
    int status = 0;
    try {
        // Every joiner is enrolled before the log is filled, so that each round meets the same log.
        std::vector<fs::path> direct_folders, route_folders;
        Uuid a_id;
        {
            projection::Projection p;
            store::Store a = store::create_profile(root / "a", "A", true, storage);
            const store::Context context = store::load_context(a.connection());
            for (int r = 0; r < rounds; ++r) {
                for (const char* kind : {"direct", "route"}) {
                    const fs::path folder = root / (std::string(kind) + "-" + std::to_string(r));
                    store::Store joiner = store::create_profile(folder, folder.filename().string(), false, storage);
                    const auto grants = store::enroll_peer(a, store::load_identity(joiner.connection()).device, std::nullopt);
                    store::save_join(joiner, context, grants);
                    (kind[0] == 'd' ? direct_folders : route_folders).push_back(folder);
                }
            }
            std::vector<model::Qso> contacts;
            contacts.reserve(n);
            for (size_t i = 0; i < n; ++i) contacts.push_back(bench::generated_contact(i));
            projection::append_events(a, contacts, {}, p);
            a_id = store::load_identity(a.connection()).device.id;
        }

        route::RelayServer relay("127.0.0.7:0");
        const std::string relay_url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
        std::shared_ptr<route::RouteHandle> a_route = start_endpoint(transport_secret(root / "a", storage), relay_url);
        // Relay entries only, and no probing: the session cannot take a direct UDP path.
        const std::optional<std::string> a_address = store::relay_only_route_address(a_route->address());
        if (!a_address) throw Error("the server's route address names no relay");

        std::vector<double> direct_times, route_times, ratios;
        std::optional<std::string> first_hash;
        bool hashes_agree = true;
        auto check_hash = [&](const std::string& hash) {
            if (!first_hash) first_hash = hash;
            else if (*first_hash != hash) hashes_agree = false;
        };

        for (int r = 0; r < rounds; ++r) {
            auto direct = [&] {
                const bench::LoopbackListener loopback = bench::listen_on_loopback();
                const int listener = loopback.fd;
                network::DirectTcpDialer dialer;
                const network::SyncAttempt attempt{loopback.address, a_id};
                Run run;
                try {
                    run = timed_sync(direct_folders[r], storage, attempt, dialer, [&] {
                        const int accepted = ::accept(listener, nullptr, nullptr);
                        if (accepted < 0) throw Error("accept failed");
                        projection::Projection p;
                        store::Store own = store::open_store(root / "a", storage, p);
                        network::RefusingPairingHost host;
                        network::serve_tcp_connection(own, accepted, host);
                    });
                } catch (...) {
                    ::close(listener);
                    throw;
                }
                ::close(listener);
                return run;
            };
            auto routed = [&] {
                const std::shared_ptr<route::RouteHandle> b_route =
                    start_endpoint(transport_secret(route_folders[r], storage), relay_url);
                route::RouteDialer dialer(b_route);
                Run run = timed_sync(route_folders[r], storage, network::SyncAttempt{*a_address, a_id}, dialer, [&] {
                    std::unique_ptr<route::RouteStream> stream = a_route->next_incoming();
                    projection::Projection p;
                    store::Store own = store::open_store(root / "a", storage, p);
                    network::RefusingPairingHost host;
                    route::serve_route_stream(own, std::move(stream), host);
                });
                // A session that found another path would measure the wrong thing.
                const bool relayed =
                    relay.forwarded(b_route->id(), a_route->id()) > 0 && relay.forwarded(a_route->id(), b_route->id()) > 0;
                b_route->stop();
                if (!relayed) throw Error("the route session did not go through the relay");
                return run;
            };
            Run d, t;
            if (r % 2 == 0) {
                d = direct();
                t = routed();
            } else {
                t = routed();
                d = direct();
            }
            check_hash(d.hash);
            check_hash(t.hash);
            direct_times.push_back(d.seconds);
            route_times.push_back(t.seconds);
            ratios.push_back(t.seconds / d.seconds);
            std::printf("round %d: direct TCP %.2f s, route through the relay %.2f s, ratio %.2f\n", r + 1, d.seconds, t.seconds,
                        t.seconds / d.seconds);
            std::fflush(stdout);
            fs::remove_all(direct_folders[r]);
            fs::remove_all(route_folders[r]);
        }
        a_route->stop();

        const double direct_median = bench::median(direct_times), route_median = bench::median(route_times);
        std::printf("%zu events, medians of %d rounds: direct TCP %.2f s, route through the relay %.2f s\n", n, rounds,
                    direct_median, route_median);
        std::printf("ratio %.2f (target at most 1.5); median of the rounds' ratios %.2f\n", route_median / direct_median,
                    bench::median(ratios));
        if (!hashes_agree) {
            std::printf("FAILED: the runs ended in different states\n");
            status = 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "route_sync_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
