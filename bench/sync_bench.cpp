// A one-way synchronisation of a large log between two stores over loopback TCP, against the
// floor of applying the same events locally: apply_bundle of each batch read back from its JSON
// text, in the same 3 MiB batches, into an equally empty joined store. Each of the three runs in
// a process of its own (the server, the client and the floor), so that each side's peak resident
// memory is its own; prints the times, the ratio and the peaks above the floor's.
//
//   sync_bench [contacts]   (100000 by default)
//   sync_bench contacts --few K [rounds]   the floor's store, now in step, synchronises K new
//       contacts of the other store (10 and 5 rounds by default), each round's sync timed whole
//       and, before it, the state hash the answering side computes over its log after the K: the
//       medians; compare the figures of two log sizes (100000 and 1000000, say). Also the CPU time
//       both sides' processes spent on the sync (their medians), which the disk's flushes on a
//       loaded machine do not blur as they do the wall time
//   sync_bench contacts --hash K [rounds]   the state hash alone after each round's K new
//       contacts, on the one store (no second device is filled): its median
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "loopback.h"
#include "crypto/memory_storage.h"
#include "base/error.h"
#include "model/qso.h"
#include "network/messages.h"
#include "network/server.h"
#include "network/sync.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "projection/sync_support.h"
#include "store/bundle.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/store.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Outcome {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of all the process's threads
    long peak_kib = 0;
    bool ok = false;
};

std::vector<model::Qso> contacts(size_t n) {
    std::vector<model::Qso> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.call = "DL" + std::to_string(i % 10) + "X" + std::string(1, char('A' + i % 26));
        q.start_utc = "2026-12-15T03:04:05Z";
        q.band = "20m";
        q.mode = "CW";
        q.comment = "contact " + std::to_string(i);
        out.push_back(std::move(q));
    }
    return out;
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A forked child's counts start at zero.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

long resident_kib() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string read_text(const fs::path& path) {
    std::string out(fs::file_size(path), '\0');
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(out.data(), 1, out.size(), f) != out.size()) throw Error("cannot read " + path.string());
    std::fclose(f);
    return out;
}

// Runs `work` in a child process; its time and the growth of its peak resident memory over what
// it inherited come back through a pipe.
template <class Work>
pid_t in_child(int out_fd, Work work) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    Outcome o;
    const long inherited = resident_kib();
    try {
        const auto start = Clock::now();
        work();
        o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        o.ok = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_bench: %s\n", e.what());
    }
    o.peak_kib = peak_kib() - inherited;
    o.cpu_seconds = cpu_seconds();
    (void)!write(out_fd, &o, sizeof o);
    _exit(0);
}

Outcome collect(pid_t pid, int in_fd) {
    Outcome o;
    (void)!read(in_fd, &o, sizeof o);
    waitpid(pid, nullptr, 0);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const bool hash_mode = argc > 2 && !std::strcmp(argv[2], "--hash");
    const bool few_mode = hash_mode || (argc > 2 && !std::strcmp(argv[2], "--few"));
    const size_t few = few_mode ? (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10) : 0;
    const size_t rounds = few_mode && argc > 4 ? std::max<size_t>(1, std::strtoul(argv[4], nullptr, 10)) : 5;
    char pattern[] = "/tmp/vantrel-sync-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    auto storage = std::make_shared<crypto::MemoryStorage>();
    projection::Projection projection;
    try {
        store::Store a = store::create_profile(root / "a", "A", true, storage);
        const store::Context context = store::load_context(a.connection());
        for (const char* name : {"b", "floor"}) {
            store::Store joiner = store::create_profile(root / name, name, false, storage);
            const auto grants = store::enroll_peer(a, store::load_identity(joiner.connection()).device, std::nullopt);
            store::save_join(joiner, context, grants);
        }
        projection::append_events(a, contacts(n), {}, projection);
        const Uuid a_id = store::load_identity(a.connection()).device.id;
        if (hash_mode) {
            store::compute_state_hash(a, projection);
            std::vector<double> hashes;
            for (size_t round = 0; round < rounds; ++round) {
                std::vector<model::Qso> added = contacts(few);
                for (model::Qso& q : added) q.comment = "round " + std::to_string(round) + " " + q.comment;
                projection::append_events(a, added, {}, projection);
                const auto start = Clock::now();
                store::compute_state_hash(a, projection);
                hashes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
            std::sort(hashes.begin(), hashes.end());
            std::printf("%zu contacts in the log, %zu new: state hash median %.4f s (%zu rounds)\n", n, few,
                        hashes[hashes.size() / 2], rounds);
            fs::remove_all(root);
            return 0;
        }

        // The floor's batch texts, written to files before anything is timed.
        size_t batches = 0;
        {
            store::Store floor = store::open_store(root / "floor", storage, projection);
            projection::Inventory empty;
            empty.events.devices = projection::knowledge_vector(floor.connection());
            projection::DeltaPlan plan = projection::collect_delta(a.connection(), empty);
            for (;;) {
                projection::DeltaBatch batch = projection::load_events_json(plan, a.connection());
                const bool more = batch.more;
                const std::string text = network::encode_message(network::Delta{std::move(batch.bundle), more});
                FILE* f = std::fopen((root / ("batch-" + std::to_string(batches++))).c_str(), "wb");
                if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) throw Error("cannot write");
                std::fclose(f);
                if (!more) break;
            }
        }

        int pipe_floor[2], pipe_server[2], pipe_client[2];
        if (pipe(pipe_floor) || pipe(pipe_server) || pipe(pipe_client)) throw Error("pipe failed");
        const pid_t floor_pid = in_child(pipe_floor[1], [&] {
            projection::Projection p;
            store::Store floor = store::open_store(root / "floor", storage, p);
            for (size_t i = 0; i < batches; ++i) {
                network::Message m = network::decode_message(read_text(root / ("batch-" + std::to_string(i))));
                store::apply_bundle(floor, std::move(std::get<network::Delta>(m).bundle), p, store::Progress{});
            }
        });
        const Outcome floor = collect(floor_pid, pipe_floor[0]);
        if (few) {
            // The floor's store holds every event of A now: from here on a sync carries the new ones.
            std::vector<double> syncs, hashes, client_cpu, server_cpu;
            for (size_t round = 0; round < rounds; ++round) {
                std::vector<model::Qso> added = contacts(few);
                for (model::Qso& q : added) q.comment = "round " + std::to_string(round) + " " + q.comment;
                projection::append_events(a, added, {}, projection);
                {
                    // The answering side's state hash over the buckets these contacts changed, as the
                    // exchange computes it (the sync below then finds them done; the receiving side
                    // still computes its own in the sync's time).
                    const auto start = Clock::now();
                    store::compute_state_hash(a, projection);
                    hashes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                }
                int pipe_few[2];
                if (pipe(pipe_few)) throw Error("pipe failed");
                const bench::LoopbackListener few_loopback = bench::listen_on_loopback();
                const int few_listener = few_loopback.fd;
                const std::string& few_address = few_loopback.address;
                int pipe_served[2];
                if (pipe(pipe_served)) throw Error("pipe failed");
                const pid_t few_server = in_child(pipe_served[1], [&] {
                    projection::Projection p;
                    store::Store own = store::open_store(root / "a", storage, p);
                    network::RefusingPairingHost host;
                    network::serve_tcp_connection(own, ::accept(few_listener, nullptr, nullptr), host);
                });
                const pid_t few_client = in_child(pipe_few[1], [&] {
                    projection::Projection p;
                    store::Store f = store::open_store(root / "floor", storage, p);
                    network::DirectTcpDialer dialer;
                    network::sync_with_peer(f, network::SyncAttempt{few_address, a_id}, dialer);
                });
                const Outcome o = collect(few_client, pipe_few[0]);
                const Outcome served = collect(few_server, pipe_served[0]);
                ::close(few_listener);
                for (int fd : {pipe_few[0], pipe_few[1], pipe_served[0], pipe_served[1]}) ::close(fd);
                if (!o.ok || !served.ok) throw Error("a sync of the new contacts failed");
                syncs.push_back(o.seconds);
                client_cpu.push_back(o.cpu_seconds);
                server_cpu.push_back(served.cpu_seconds);
                std::printf(
                    "round %zu: %zu new contacts synchronised in %.4f s (CPU: client %.4f s, server %.4f s); the state "
                    "hash after them %.4f s\n",
                    round + 1, few, o.seconds, o.cpu_seconds, served.cpu_seconds, hashes.back());
            }
            const auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            std::printf(
                "%zu contacts in the log, %zu new: sync median %.4f s (CPU medians: client %.4f s, server %.4f s), state "
                "hash median %.4f s (%zu rounds)\n",
                n, few, median(syncs), median(client_cpu), median(server_cpu), median(hashes), rounds);
            fs::remove_all(root);
            return 0;
        }

        const bench::LoopbackListener loopback = bench::listen_on_loopback();
        const int listener = loopback.fd;
        const std::string& address = loopback.address;
        const pid_t server_pid = in_child(pipe_server[1], [&] {
            projection::Projection p;
            store::Store own = store::open_store(root / "a", storage, p);
            network::RefusingPairingHost host;
            network::serve_tcp_connection(own, ::accept(listener, nullptr, nullptr), host);
        });
        const pid_t client_pid = in_child(pipe_client[1], [&] {
            store::Store b = store::open_store(root / "b", storage, projection);
            network::DirectTcpDialer dialer;
            network::sync_with_peer(b, network::SyncAttempt{address, a_id}, dialer);
        });
        const Outcome client = collect(client_pid, pipe_client[0]);
        const Outcome server = collect(server_pid, pipe_server[0]);
        ::close(listener);

        std::printf("%zu events in %zu batches: floor (apply_bundle from JSON text) %.2f s, peak growth %ld MiB\n", n, batches,
                    floor.seconds, floor.peak_kib / 1024);
        std::printf("sync over loopback TCP: client %.2f s, peak growth %ld MiB; server %ld MiB%s\n", client.seconds,
                    client.peak_kib / 1024, server.peak_kib / 1024, client.ok && server.ok ? "" : " (FAILED)");
        std::printf(
            "ratio %.2f (target at most 1.5); peaks above the floor's: client %+ld MiB, server %+ld MiB "
            "(target at most 64)\n",
            client.seconds / floor.seconds, (client.peak_kib - floor.peak_kib) / 1024, (server.peak_kib - floor.peak_kib) / 1024);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_bench: %s\n", e.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
