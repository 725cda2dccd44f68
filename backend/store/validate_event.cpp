/*
 * Decides whether one signed event is acceptable on its own, from its content, the device map and
 * the collection context. Checks run from envelope, time and limits to author, signature, payload
 * and parents, so the earliest broken rule names the error. Links to other events are not followed
 * here; verify_bundle does that afterwards.
 */
#include "store/validate_event.h"

#include <algorithm>

#include "crypto/sign.h"
#include "base/error.h"
#include "base/time.h"
#include "model/validate.h"

namespace vantrel::store {
namespace {

// Capitals pass too, so one digest may arrive in two spellings; verify_bundle compares erased
// records through erased_digest_key.
bool is_hex_digest(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool valid_erased(const ErasedEvent& e, const Uuid& entity) {
    return e.entity_id == entity && !e.device_id.is_nil() && e.sequence >= 1 && e.sequence <= kMaxEventSequence &&
           e.parents.size() <= kMaxEventParents && is_hex_digest(e.digest);
}

// The parent count is part of the type: a Put with 0 parents is a creation, with 1 an update, with
// 2 or more a resolved conflict.
bool type_matches(EventType type, ChangeKind kind, size_t parents) {
    switch (type) {
        case EventType::QsoCreated: return kind == ChangeKind::Put && parents == 0;
        case EventType::QsoUpdated: return kind == ChangeKind::Put && parents == 1;
        case EventType::QsoDeleted: return kind == ChangeKind::Delete && parents == 1;
        case EventType::QsoRestored: return kind == ChangeKind::Restore && parents == 1;
        case EventType::ConflictResolved: return kind != ChangeKind::Purge && parents >= 2;
        case EventType::QsoPurged: return kind == ChangeKind::Purge && parents >= 1;
    }
    return false;
}

}  // namespace

void validate_event(const SignedEvent& signed_event, const DeviceMap& devices, const Context& context, bool verify_signature) {
    const Event& event = signed_event.body;

    if (event.format != kEventFormat || event.collection_id != context.collection || event.event_id.is_nil() ||
        event.entity_id.is_nil())
        throw Error("invalid event envelope");

    Timestamp time;
    try {
        time = parse_rfc3339(event.timestamp);
    } catch (const Error& e) {
        throw Error("invalid event timestamp", e);
    }
    // An offset of +00:00 is also zero, so the last character is tested as well; the empty check
    // must precede back().
    if (time.offset_minutes != 0 || event.timestamp.empty() || event.timestamp.back() != 'Z')
        throw Error("event timestamp must be UTC and end in Z");

    if (event.sequence < 1 || event.sequence > kMaxEventSequence || event.parents.size() > kMaxEventParents)
        throw Error("invalid event limits");

    const auto author = devices.find(event.device_id);
    if (author == devices.end()) throw Error("event author not authorized");

    if (verify_signature) crypto::verify_record(signed_event, author->second.signing_key, crypto::tag::kEvent);

    const Change& change = event.payload;
    switch (change.kind) {
        case ChangeKind::Put:
        case ChangeKind::Restore: model::validate_qso(change.qso); break;
        case ChangeKind::Delete: break;
        case ChangeKind::Purge:
            // One bad record rejects the whole event. Whether the list agrees with the log is
            // settled in verify_bundle, which marks a mismatch as refused without throwing.
            if (change.erased.empty() || change.erased.size() > kMaxErasedEvents ||
                !std::all_of(change.erased.begin(), change.erased.end(),
                             [&](const ErasedEvent& e) { return valid_erased(e, event.entity_id); }))
                throw Error("invalid purge");
            break;
    }

    // This counts parents without comparing them; the strict order check below stops one digest
    // listed twice from passing as the two parents of a ConflictResolved.
    if (!type_matches(event.event_type, change.kind, event.parents.size())) throw Error("event type does not match payload");

    // std::string compares as unsigned bytes, a proper prefix first.
    for (size_t i = 1; i < event.parents.size(); ++i)
        if (!(event.parents[i - 1] < event.parents[i])) throw Error("parents must be sorted and unique");
}

}  // namespace vantrel::store
