#pragma once
// The signed change of one contact (`Event`), its payload (`Change`) and what remains of an
// erased event (`ErasedEvent`), with their written forms and readers.
//
// `to_value` gives members in declared order: json::compact of it is the plain compact text
// (bundles and session messages), json::canonical the canonical text (signing input, stored
// envelope, digest), json::sorted the reply form. Reading checks shapes only; the envelope
// rules are validate_event's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/signed.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::store {

inline constexpr std::string_view kEventFormat = "vantrel/event/1";

enum class EventType : uint8_t { QsoCreated, QsoUpdated, QsoDeleted, QsoRestored, ConflictResolved, QsoPurged };
enum class ErasedKind : uint8_t { Put, Delete, Restore };
enum class ChangeKind : uint8_t { Put, Delete, Restore, Purge };

std::string_view event_type_name(EventType type);    // "qso.created" ...
std::string_view erased_kind_name(ErasedKind kind);  // "put", "delete", "restore"
std::string_view change_kind_name(ChangeKind kind);  // "put", "delete", "restore", "purge"

struct ErasedEvent {
    std::string digest;  // the erased event's digest, as written by the purging device
    Uuid event_id;
    Uuid device_id;
    uint64_t sequence = 0;
    Uuid entity_id;
    std::optional<std::string> previous_event_hash;
    std::vector<std::string> parents;
    ErasedKind kind = ErasedKind::Put;
    bool operator==(const ErasedEvent&) const = default;
};

// Put and restore carry `qso`; purge carries `erased`; delete carries nothing. The member a
// kind does not use stays empty.
struct Change {
    ChangeKind kind = ChangeKind::Delete;
    model::Qso qso;
    std::vector<ErasedEvent> erased;

    static Change put(model::Qso q) { return Change{ChangeKind::Put, std::move(q), {}}; }
    static Change restore(model::Qso q) { return Change{ChangeKind::Restore, std::move(q), {}}; }
    static Change deletion() { return Change{ChangeKind::Delete, {}, {}}; }
    static Change purge(std::vector<ErasedEvent> erased) { return Change{ChangeKind::Purge, {}, std::move(erased)}; }
    bool carries_qso() const { return kind == ChangeKind::Put || kind == ChangeKind::Restore; }
    bool operator==(const Change&) const = default;
};

struct Event {
    std::string format{kEventFormat};
    Uuid event_id;
    Uuid collection_id;
    Uuid device_id;
    uint64_t sequence = 0;
    std::string timestamp;  // RFC 3339 UTC text, held as written
    Uuid entity_id;
    EventType event_type = EventType::QsoCreated;
    Change payload;
    std::optional<std::string> previous_event_hash;  // none for a device's first event
    std::vector<std::string> parents;
    bool operator==(const Event&) const = default;
};

using SignedEvent = crypto::Signed<Event>;

json::Value to_value(const ErasedEvent& erased);
json::Value to_value(const Change& change);
json::Value to_value(const Event& event);
std::string canonical_text(const Event& event);
std::string compact_text(const Event& event);
// Appends exactly json::canonical(to_value(x)) to `out` without building the value tree; the
// signed envelope's writers and the signing path use these (found by argument lookup).
void append_canonical(std::string& out, const ErasedEvent& erased);
void append_canonical(std::string& out, const Change& change);
void append_canonical(std::string& out, const Event& event);

// The event digest: SHA-256 of the envelope's canonical text, 64 lower-case hex characters.
std::string event_digest(const SignedEvent& signed_event);

// An erased event's digest as the event graph keeps and compares it. Purges may carry their
// digests in either case, so the graph folds them to lower case (the form every computed
// event digest has) before storing or matching them.
std::string fold_digest(std::string_view digest);
inline std::string erased_digest_key(const ErasedEvent& erased) { return fold_digest(erased.digest); }

// Readers at a value, with the decoder of the enclosing read (text or buffered).
EventType read_event_type_json(const json::Decoder& d, const json::Value& v);
ErasedKind read_erased_kind_json(const json::Decoder& d, const json::Value& v);
Change read_change_json(const json::Decoder& d, const json::Value& v);
ErasedEvent read_erased_event_json(const json::Decoder& d, const json::Value& v);
Event read_event_json(const json::Decoder& d, const json::Value& v);

const json::Record<ErasedEvent>& erased_event_record();
const json::Record<Event>& event_record();

// Whole texts.
Change parse_change(std::string_view text);
Event parse_event(std::string_view text);
// Content that was parsed whole first (messages carry no positions).
Change read_change_content(const json::Value& v);
Event read_event_content(const json::Value& v);

// A whole envelope text. Stored texts (the canonical form) are read directly; any other text goes
// through the general reader, so every message stays as it is.
SignedEvent read_signed_event_json(std::string_view text);
// The envelope when `text` is exactly the canonical text of the event it holds (then its digest is
// the SHA-256 of `text` itself); none for any other text, valid or not.
std::optional<SignedEvent> read_canonical_signed_event(std::string_view text);
SignedEvent read_signed_event_content(const json::Value& v);

}  // namespace vantrel::store
