/*
 * Works out what a peer lacks and hands it over in batches that close at a size limit.
 * knowledge_vector states how far this logbook's copy of each granted device's chain reaches.
 * Given a peer's inventory, collect_delta refuses a malformed or forked vector, loads the missing
 * records and lists the digests of the missing events. load_events_json then consumes that plan
 * call by call and keeps its place in the plan itself, so the same DeltaPlan must be passed until
 * `more` is false. Records are read while planning, event texts during those later calls.
 */
#include "projection/sync_support.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <set>
#include <tuple>
#include <utility>

#include "crypto/signed.h"
#include "json/decode.h"
#include "base/error.h"
#include "json/reader.h"
#include "projection/digest.h"
#include "store/event.h"

namespace vantrel::projection {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hex_digest_text(std::string_view s) { return s.size() == 64 && std::all_of(s.begin(), s.end(), hex_digit); }

// SQLite integers are signed 64-bit, so a larger sequence is clamped; wrapped to a negative
// number, it would make `sequence>?` match the whole chain.
int64_t bind_sequence(uint64_t sequence) {
    return sequence > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(sequence);
}

// The records a peer lacks, cut into batches that close once their stored texts reach the
// batch limit (the record that reaches it stays), so that no delta message outgrows its limit
// however many records the peer lacks.
struct RecordBatches {
    // One empty batch exists from the start, so a plan without records still has a last batch,
    // which load_events_json fills with events.
    std::deque<store::Bundle> batches{1};
    uint64_t last_bytes = 0;  // of the last batch
    uint64_t total_bytes = 0;

    template <class T>
    void add(std::vector<T> store::Bundle::*list, T record, uint64_t bytes) {
        // The size is tested before adding, so a batch closes when a further record arrives. With
        // records of 2 MiB each, the first two share a batch of 4 MiB and the third opens the
        // next.
        if (last_bytes >= kDeltaBatchBytes) {
            batches.emplace_back();
            last_bytes = 0;
        }
        (batches.back().*list).push_back(std::move(record));
        last_bytes += bytes;
        total_bytes += bytes;
    }
};

// Every row of a table the peer lacks, read by `reader`, into `list` of the record batches.
template <class T, class Reader>
void load_missing(store::Connection& connection, store::SignedTable table, const store::IdSet* known, RecordBatches& out,
                  std::vector<T> store::Bundle::*list, Reader&& reader) {
    // The length of the stored text is what counts towards the batch, not the size of the decoded
    // record.
    auto visit = [&](std::string_view text) { out.add(list, reader(text), text.size()); };
    if (known) store::for_each_missing_json(connection, table, *known, visit);
    else store::for_each_json(connection, table, visit);
}

store::ForeignSigned read_foreign_signed(std::string_view text) { return crypto::read_signed_json(text, json::rule::any()); }

json::Value read_plain(std::string_view text) { return json::parse_value(text); }

}  // namespace

void check_knowledge_vector(const KnowledgeVector& vector) {
    if (vector.devices.size() > kMaxKnowledgeDevices) throw Error(std::string(kVectorTooLargeMessage));
    for (const auto& [device, frontier] : vector.devices) {
        if (frontier.sequence < 1 || frontier.sequence > kMaxFrontierSequence || !hex_digest_text(frontier.hash))
            throw Error(std::string(kInvalidFrontierMessage));
    }
}

std::optional<store::DeviceHead> device_head(store::Connection& connection, const Uuid& device) {
    store::Statement st =
        connection.prepare("SELECT sequence, digest, previous FROM nodes WHERE device_id=? ORDER BY sequence DESC LIMIT 1");
    st.bind_uuid(1, device);
    if (!st.step()) return std::nullopt;
    store::DeviceHead head;
    head.device = device;
    const int64_t sequence = st.integer(0);
    // Checked before the cast, which would turn a negative number into a huge unsigned sequence.
    if (sequence < 0) throw Error("invalid sequence " + std::to_string(sequence) + " in nodes");
    head.sequence = static_cast<uint64_t>(sequence);
    head.digest = read_digest(st.stored_digest(1));
    if (!st.is_null(2)) head.previous = read_digest(st.stored_digest(2));
    return head;
}

namespace {

// Per device, the lowest sequence of a stub that no valid, accepted purge erases. Such a stub
// is left by an erasure that lost its validity afterwards (its author was revoked with nothing
// kept valid): the content is gone here, though peers that learnt of the revocation first still
// hold it. Both kinds of row are rare, so the scan is cheap.
std::map<std::string, int64_t> first_uncovered_stubs(store::Connection& connection) {
    std::map<std::string, int64_t> out;
    std::vector<std::tuple<std::string, int64_t, std::string>> stubs;
    {
        store::Statement st = connection.prepare("SELECT device_id, sequence, digest FROM nodes WHERE stub=1");
        while (st.step()) stubs.emplace_back(st.stored_uuid(0), st.integer(1), st.stored_digest(2));
    }
    if (stubs.empty()) return out;
    std::set<std::string> covered;
    {
        // `nodes` holds the verdict on a purge and `events` its list of erased events, so both are
        // needed. A purge that is invalid, refused or itself a stub covers nothing.
        store::Statement st = connection.prepare(
            "SELECT e.json FROM nodes n JOIN events e ON e.id = n.digest "
            "WHERE n.kind='purge' AND n.stub=0 AND n.valid=1 AND n.refused=0");
        while (st.step())
            for (const store::ErasedEvent& erased : store::read_signed_event_json(st.stored_text(0)).body.payload.erased)
                covered.insert(store::erased_digest_key(erased));
    }
    for (auto& [device, sequence, digest] : stubs) {
        if (covered.count(digest)) continue;
        // The query fixes no row order, so the minimum is kept: uncovered stubs at 7 and 4 of one
        // device give 4 either way round.
        auto [it, added] = out.emplace(device, sequence);
        if (!added) it->second = std::min(it->second, sequence);
    }
    return out;
}

}  // namespace

FrontierMap knowledge_vector(store::Connection& connection) {
    FrontierMap out;
    const std::map<std::string, int64_t> uncovered = first_uncovered_stubs(connection);
    store::Statement at_sequence = connection.prepare("SELECT digest FROM nodes WHERE device_id=? AND sequence=?");
    for (const store::SignedGrant& grant : store::load_grants(connection)) {
        const Uuid& device = grant.body.device.id;
        std::optional<store::DeviceHead> head = device_head(connection, device);
        // A granted device without a node gets no entry, which events_after_frontier on the other
        // side treats as sequence 0.
        if (!head) continue;
        const auto gap = uncovered.find(device.str());
        if (gap == uncovered.end() || static_cast<uint64_t>(gap->second) > head->sequence) {
            out[device] = Frontier{head->sequence, digest_hex(head->digest)};
            continue;
        }
        // The frontier stops before content that is missing here without a valid erasure, so a
        // peer that still holds it sends it again; before the device's first event, no frontier.
        if (gap->second <= 1) continue;
        // With the head at 9 and the first uncovered stub at 5, the frontier becomes event 4 with
        // its own digest, so a peer offers its stored events from 5 on.
        at_sequence.reset();
        at_sequence.bind_uuid(1, device);
        at_sequence.bind_int64(2, gap->second - 1);
        if (!at_sequence.step()) throw Error("missing sequence " + std::to_string(gap->second - 1) + " in nodes");
        out[device] = Frontier{static_cast<uint64_t>(gap->second - 1), at_sequence.stored_digest(0)};
    }
    return out;
}

std::vector<std::string> events_after_frontier(store::Connection& connection, const std::map<Uuid, uint64_t>& peer_sequences) {
    store::Statement st = connection.prepare("SELECT digest, ord FROM nodes WHERE device_id=? AND sequence>? AND stub=0");
    std::vector<std::pair<int64_t, std::string>> found;
    // Every granted device with events here, whatever this logbook's own frontier for it.
    for (const store::SignedGrant& grant : store::load_grants(connection)) {
        const Uuid& device = grant.body.device.id;
        const auto peer = peer_sequences.find(device);
        // Sequences start at 1, so 0 selects a device's whole chain, while a peer at 4 gets 5 and
        // up.
        const uint64_t since = peer == peer_sequences.end() ? 0 : peer->second;
        st.reset();
        st.bind_uuid(1, device);
        st.bind_int64(2, bind_sequence(since));
        while (st.step()) {
            std::string digest = st.stored_digest(0);
            found.emplace_back(st.integer(1), std::move(digest));
        }
    }
    // The rows were gathered device by device; sorting on `ord`, the first of each pair, merges
    // the chains into the order in which they were applied here.
    std::sort(found.begin(), found.end());
    std::vector<std::string> digests;
    digests.reserve(found.size());
    for (auto& [ord, digest] : found) digests.push_back(std::move(digest));
    return digests;
}

DeltaPlan collect_delta(store::Connection& connection, const Inventory& peer) {
    // Runs before the queries below, so at most 64 devices are looked up and each sequence is in
    // range.
    check_knowledge_vector(peer.events);

    {
        // No row at a frontier means that the peer is ahead here, which is no fork. A different
        // digest at the same sequence means two histories of one device, and sending later events
        // could not join them.
        store::Statement st = connection.prepare("SELECT digest FROM nodes WHERE device_id=? AND sequence=?");
        for (const auto& [device, frontier] : peer.events.devices) {
            st.reset();
            st.bind_uuid(1, device);
            st.bind_int64(2, bind_sequence(frontier.sequence));
            // Digests are compared in lower case, the form every digest is stored in.
            if (st.step() && st.stored_digest(0) != store::fold_digest(frontier.hash)) throw Error(std::string(kForkMessage));
        }
    }

    std::map<Uuid, uint64_t> peer_sequences;
    for (const auto& [device, frontier] : peer.events.devices) peer_sequences[device] = frontier.sequence;

    RecordBatches records;
    using store::Bundle;
    using store::SignedTable;
    // Grants and revocations pass null and are sent whole, since Inventory has no id set for them.
    load_missing(connection, SignedTable::grants, nullptr, records, &Bundle::grants, store::read_signed_grant_json);
    load_missing(connection, SignedTable::revocations, nullptr, records, &Bundle::revocations,
                 store::read_signed_revocation_json);
    load_missing(connection, SignedTable::packs, &peer.packs, records, &Bundle::packs, read_foreign_signed);
    load_missing(connection, SignedTable::links, &peer.links, records, &Bundle::links, store::read_signed_peer_link_json);
    load_missing(connection, SignedTable::presets, &peer.presets, records, &Bundle::presets, store::read_signed_preset_json);
    load_missing(connection, SignedTable::settings, &peer.settings, records, &Bundle::settings, store::read_signed_setting_json);
    load_missing(connection, SignedTable::routes, &peer.routes, records, &Bundle::routes, store::read_signed_route_json);
    load_missing(connection, SignedTable::claims, &peer.claims, records, &Bundle::claims, read_plain);
    load_missing(connection, SignedTable::peer_claims, &peer.peer_claims, records, &Bundle::peer_claims, read_plain);
    load_missing(connection, SignedTable::proofs, &peer.proofs, records, &Bundle::proofs, read_foreign_signed);
    DeltaPlan plan;
    plan.records = std::move(records.batches);
    plan.record_bytes = records.total_bytes;
    plan.last_record_bytes = records.last_bytes;

    plan.digests = events_after_frontier(connection, peer_sequences);
    return plan;
}

DeltaBatch load_events_json(DeltaPlan& plan, store::Connection& connection) {
    DeltaBatch batch;
    uint64_t size = 0;
    bool carries_records = false;
    if (!plan.records.empty()) {
        batch.bundle = std::move(plan.records.front());
        plan.records.pop_front();
        // Tested after the pop: what is left decides whether this was the last record batch, the
        // one that events may still join.
        if (!plan.records.empty()) {
            // Records go first, whole batches of them; events follow the last one.
            batch.more = true;
            return batch;
        }
        size = plan.last_record_bytes;
        carries_records = true;
    }

    store::Statement st = connection.prepare("SELECT json FROM events WHERE id=?");
    for (size_t i = plan.next; i < plan.digests.size(); ++i) {
        // Tested before the next event is read, so one event may overshoot: after two of 2 MiB
        // each, the third waits. When the records alone fill the batch it leaves without an event,
        // and the next call starts at size 0.
        if (size >= kDeltaBatchBytes && (carries_records || !batch.bundle.events.empty())) break;
        st.reset();
        st.bind_digest(1, plan.digests[i]);
        // Skipping the event would leave a hole in the device's chain at the peer, so the call
        // fails instead.
        if (!st.step()) throw Error("event " + plan.digests[i] + " is not stored");
        const std::string text = st.stored_text(0);
        batch.bundle.events.push_back(store::read_signed_event_json(text));
        // Moved on with each event added, so a batch that breaks off leaves `next` at the first
        // digest not yet sent.
        plan.next = i + 1;
        size += text.size();
    }
    batch.more = plan.next < plan.digests.size();
    return batch;
}

}  // namespace vantrel::projection
