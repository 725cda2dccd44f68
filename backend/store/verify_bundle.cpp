#include "store/verify_bundle.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "crypto/hex.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "store/device_keys.h"
#include "store/parallel_pass.h"
#include "store/validate_event.h"

namespace vantrel::store {

namespace {

using Digest = EventDigest;
using Position = std::pair<Uuid, uint64_t>;  // (device, sequence): a place in a device's chain
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

[[noreturn]] void fail(std::string_view message) { throw Error(std::string(message)); }

// Runs `visit(i)` for every i in [0, n) on the shared pass. Each chunk stops at its own first
// failure; chunks are in index order, so the failure thrown is the one a loop in index order
// would have met first.
template <class Visit>
void for_each_index(size_t n, Visit&& visit) {
    const PassPlan plan = plan_pass(n, available_processors());
    std::vector<std::optional<Error>> failures(plan.parallel ? plan.workers : 1);
    run_chunks(n, plan,
               [&](size_t begin, size_t end) {
                   std::optional<Error>& failure = failures[plan.parallel ? begin / plan.chunk_size : 0];
                   for (size_t i = begin; i < end; ++i) {
                       try {
                           visit(i);
                       } catch (const Error& e) {
                           failure.emplace(e);
                           return;
                       }
                   }
               },
               {});
    for (std::optional<Error>& failure : failures)
        if (failure) throw *failure;
}

// ---- Event checks and digests ---------------------------------------------------------------

// The digest of every event up to the first one that fails its check. Only the first failure in
// log order can be reported, so later events are not looked at once one has failed.
struct CheckedEvents {
    std::vector<Digest> digests;
    size_t first_failure = std::numeric_limits<size_t>::max();
    std::optional<Error> failure;
};

CheckedEvents check_events(const std::vector<SignedEvent>& events, const DeviceMap& devices, const Context& context,
                           const Progress& progress) {
    const size_t n = events.size();
    CheckedEvents out;
    out.digests.resize(n);

    std::atomic<size_t> bound{std::numeric_limits<size_t>::max()};
    struct Failure {
        size_t index = std::numeric_limits<size_t>::max();
        std::optional<Error> error;
    };
    auto run = [&](size_t begin, size_t end, Failure& failure) {
        for (size_t i = begin; i < end && i < bound.load(std::memory_order_relaxed); ++i) {
            try {
                validate_event(events[i], devices, context, true);
                out.digests[i] = crypto::sha256(crypto::write_signed_canonical(events[i]));
            } catch (const Error& e) {
                failure = Failure{i, e};
            } catch (const std::exception& e) {
                failure = Failure{i, Error(e.what())};
            }
            if (failure.error) {
                size_t seen = bound.load();
                while (i < seen && !bound.compare_exchange_weak(seen, i)) {
                }
                return;
            }
        }
    };

    // One failure slot per chunk of the shared pass; each chunk stops at its own first failure.
    const PassPlan plan = plan_pass(n, available_processors());
    std::vector<Failure> failures(plan.parallel ? plan.workers : 1);
    run_chunks(
        n, plan, [&](size_t begin, size_t end) { run(begin, end, failures[plan.parallel ? begin / plan.chunk_size : 0]); },
        [&](uint64_t done) { report(progress, ProgressStage::verify, done, n); });
    for (Failure& f : failures) {
        if (f.error && f.index < out.first_failure) {
            out.first_failure = f.index;
            out.failure = std::move(f.error);
        }
    }
    return out;
}

// Sorts (key, order) pairs and flags every order whose key an earlier order already had; gives
// the distinct keys in ascending order.
template <class Key>
std::vector<Key> flag_repeats(std::vector<std::pair<Key, uint32_t>> items, std::vector<uint8_t>& flags, uint8_t bit) {
    std::sort(items.begin(), items.end());
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && items[i].first == items[i - 1].first) flags[items[i].second] |= bit;
        else keys.push_back(items[i].first);
    }
    return keys;
}

template <class Key>
bool sorted_contains(const std::vector<Key>& keys, const Key& key) {
    return std::binary_search(keys.begin(), keys.end(), key);
}

// ---- The event graph ------------------------------------------------------------------------

struct Node {
    Digest digest{};
    Uuid device;
    Uuid entity;
    Uuid event_id;
    uint64_t sequence = 0;
    std::optional<Digest> previous;  // none also for a text that names no event
    bool has_previous = false;
    bool stub = false;
    ChangeKind kind = ChangeKind::Put;
    uint32_t source = 0;  // the event's index in the log, or the stub record's
    uint32_t parents_begin = 0;
    uint32_t parents_count = 0;
};

struct Graph {
    std::vector<Node> nodes;
    std::vector<std::optional<Digest>> parents;  // every node's parents, node after node
    std::vector<uint32_t> by_digest;             // node indexes in ascending digest order

    void add_parents(Node& node, const std::vector<std::string>& texts) {
        node.parents_begin = static_cast<uint32_t>(parents.size());
        node.parents_count = static_cast<uint32_t>(texts.size());
        for (const std::string& text : texts) parents.push_back(parse_event_digest(text));
    }
    void index() {
        by_digest.resize(nodes.size());
        for (uint32_t i = 0; i < by_digest.size(); ++i) by_digest[i] = i;
        std::sort(by_digest.begin(), by_digest.end(), [&](uint32_t a, uint32_t b) { return nodes[a].digest < nodes[b].digest; });
    }
    uint32_t find(const Digest& digest) const {
        auto it = std::lower_bound(by_digest.begin(), by_digest.end(), digest,
                                   [&](uint32_t i, const Digest& d) { return nodes[i].digest < d; });
        return it != by_digest.end() && nodes[*it].digest == digest ? *it : kNone;
    }
    uint32_t find(const std::optional<Digest>& digest) const { return digest ? find(*digest) : kNone; }
};

ChangeKind change_kind_of(ErasedKind kind) {
    switch (kind) {
        case ErasedKind::Put: return ChangeKind::Put;
        case ErasedKind::Delete: return ChangeKind::Delete;
        case ErasedKind::Restore: return ChangeKind::Restore;
    }
    return ChangeKind::Put;
}

// An erased record's digest in the form the graph keys it by (purges may write it in capitals).
std::optional<Digest> erased_digest(const ErasedEvent& record) { return parse_event_digest(erased_digest_key(record)); }

// The eight fields, the digests compared as the graph keys them.
bool same_record(const ErasedEvent& a, const ErasedEvent& b) {
    return erased_digest_key(a) == erased_digest_key(b) && a.event_id == b.event_id && a.device_id == b.device_id &&
           a.sequence == b.sequence && a.entity_id == b.entity_id && a.previous_event_hash == b.previous_event_hash &&
           a.parents == b.parents && a.kind == b.kind;
}

struct Frontier {
    uint64_t through = 0;
    bool has_hash = false;
    std::optional<Digest> hash;
    bool anchored = false;  // a node has the hash

    bool admits(const Node& node) const {
        if (!anchored || node.sequence > through) return false;
        return node.sequence != through || node.digest == *hash;
    }
};

}  // namespace

std::optional<ErasedEvent> erased_event_of(const SignedEvent& event, std::string_view digest) {
    const Event& e = event.body;
    ErasedKind kind;
    switch (e.payload.kind) {
        case ChangeKind::Put: kind = ErasedKind::Put; break;
        case ChangeKind::Delete: kind = ErasedKind::Delete; break;
        case ChangeKind::Restore: kind = ErasedKind::Restore; break;
        default: return std::nullopt;
    }
    return ErasedEvent{std::string(digest),   e.event_id, e.device_id, e.sequence, e.entity_id,
                       e.previous_event_hash, e.parents,  kind};
}

BundleReplay verify_bundle(const Context& context, const BundleLog& log, const Progress& progress) {
    const std::vector<SignedEvent>& events = log.events;

    // 1. Size.
    if (events.size() > kMaxBundleEvents || log.grants.size() > kMaxBundleGrants || log.packs > kMaxBundlePacks ||
        log.links > kMaxBundleLinks || log.claims > kMaxBundleClaims || log.peer_claims > kMaxBundleClaims ||
        log.proofs > kMaxBundleClaims)
        fail("prototype collection limit exceeded");

    // 2. Grants.
    DeviceMap devices;
    std::set<std::pair<std::string, std::string>> key_pairs;
    for (const SignedGrant& grant : log.grants) {
        verify_grant(grant, context);
        const Device& device = grant.body.device;
        if (!key_pairs.emplace(device.signing_key, device.transport_key).second) fail("duplicate device keys");
        if (!devices.emplace(device.id, device).second) fail("duplicate device UUID");
    }

    // 3. Revocations.
    std::map<Uuid, Frontier> frontiers;
    for (const SignedRevocation& signed_revocation : log.revocations) {
        crypto::verify_record(signed_revocation, context.authority, crypto::tag::kRevocation);
        const Revocation& r = signed_revocation.body;
        if (r.collection != context.collection || !devices.contains(r.device)) fail("invalid revocation");
        if ((r.through_sequence == 0) != !r.through_hash.has_value()) fail("invalid revocation frontier");
        Frontier frontier{r.through_sequence, r.through_hash.has_value(), std::nullopt, false};
        if (r.through_hash) frontier.hash = parse_event_digest(*r.through_hash);
        if (!frontiers.emplace(r.device, frontier).second) fail("duplicate revocation");
    }

    // 4. Event checks and digests.
    CheckedEvents checked = check_events(events, devices, context, progress);

    // 5. Index, in log order: the first event that fails its check or repeats an event id or a
    // chain position ends the check.
    const uint32_t event_count = static_cast<uint32_t>(events.size());
    constexpr uint8_t kRepeatedId = 1, kRepeatedPosition = 2;
    std::vector<uint8_t> repeats(event_count, 0);
    std::vector<Uuid> used_ids;
    std::vector<Position> used_positions;
    {
        std::vector<std::pair<Uuid, uint32_t>> ids;
        std::vector<std::pair<Position, uint32_t>> positions;
        ids.reserve(event_count);
        positions.reserve(event_count);
        for (uint32_t i = 0; i < event_count; ++i) {
            const Event& e = events[i].body;
            ids.emplace_back(e.event_id, i);
            positions.emplace_back(Position{e.device_id, e.sequence}, i);
        }
        used_ids = flag_repeats(std::move(ids), repeats, kRepeatedId);
        used_positions = flag_repeats(std::move(positions), repeats, kRepeatedPosition);
    }
    for (uint32_t i = 0; i < event_count; ++i) {
        if (i == checked.first_failure) throw *checked.failure;
        if (repeats[i] & kRepeatedId) fail("event UUID equivocation");
        if (repeats[i] & kRepeatedPosition) fail("replica sequence fork");
    }
    repeats = {};

    // The event nodes: their places among the parents first, then every node on the pass.
    Graph graph;
    graph.nodes.resize(event_count);
    {
        uint32_t parents = 0;
        for (uint32_t i = 0; i < event_count; ++i) {
            graph.nodes[i].parents_begin = parents;
            parents += static_cast<uint32_t>(events[i].body.parents.size());
        }
        graph.parents.resize(parents);
    }
    for_each_index(event_count, [&](size_t i) {
        const Event& e = events[i].body;
        Node& node = graph.nodes[i];
        node.digest = checked.digests[i];
        node.device = e.device_id;
        node.entity = e.entity_id;
        node.event_id = e.event_id;
        node.sequence = e.sequence;
        node.has_previous = e.previous_event_hash.has_value();
        if (e.previous_event_hash) node.previous = parse_event_digest(*e.previous_event_hash);
        node.kind = e.payload.kind;
        node.source = static_cast<uint32_t>(i);
        node.parents_count = static_cast<uint32_t>(e.parents.size());
        for (uint32_t k = 0; k < node.parents_count; ++k)
            graph.parents[node.parents_begin + k] = parse_event_digest(e.parents[k]);
    });
    checked = {};
    graph.index();

    // 6. Purges, in log order. A purge whose list does not agree with the log is refused (its
    // node stays, its list is not taken); that is no error.
    std::vector<uint8_t> refused(event_count, 0);
    std::map<Digest, const ErasedEvent*> stub_records;
    std::set<Uuid> stub_ids;
    std::set<Position> stub_positions;
    auto id_used = [&](const Uuid& id) { return sorted_contains(used_ids, id) || stub_ids.contains(id); };
    auto position_used = [&](const Position& p) { return sorted_contains(used_positions, p) || stub_positions.contains(p); };
    for (uint32_t i = 0; i < event_count; ++i) {
        const Change& change = events[i].body.payload;
        if (change.kind != ChangeKind::Purge) continue;
        // Records new to the log are held back until the whole list has passed; they are also
        // checked against each other, so one list cannot place two erased events at one id or
        // chain position.
        std::map<Digest, const ErasedEvent*> pending;
        std::set<Uuid> pending_ids;
        std::set<Position> pending_positions;
        bool accepted = true;
        for (const ErasedEvent& r : change.erased) {
            const std::optional<Digest> digest = erased_digest(r);
            if (!digest) {
                accepted = false;
                break;
            }
            if (const uint32_t full = graph.find(*digest); full != kNone) {
                const std::optional<ErasedEvent> own =
                    erased_event_of(events[graph.nodes[full].source], event_digest_hex(*digest));
                accepted = own && same_record(*own, r);
            } else if (auto stub = stub_records.find(*digest); stub != stub_records.end()) {
                accepted = same_record(*stub->second, r);
            } else if (auto held = pending.find(*digest); held != pending.end()) {
                accepted = same_record(*held->second, r);
            } else {
                const Position position{r.device_id, r.sequence};
                accepted = !position_used(position) && !pending_positions.contains(position) && !id_used(r.event_id) &&
                           !pending_ids.contains(r.event_id);
                if (accepted) {
                    pending.emplace(*digest, &r);
                    pending_ids.insert(r.event_id);
                    pending_positions.insert(position);
                }
            }
            if (!accepted) break;
        }
        if (!accepted) {
            refused[i] = 1;
            continue;
        }
        stub_records.merge(pending);
        stub_ids.merge(pending_ids);
        stub_positions.merge(pending_positions);
    }
    stub_ids.clear();
    stub_positions.clear();
    used_ids = {};
    used_positions = {};

    // 7. Stubs, in ascending digest order.
    std::vector<const ErasedEvent*> stubs;
    stubs.reserve(stub_records.size());
    for (const auto& [digest, record] : stub_records) {
        if (!devices.contains(record->device_id)) fail("erased event author not authorized");
        Node node;
        node.digest = digest;
        node.device = record->device_id;
        node.entity = record->entity_id;
        node.event_id = record->event_id;
        node.sequence = record->sequence;
        node.has_previous = record->previous_event_hash.has_value();
        if (record->previous_event_hash) node.previous = parse_event_digest(*record->previous_event_hash);
        node.stub = true;
        node.kind = change_kind_of(record->kind);
        node.source = static_cast<uint32_t>(stubs.size());
        graph.add_parents(node, record->parents);
        graph.nodes.push_back(node);
        stubs.push_back(record);
    }
    stub_records.clear();
    if (!stubs.empty()) graph.index();
    const uint32_t node_count = static_cast<uint32_t>(graph.nodes.size());
    refused.resize(node_count, 0);

    // 8. Revocation frontiers, in ascending device order.
    for (auto& [device, frontier] : frontiers) {
        if (!frontier.has_hash) continue;
        const uint32_t at = graph.find(frontier.hash);
        if (at == kNone) continue;
        const Node& node = graph.nodes[at];
        if (node.device != device || node.sequence != frontier.through) fail("revocation frontier mismatch");
        frontier.anchored = true;
    }

    // 9. Chain rules, in ascending digest order; parents and predecessors are resolved to nodes
    // on the way.
    std::vector<uint32_t> parent_node(graph.parents.size(), kNone);
    std::vector<uint32_t> previous_node(node_count, kNone);
    constexpr uint8_t kRepeatedRoot = 1;
    std::vector<uint8_t> root_repeats(node_count, 0);
    {
        std::vector<std::pair<Uuid, uint32_t>> roots;  // (contact, rank in digest order)
        for (uint32_t rank = 0; rank < node_count; ++rank) {
            const Node& node = graph.nodes[graph.by_digest[rank]];
            if (node.parents_count == 0) roots.emplace_back(node.entity, rank);
        }
        flag_repeats(std::move(roots), root_repeats, kRepeatedRoot);
    }
    // Every node is checked on its own (reading the graph, writing only its own entries); the
    // first failure in digest order is the one reported.
    for_each_index(node_count, [&](size_t rank) {
        const uint32_t i = graph.by_digest[rank];
        const Node& node = graph.nodes[i];

        if (node.sequence == 1) {
            if (node.has_previous) fail("first event has predecessor");
        } else {
            if (!node.has_previous) fail("missing previous hash");
            const uint32_t p = graph.find(node.previous);
            if (p == kNone) fail("missing previous event; retry complete sync");
            const Node& previous = graph.nodes[p];
            if (previous.device != node.device || previous.sequence + 1 != node.sequence) fail("invalid author chain");
            previous_node[i] = p;
        }

        if (node.parents_count == 0) {
            const bool creation =
                node.stub ? node.kind == ChangeKind::Put
                          : events[node.source].body.event_type == EventType::QsoCreated && node.kind == ChangeKind::Put;
            if (!creation || root_repeats[rank]) fail("invalid or duplicate QSO creation");
        }

        bool any_deletion = false;
        bool all_deletions = true;
        for (uint32_t k = 0; k < node.parents_count; ++k) {
            const uint32_t p = graph.find(graph.parents[node.parents_begin + k]);
            if (p == kNone) fail("missing QSO parent; retry complete sync");
            const Node& parent = graph.nodes[p];
            if (parent.entity != node.entity) fail("parent belongs to different QSO");
            if (!parent.stub && parent.kind == ChangeKind::Purge) fail("an erased QSO cannot change again");
            const bool deletion = parent.kind == ChangeKind::Delete;
            any_deletion = any_deletion || deletion;
            all_deletions = all_deletions && deletion;
            parent_node[node.parents_begin + k] = p;
        }
        if (any_deletion && node.kind == ChangeKind::Put) fail("tombstone requires explicit restore");
        if (!any_deletion && node.kind == ChangeKind::Restore) fail("restore without delete parent");

        if (!node.stub && node.kind == ChangeKind::Purge) {
            const std::vector<ErasedEvent>& erased = events[node.source].body.payload.erased;
            bool trash = all_deletions && !erased.empty();
            for (uint32_t k = 0; trash && k < node.parents_count; ++k) {
                const Digest& parent = graph.nodes[parent_node[node.parents_begin + k]].digest;
                trash =
                    std::any_of(erased.begin(), erased.end(), [&](const ErasedEvent& r) { return erased_digest(r) == parent; });
            }
            if (!trash) fail("only a QSO in the trash can be erased");
        }
    });
    root_repeats = {};

    // 10. Causal order and validity. Dependencies: the parents in order, then the predecessor;
    // a digest that is both counts twice.
    auto for_each_dependency = [&](uint32_t i, auto&& visit) {
        const Node& node = graph.nodes[i];
        for (uint32_t k = 0; k < node.parents_count; ++k) visit(parent_node[node.parents_begin + k]);
        if (previous_node[i] != kNone) visit(previous_node[i]);
    };
    std::vector<uint32_t> pending(node_count, 0);
    std::vector<uint32_t> first_dependent(node_count + 1, 0);
    for (uint32_t i = 0; i < node_count; ++i) {
        for_each_dependency(i, [&](uint32_t d) {
            ++pending[i];
            ++first_dependent[d + 1];
        });
    }
    for (uint32_t i = 0; i < node_count; ++i) first_dependent[i + 1] += first_dependent[i];
    std::vector<uint32_t> dependents(first_dependent[node_count]);
    {
        std::vector<uint32_t> fill(first_dependent.begin(), first_dependent.end() - 1);
        for (uint32_t i : graph.by_digest) for_each_dependency(i, [&](uint32_t d) { dependents[fill[d]++] = i; });
    }

    std::vector<uint32_t> stack;
    for (uint32_t i : graph.by_digest)
        if (pending[i] == 0) stack.push_back(i);
    std::vector<uint32_t> order;
    order.reserve(node_count);
    // A node counts when its author stands: never revoked, or within the frontier its
    // revocation keeps; the device chain carries that standing. What it is built on does not
    // matter: a change of a device in good standing made on top of a removed device's change
    // keeps its content, and takes the place of the last changes that count below it (the
    // heads, step 12). An erasure counts when its author stands too: the devices that took it
    // removed the content for good.
    std::vector<uint8_t> valid(node_count, 0);
    std::vector<uint8_t> standing(node_count, 0);
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        order.push_back(i);
        const Node& node = graph.nodes[i];
        bool stands = previous_node[i] == kNone || standing[previous_node[i]];
        if (stands) {
            if (auto f = frontiers.find(node.device); f != frontiers.end()) stands = f->second.admits(node);
        }
        standing[i] = stands ? 1 : 0;
        valid[i] = stands ? 1 : 0;
        for (uint32_t k = first_dependent[i]; k < first_dependent[i + 1]; ++k) {
            const uint32_t dependent = dependents[k];
            if (pending[dependent] == 0) fail("unknown dependent event");
            if (--pending[dependent] == 0) stack.push_back(dependent);
        }
    }
    if (order.size() < node_count) fail("causal cycle");
    pending = {};
    dependents = {};
    first_dependent = {};
    standing = {};

    BundleReplay replay;

    // 11. Erased digests: the stored events that valid, accepted purges list.
    for (uint32_t i : graph.by_digest) {
        const Node& node = graph.nodes[i];
        if (node.stub || node.kind != ChangeKind::Purge || !valid[i] || refused[i]) continue;
        // This device's own erasure, or one whose author's revocation keeps it: for good.
        const bool settled = frontiers.contains(node.device) || (log.keeper && node.device == *log.keeper);
        for (const ErasedEvent& r : events[node.source].body.payload.erased) {
            const uint32_t at = graph.find(erased_digest(r));
            if (at == kNone || graph.nodes[at].stub) continue;
            replay.erased.push_back(graph.nodes[at].digest);
            if (settled) replay.settled.push_back(graph.nodes[at].digest);
        }
    }
    for (std::vector<Digest>* list : {&replay.erased, &replay.settled}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }

    // 12. Heads: the valid nodes below which no valid node stands, whatever lies between; a
    // node that does not count hides nothing itself, but a valid change built on it supersedes
    // what it was built on. Children come after their parents in the causal order, so one pass
    // backwards over it carries each node's valid descendants to its parents.
    // On the keeper's own log its own changes past its removal are shown as if they counted
    // (an erasure among them excepted: what it took is given back by the devices that kept it).
    std::vector<uint8_t> shown(valid);
    if (log.keeper)
        for (uint32_t i = 0; i < node_count; ++i) {
            const Node& node = graph.nodes[i];
            if (!valid[i] && !node.stub && node.kind != ChangeKind::Purge && node.device == *log.keeper) shown[i] = 1;
        }
    std::vector<uint8_t> has_valid_child(node_count, 0);
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
        const uint32_t i = *at;
        if (!shown[i] && !has_valid_child[i]) continue;
        const Node& node = graph.nodes[i];
        for (uint32_t k = 0; k < node.parents_count; ++k) has_valid_child[parent_node[node.parents_begin + k]] = 1;
    }
    std::vector<std::pair<Uuid, uint32_t>> heads;  // (contact, node), grouped by contact
    for (uint32_t i : graph.by_digest)
        if (shown[i] && !has_valid_child[i]) heads.emplace_back(graph.nodes[i].entity, i);
    std::stable_sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // 13. Views, in ascending contact order. A refused purge shows as a deletion; a stub never
    // shows, nor does an event that a valid purge erases: its content goes in this very rebuild,
    // and the next one must give the same views. (A purge made while the events after a delete
    // were not valid yet erases them too; once they are valid again one of them is a head.)
    PurgeDigests refused_purges;
    for (uint32_t i = 0; i < node_count; ++i)
        if (refused[i]) refused_purges.insert(event_digest_hex(graph.nodes[i].digest));
    std::vector<size_t> groups;  // where each contact's heads begin
    for (size_t at = 0; at < heads.size(); ++at)
        if (at == 0 || heads[at].first != heads[at - 1].first) groups.push_back(at);
    groups.push_back(heads.size());
    std::vector<std::optional<QsoView>> made(groups.size() - 1);
    for_each_index(made.size(), [&](size_t g) {
        const Uuid& contact = heads[groups[g]].first;
        std::map<std::string, HeadRecord> records;
        std::set<std::string> unshared;  // the heads that count nowhere but are shown here
        for (size_t at = groups[g]; at < groups[g + 1]; ++at) {
            const Node& node = graph.nodes[heads[at].second];
            if (!valid[heads[at].second]) unshared.insert(event_digest_hex(node.digest));
            HeadRecord head;
            head.hidden = node.stub || std::binary_search(replay.erased.begin(), replay.erased.end(), node.digest);
            head.author = node.device;
            if (!node.stub) head.change = events[node.source].body.payload;
            records.emplace(event_digest_hex(node.digest), std::move(head));
        }
        std::vector<Variant> variants = collect_view_variants(std::move(records), refused_purges);
        if (variants.empty()) return;
        QsoView& view = made[g].emplace();
        view.id = contact;
        view.deleted =
            std::any_of(variants.begin(), variants.end(), [](const Variant& v) { return v.change.kind == ChangeKind::Delete; });
        view.conflict = variants.size() > 1;
        view.variants = std::move(variants);
        view.unshared =
            std::any_of(view.variants.begin(), view.variants.end(), [&](const Variant& v) { return unshared.contains(v.head); });
    });
    for (std::optional<QsoView>& view : made)
        if (view) replay.views.push_back(std::move(*view));
    made = {};

    // 14. Node rows, in causal order.
    replay.nodes.resize(node_count);
    for_each_index(node_count, [&](size_t at) {
        const uint32_t i = order[at];
        const Node& node = graph.nodes[i];
        NodeRow& row = replay.nodes[at];
        row.digest = node.digest;
        row.device_id = node.device;
        row.sequence = node.sequence;
        if (previous_node[i] != kNone) row.previous = graph.nodes[previous_node[i]].digest;
        row.entity_id = node.entity;
        row.event_id = node.event_id;
        row.parents.reserve(node.parents_count);
        for (uint32_t k = 0; k < node.parents_count; ++k)
            row.parents.push_back(graph.nodes[parent_node[node.parents_begin + k]].digest);
        row.kind = node.kind;
        row.creation = node.stub ? node.kind == ChangeKind::Put && node.parents_count == 0
                                 : events[node.source].body.event_type == EventType::QsoCreated;
        row.stub = node.stub;
        row.valid = valid[i] != 0;
        row.refused = refused[i] != 0;
    });
    return replay;
}

}  // namespace vantrel::store
