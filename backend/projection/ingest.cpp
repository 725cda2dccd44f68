#include "projection/ingest.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crypto/hex.h"
#include "base/error.h"
#include "json/reader.h"
#include "projection/apply.h"
#include "projection/digest.h"
#include "projection/local_changes.h"
#include "projection/parallel.h"
#include "projection/rebuild.h"
#include "store/packed_text.h"
#include "store/tables.h"
#include "store/validate_event.h"

namespace vantrel::projection {

namespace {

void report_verify(const store::Progress& progress, uint64_t done, uint64_t total) {
    store::report(progress, store::ProgressStage::verify, done, total);
}

// Whether `nodes` has a row for a digest (a stub row counts), looked up at most once per call.
class Presence {
public:
    explicit Presence(store::Connection& connection) : connection_(connection) {}

    // Fills the cache for a dependency not in the batch; a text that is no digest names no row.
    void look_up(const std::optional<Digest>& digest) {
        if (!digest || cache_.count(*digest)) return;
        store::Statement st = connection_.prepare("SELECT 1 FROM nodes WHERE digest=?");
        st.bind_blob(1, digest_bytes(*digest));
        cache_.emplace(*digest, st.step());
    }
    // True only for a digest looked up and found.
    bool exists(const Digest& digest) const {
        auto it = cache_.find(digest);
        return it != cache_.end() && it->second;
    }

private:
    store::Connection& connection_;
    std::unordered_map<Digest, bool, DigestHash> cache_;
};

// The dependencies of an event or an erased event: its previous event, then its parents.
void append_dependencies(std::vector<std::optional<Digest>>& out, const std::optional<std::string>& previous,
                         const std::vector<std::string>& parents) {
    if (previous) out.push_back(parse_digest(*previous));
    for (const std::string& p : parents) out.push_back(parse_digest(p));
}
std::vector<std::optional<Digest>> dependencies(const std::optional<std::string>& previous,
                                                const std::vector<std::string>& parents) {
    std::vector<std::optional<Digest>> out;
    out.reserve(parents.size() + 1);
    append_dependencies(out, previous, parents);
    return out;
}

// Every event's dependencies in one list: event i's are [begin[i], begin[i + 1]).
struct EventDependencies {
    std::vector<std::optional<Digest>> all;
    std::vector<size_t> begin{0};

    size_t size() const { return begin.size() - 1; }
    const std::optional<Digest>* data(size_t i) const { return all.data() + begin[i]; }
    size_t count(size_t i) const { return begin[i + 1] - begin[i]; }
};

// An erased event named by a purge of the batch, ordered like an event so that what depends on
// it comes after it.
struct StubEntry {
    size_t purge = 0;  // batch position of the purge that named it first
    std::vector<std::optional<Digest>> deps;
};

using BatchIndex = std::unordered_map<Digest, size_t, DigestHash>;

// The causal order of the kept events (batch positions); stubs take part in the graph but
// never appear in the order. A purge whose stubs cannot be ordered stops taking part with them
// and the ordering starts again.
// Whether the batch is one chain in its own order: every event but the first names the one just
// before it, names nothing later in the batch, and whatever it names outside the batch is in the
// graph. The ordering below then gives the batch order itself (each event is released only by
// its predecessor, and nothing else is ever ready), so it need not be run.
bool is_chain_in_batch_order(const EventDependencies& event_deps, const BatchIndex& batch, const Presence& presence) {
    for (size_t p = 0; p < event_deps.size(); ++p) {
        bool names_previous = p == 0;
        const std::optional<Digest>* deps = event_deps.data(p);
        for (size_t j = 0; j < event_deps.count(p); ++j) {
            const std::optional<Digest>& d = deps[j];
            if (!d) return false;
            if (auto it = batch.find(*d); it != batch.end()) {
                const size_t q = it->second;
                if (q == p) continue;
                if (q > p || p == 0) return false;
                names_previous = names_previous || q + 1 == p;
            } else if (!presence.exists(*d)) {
                return false;
            }
        }
        if (!names_previous) return false;
    }
    return true;
}

std::vector<size_t> order_events_causally(const EventDependencies& event_deps, const BatchIndex& batch,
                                          const std::map<Digest, StubEntry>& stubs, const Presence& presence) {
    const size_t k = event_deps.size();
    if (stubs.empty() && is_chain_in_batch_order(event_deps, batch, presence)) {
        std::vector<size_t> order(k);
        for (size_t i = 0; i < k; ++i) order[i] = i;
        return order;
    }
    std::set<size_t> excluded;
    std::vector<size_t> order;
    for (;;) {
        std::unordered_map<Digest, size_t, DigestHash> stub_index;
        std::vector<const StubEntry*> taking_part;
        for (const auto& [digest, entry] : stubs) {  // ascending digest
            if (excluded.count(entry.purge)) continue;
            stub_index.emplace(digest, k + taking_part.size());
            taking_part.push_back(&entry);
        }
        const size_t total = k + taking_part.size();
        std::vector<size_t> in_degree(total, 0);
        std::vector<char> blocked(total, 0);
        std::vector<char> visited(total, 0);
        std::vector<std::vector<size_t>> children(total);

        auto link = [&](size_t p, const std::optional<Digest>* deps, size_t count) {
            for (size_t j = 0; j < count; ++j) {
                const std::optional<Digest>& d = deps[j];
                std::optional<size_t> q;
                if (d) {
                    if (auto it = batch.find(*d); it != batch.end()) q = it->second;
                    else if (auto st = stub_index.find(*d); st != stub_index.end()) q = st->second;
                }
                if (q) {
                    if (*q == p) continue;  // naming itself does not hold an event back
                    ++in_degree[p];
                    children[*q].push_back(p);
                } else if (!d || !presence.exists(*d)) {
                    blocked[p] = 1;
                }
            }
        };
        for (size_t p = 0; p < k; ++p) link(p, event_deps.data(p), event_deps.count(p));
        for (size_t r = 0; r < taking_part.size(); ++r) link(k + r, taking_part[r]->deps.data(), taking_part[r]->deps.size());

        std::vector<size_t> ready;  // the smallest position on top
        for (size_t p = total; p-- > 0;)
            if (in_degree[p] == 0 && !blocked[p]) ready.push_back(p);
        order.clear();
        std::vector<size_t> released;
        while (!ready.empty()) {
            const size_t i = ready.back();
            ready.pop_back();
            visited[i] = 1;
            if (i < k) order.push_back(i);
            released.clear();
            for (size_t c : children[i])
                if (--in_degree[c] == 0 && !blocked[c]) released.push_back(c);
            std::sort(released.begin(), released.end(), std::greater<size_t>());
            ready.insert(ready.end(), released.begin(), released.end());
        }

        std::set<size_t> newly;
        for (const auto& [digest, entry] : stubs)
            if (!visited[entry.purge] && !excluded.count(entry.purge)) newly.insert(entry.purge);
        if (newly.empty()) return order;
        excluded.insert(newly.begin(), newly.end());
    }
}

// `erased`: SELECT 1 FROM nodes WHERE entity_id=? AND (kind='purge' OR stub=1) LIMIT 1.
bool touches_erased_contact(store::Statement& erased, const store::Event& event) {
    if (event.parents.empty()) return false;
    erased.reset();
    erased.bind_uuid(1, event.entity_id);
    const bool found = erased.step();
    erased.reset();
    return found;
}

}  // namespace

store::IngestOutcome prepare_events(store::Connection& connection, const store::Context& context,
                                    std::vector<store::SignedEvent> events, bool trusted, bool force_rebuild,
                                    const store::Progress& progress) {
    const uint64_t n = events.size();
    std::vector<ItemResult<EventText>> texts =
        run_parallel_pass_prepare(events, [&](uint64_t done) { report_verify(progress, done / 2, n); });
    for (const ItemResult<EventText>& t : texts)
        if (t.error) throw *t.error;

    std::vector<store::PreparedEvent> prepared;
    prepared.reserve(events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EventText& t = *texts[i].value;
        prepared.push_back(store::PreparedEvent{std::move(events[i]), t.digest, std::move(t.json)});
    }
    texts.clear();
    events.clear();
    return ingest_events(connection, context, std::move(prepared), trusted, force_rebuild, progress);
}

store::IngestOutcome ingest_events(store::Connection& connection, const store::Context& context,
                                   std::vector<store::PreparedEvent> prepared, bool trusted, bool force_rebuild,
                                   const store::Progress& progress, const store::ViewsWritten* written) {
    const uint64_t n = prepared.size();

    // 1. The new events, and those that bring the content of an erased one, kept in place in
    // the batch (moved only to close the gaps of those passed over).
    std::vector<store::PreparedEvent>& kept = prepared;
    uint64_t new_rows = 0;
    if (trusted) {
        // Signed here in this operation: each event has a fresh event id and the next place on
        // this device's chain, so none is stored or repeated yet.
        new_rows = prepared.size();
    } else {
        std::unordered_set<Digest, DigestHash> seen;
        seen.reserve(prepared.size());
        store::Statement st = connection.prepare("SELECT stub FROM nodes WHERE digest=?");
        size_t keep = 0;
        for (size_t i = 0; i < prepared.size(); ++i) {
            store::PreparedEvent& p = prepared[i];
            if (!seen.insert(p.digest).second) continue;
            st.reset();
            st.bind_blob(1, digest_bytes(p.digest));
            if (st.step()) {
                if (st.integer(0) == 0) continue;  // already known
                force_rebuild = true;
            } else {
                ++new_rows;
            }
            if (keep != i) prepared[keep] = std::move(p);
            ++keep;
        }
        prepared.erase(prepared.begin() + static_cast<std::ptrdiff_t>(keep), prepared.end());
    }
    if (kept.empty() && !force_rebuild) return {};
    const size_t k = kept.size();

    // 3. The collection's members and the revoked devices.
    store::DeviceMap devices;
    for (const store::SignedGrant& g : store::load_grants(connection)) devices[g.body.device.id] = g.body.device;
    std::set<Uuid> revoked;
    for (const store::SignedRevocation& r : store::load_revocations(connection)) revoked.insert(r.body.device);

    // 4. Authors, and signatures unless the events were made here.
    const std::vector<ItemCheck> checks = run_parallel_pass_ingest(
        kept, devices, context, trusted, [&](uint64_t done) { report_verify(progress, n / 2 + done / 2, n); });
    for (const ItemCheck& c : checks)
        if (c) throw *c;

    // 5. What each event depends on, and whether those outside the batch are in the graph.
    BatchIndex batch;
    batch.reserve(k);
    for (size_t i = 0; i < k; ++i) batch.emplace(kept[i].digest, i);
    Presence presence(connection);
    EventDependencies event_deps;
    event_deps.all.reserve(k + 1);
    event_deps.begin.reserve(k + 1);
    for (size_t i = 0; i < k; ++i) {
        const store::Event& e = kept[i].event.body;
        const size_t first = event_deps.all.size();
        append_dependencies(event_deps.all, e.previous_event_hash, e.parents);
        event_deps.begin.push_back(event_deps.all.size());
        for (size_t j = first; j < event_deps.all.size(); ++j) {
            const std::optional<Digest>& d = event_deps.all[j];
            if (!d || !batch.count(*d)) presence.look_up(d);
        }
    }

    // 6. Erased events named by the batch's purges that are neither in the batch nor stored.
    std::map<Digest, StubEntry> stubs;
    for (size_t i = 0; i < k; ++i) {
        const store::Change& change = kept[i].event.body.payload;
        if (change.kind != store::ChangeKind::Purge) continue;
        for (const store::ErasedEvent& erased : change.erased) {
            const std::optional<Digest> digest = parse_digest(store::erased_digest_key(erased));
            if (!digest || batch.count(*digest) || presence.exists(*digest) || stubs.count(*digest)) continue;
            stubs.emplace(*digest, StubEntry{i, dependencies(erased.previous_event_hash, erased.parents)});
        }
    }
    for (const auto& [digest, entry] : stubs)
        for (const std::optional<Digest>& d : entry.deps)
            if (!d || !batch.count(*d)) presence.look_up(d);

    // A merge must never take the log past its capacity: after that every rebuild would fail.
    // Counted before anything of the batch is written; events that bring an erased event's
    // content back fill their stub's row and add none. The local writers count for themselves.
    if (!trusted) check_capacity(connection, new_rows + stubs.size());

    // 7-8. Causal order; what cannot be placed is deferred.
    const std::vector<size_t> order = order_events_causally(event_deps, batch, stubs, presence);
    event_deps = {};
    bool in_batch_order = order.size() == k;
    for (size_t i = 0; in_batch_order && i < k; ++i) in_batch_order = order[i] == i;
    std::vector<store::PreparedEvent> ordered;
    store::IngestOutcome outcome;
    if (in_batch_order) {
        // The usual case (a device's own chain, a sync in log order): the batch is the order.
        ordered = std::move(kept);
    } else {
        std::vector<char> placed(k, 0);
        ordered.reserve(order.size());
        for (size_t i : order) {
            if (placed[i]) throw Error("each event once");
            placed[i] = 1;
            ordered.push_back(std::move(kept[i]));
        }
        for (size_t i = 0; i < k; ++i)
            if (!placed[i]) outcome.deferred.push_back(std::move(kept[i].event));
    }
    kept.clear();
    outcome.ordered = ordered.size();

    // 9. Event by event, unless the batch reaches into erased contacts or revoked devices.
    bool rebuild = force_rebuild;
    {
        store::Statement erased =
            connection.prepare("SELECT 1 FROM nodes WHERE entity_id=? AND (kind='purge' OR stub=1) LIMIT 1");
        for (const store::PreparedEvent& p : ordered) {
            if (rebuild) break;
            const store::Event& e = p.event.body;
            rebuild =
                e.payload.kind == store::ChangeKind::Purge || revoked.count(e.device_id) || touches_erased_contact(erased, e);
        }
    }
    if (!rebuild) {
        validate_and_apply(connection, std::move(ordered), progress, written);
        return outcome;
    }

    // 10. Store and rebuild.
    {
        store::Statement st = connection.prepare("INSERT OR IGNORE INTO events(id,json) VALUES (?,?)");
        for (const store::PreparedEvent& p : ordered) {
            if (!json::valid_utf8(p.json)) throw Error("event text is not valid UTF-8");
            st.reset();
            st.bind_blob(1, digest_bytes(p.digest));
            st.bind_blob(2, p.packed ? *p.packed : store::pack_text(p.json));
            st.step();
        }
    }
    ordered.clear();
    rebuild_projection(connection, context, progress);
    return outcome;
}

}  // namespace vantrel::projection
