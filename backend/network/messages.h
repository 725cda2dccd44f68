#pragma once
// The session messages between devices and the records they carry on the wire.
//
// A message is one JSON object tagged by "type" (written first, members in declared order,
// compact). Readers also take the array form ["type", field...], members in any order, and
// refuse undeclared, repeated, missing and mistyped members with the JSON reader's messages.
// Errors met while parsing the text or its tag carry the position; errors inside a kind's
// fields (and the records they hold) carry none. Optional members are written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/decode.h"
#include "json/value.h"
#include "projection/sync_support.h"
#include "store/bundle.h"
#include "store/collection.h"
#include "store/versioned.h"

namespace vantrel::network {

using Bytes = std::vector<uint8_t>;

inline constexpr std::string_view kProtocolTag = "vantrel/mesh/11";

struct PairCodeRequest {
    store::Device device;
    Bytes exchange;
    std::optional<std::string> address;
};
struct PairCodeExchange {
    Bytes exchange;
    Bytes proof;
};
struct PairCodeProof {
    Bytes proof;
};
struct Pair {
    std::string protocol;
    std::string token;
    store::Device device;
    std::optional<std::string> address;
};
struct PairRequest {
    std::string protocol;
    store::Device device;
    std::optional<std::string> address;
};
struct Paired {
    store::Context context;
    std::vector<store::SignedGrant> grants;
};
struct SyncMessage {
    std::string protocol;
    store::SignedGrant grant;
    projection::Inventory inventory;
};
struct InventoryMessage {
    store::Bundle metadata;
    projection::Inventory inventory;
};
struct Delta {
    store::Bundle bundle;
    bool more = false;
};
struct Ack {
    std::string state_hash;
};
struct Revoked {
    store::SignedRevocation revocation;
};
struct ErrorMessage {
    std::string message;
};
// A device that knows nothing of the peer it dialled but where it answers (a computer restored
// from a recovery kit, an address typed in) shows its grant first; the peer answers with its own
// grant once it has checked this one, and only then does the synchronisation start, on the
// same session, with `Sync`.
struct Introduce {
    std::string protocol;
    store::SignedGrant grant;
};
struct Introduced {
    store::SignedGrant grant;
};

// The fourteen kinds, in their declared order (the two introductions last, so that the others
// keep their places).
using Message = std::variant<PairCodeRequest, PairCodeExchange, PairCodeProof, Pair, PairRequest, Paired, SyncMessage,
                             InventoryMessage, Delta, Ack, Revoked, ErrorMessage, Introduce, Introduced>;

// "pair_code_request" … "introduced", by the variant's index.
std::string_view message_type(const Message& message);

std::string encode_message(const Message& message);
// One message from the bytes of a whole decrypted body; the first fault is the error.
Message decode_message(std::string_view body);

// Writers: all eleven lists of a bundle, all nine members of an inventory (sets ascending).
json::Value to_value(const store::Bundle& bundle);
json::Value to_value(const projection::Inventory& inventory);

// ---- Dial failures and key tables ---------------------------------------------------------

inline constexpr std::string_view kRoutePrefix = "route:";

// The context line of a failed dial, the dial error kept as its cause: "<label> route failed"
// for a route address, else "<label> route to <address> failed".
Error describe_dial_failure(const Error& dial_error, std::string_view address, std::string_view label);

// Positions of a key in the declared key lists of `SyncPreferences` and `PairingOffer`; any
// other key is the unknown-field error naming the record's keys.
size_t sync_preferences_key(std::string_view key);
size_t pairing_offer_key(std::string_view key);

}  // namespace vantrel::network
