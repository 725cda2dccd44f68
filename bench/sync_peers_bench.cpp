// One `sync` pass over eight peers, each serving its own store on loopback TCP and holding new
// contacts for this device, on the four workers against the floor of the same eight exchanges
// run one after another. Rounds alternate; prints both medians, their ratio (below 1 when the
// workers overlap the peers' exchanges) and how many overlapping exchanges ended agreed.
//
//   sync_peers_bench [contacts per peer per round]   (200 by default)
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "bench/median.h"
#include "crypto/memory_storage.h"
#include "base/error.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "model/qso.h"
#include "network/server.h"
#include "network/sync.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "requests/common/projection.h"
#include "requests/devices/device_arms.h"
#include "requests/request_run.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/store.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Peer folders are named P0 to P7 from this. A peer's index also goes into its contacts' calls,
// where a single digit keeps peer and round from running together.
constexpr int kPeers = 8;
// Odd, so that the element at 5 / 2 = 2 of the sorted times is a true median.
constexpr int kRounds = 5;

// The call alone tells the contacts apart, as every other field is the same: peer 3 in round 2
// gets DL32X0, DL32X1 and so on.
std::vector<model::Qso> contacts(size_t n, const std::string& prefix, int round) {
    std::vector<model::Qso> out;
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.call = prefix + std::to_string(round) + "X" + std::to_string(i);
        q.start_utc = "2026-12-15T03:04:05Z";
        q.band = "20m";
        q.mode = "CW";
        out.push_back(std::move(q));
    }
    return out;
}

// A loopback listener serving every connection with a store of its own on `folder`.
struct Server {
    fs::path folder;
    std::shared_ptr<crypto::SecureStorage> storage;
    int fd = -1;
    std::string address;
    // Written by the destructor while the thread reads it, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;

    // The address is set before the thread starts, so the creator can read it without a lock. The
    // thread keeps `this`, so a Server must stay where it was built; the list in main therefore
    // holds pointers.
    Server(fs::path f, std::shared_ptr<crypto::SecureStorage> s) : folder(std::move(f)), storage(std::move(s)) {
        bench::LoopbackListener loopback = bench::listen_on_loopback(8);
        fd = loopback.fd;
        address = std::move(loopback.address);
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                // A blocking accept would not notice `stop` on an idle listener. The wait ends
                // after 100 ms at the latest, and a timeout or an error goes back to the check.
                if (::poll(&p, 1, 100) <= 0) continue;
                const int socket = ::accept(fd, nullptr, nullptr);
                if (socket < 0) continue;
                try {
                    // Opened anew for each connection, after `fill` has written its contacts
                    // through another Store on the same folder. An exception must not leave the
                    // thread's function, which would end the process, so a failed session is
                    // printed and the loop goes on.
                    store::Store own = store::open_store(folder, storage, requests::projection_port());
                    network::RefusingPairingHost host;
                    network::serve_tcp_connection(own, socket, host);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "served session failed: %s\n", e.what());
                }
            }
        });
    }
    ~Server() {
        // The join waits for a session in progress, and the descriptor is closed only once the
        // thread can no longer poll it.
        stop = true;
        thread.join();
        ::close(fd);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const size_t per_peer = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const fs::path root = fs::temp_directory_path() / ("vantrel-sync-peers-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto storage = std::make_shared<crypto::MemoryStorage>();
    try {
        // Declared inside the try, so that on an exception the threads are joined before the
        // handler removes their folders.
        std::vector<std::unique_ptr<Server>> servers;
        std::vector<network::SyncPeer> peers;
        {
            store::Store hub = store::create_profile(root / "hub", "Hub", true, storage);
            for (int i = 0; i < kPeers; ++i) {
                const std::string name = "P" + std::to_string(i);
                store::Store peer = store::create_profile(root / name, name, false, storage);
                // The hub enrols the peer's device first, because the peer's join needs the grants
                // this returns.
                const auto grants = store::enroll_peer(hub, store::load_identity(peer.connection()).device, std::nullopt);
                store::save_join(peer, store::load_context(hub.connection()), grants);
                servers.push_back(std::make_unique<Server>(root / name, storage));
                peers.push_back({store::load_identity(peer.connection()).device.id, {servers.back()->address}});
            }
        }
        const logbooks::StateHandle state = logbooks::new_desktop_state(root / "hub", storage);
        int round = 0;
        // Runs before each timed pass and outside its time. The round number rises on each call,
        // to 10 over 5 rounds, so both passes find contacts the hub has not seen.
        auto fill = [&] {
            ++round;
            for (int i = 0; i < kPeers; ++i) {
                store::Store peer = store::open_store(root / ("P" + std::to_string(i)), storage, requests::projection_port());
                projection::append_events(peer, contacts(per_peer, "DL" + std::to_string(i), round), {},
                                          requests::projection_port());
            }
        };
        std::vector<double> serial, parallel;
        // Exchanges that overlap see each other's new events land in this store, so some of them
        // end with differing state hashes (their events are stored all the same).
        int agreed = 0;
        for (int r = 0; r < kRounds; ++r) {
            fill();
            // A single run, since a repeat would find the new contacts already taken over; the
            // median is taken across the rounds instead.
            serial.push_back(bench::median_of(1, [&] {
                store::Store hub = logbooks::open_logbook_store(*state);
                for (const network::SyncPeer& p : peers)
                    network::sync_over_routes(hub, p,
                                              [](std::string_view) { return std::make_unique<network::DirectTcpDialer>(); });
            }));
            fill();
            parallel.push_back(bench::median_of(1, [&] {
                std::atomic<size_t> next{0};
                for (const requests::SyncOutcome& o : requests::sync_peers_parallel(*state, peers, next)) {
                    // A failed outcome must carry an error text. Only the differing
                    // acknowledgement is tolerated, and it is recognised by its wording, so a
                    // change to that message would make this benchmark abort.
                    if (o.ok) ++agreed;
                    else if (o.error->find("acknowledgement differs") == std::string::npos)
                        throw Error("a peer failed: " + *o.error);
                }
            }));
        }
        std::sort(serial.begin(), serial.end());
        std::sort(parallel.begin(), parallel.end());
        const double s = serial[serial.size() / 2], p = parallel[parallel.size() / 2];
        // The ratio is parallel over serial: 0.5 s against 2.0 s prints 0.25. Agreed exchanges are
        // counted over all rounds, out of 8 * 5 = 40.
        std::printf(
            "%d peers, %zu new contacts each: one after another %.3f s, four workers %.3f s, ratio %.2f; "
            "%d of %d overlapping exchanges agreed\n",
            kPeers, per_peer, s, p, p / s, agreed, kPeers * kRounds);
        // Joins the serving threads before their stores' folders are removed below.
        servers.clear();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_peers_bench: %s\n", e.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
