/*
 * Turns maps of per-service receipts and accounts, and the rig settings, into compact JSON text
 * and back. One record per type lists its fields and drives both directions, so reading and
 * writing cannot drift apart. Parsing hands the text to a reader, which walks a keyed object and
 * decodes each member through that record; writing builds an object from the map and compacts it.
 * The records are built on first use and then shared by all callers.
 */
#include "store/service_records.h"

#include "json/writer.h"

namespace vantrel::store {
namespace {

using json::Presence;
using json::Value;

// The members of a keyed object in text order, with the map rules of the meta values.
template <class Key, class Item, class ReadKey, class ReadItem>
std::map<Key, Item> read_keyed(const json::Decoder& d, const Value& v, ReadKey read_key, ReadItem read_item) {
    d.check(v);
    // Refused before the loop, since a list or a number has no members and would otherwise pass as
    // an empty map.
    if (v.type != json::Type::Object) d.invalid_type(v, "a map");
    std::map<Key, Item> out;
    for (const json::Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        // The key is read before its value, so when both are bad the key's error is the one met
        // first.
        Key key = read_key(m);
        d.check(m.value);
        // When a key comes twice the last value wins: {"K":x,"K":y} leaves K with y. The earlier
        // value is still decoded, so a malformed x fails the read even though y would replace it.
        out.insert_or_assign(std::move(key), read_item(d, m.value));
    }
    // Tested after the loop, so a bad member ahead of the cut is met before the cut itself.
    if (v.truncated) d.syntax_error();
    return out;
}

}  // namespace

namespace qrz {

Value to_value(const Receipt& r) { return json::write_record(receipt_record(), r); }
Value to_value(const Account& a) { return json::write_record(account_record(), a); }

const json::Record<Receipt>& receipt_record() {
    // A function-local static is set up once, at the first call, even with several threads, and
    // lives until the program ends, so the returned reference may be kept.
    static const json::Record<Receipt> rec{
        "Receipt",
        {
            json::field("fingerprint", &Receipt::fingerprint, json::rule::text()),
            json::field("confirmed", &Receipt::confirmed, json::rule::boolean()),
            json::field("checked_at", &Receipt::checked_at, json::rule::text()),
        },
        true,
    };
    return rec;
}

const json::Record<Account>& account_record() {
    static const json::Record<Account> rec{
        "Account",
        {json::field("secret", &Account::secret, json::rule::uuid())},
        true,
    };
    return rec;
}

}  // namespace qrz

// Has the decoder-and-value shape that read_keyed expects of its item reader, so it can be passed
// there by name.
qrz::Receipt read_qrz_receipt_json(const json::Decoder& d, const Value& v) {
    return json::read_record(d, v, qrz::receipt_record());
}

qrz::Account read_qrz_account_json(const json::Decoder& d, const Value& v) {
    return json::read_record(d, v, qrz::account_record());
}

std::map<Uuid, qrz::Receipt> read_qrz_receipts_json(const json::Decoder& d, const Value& v) {
    auto key = [&d](const json::Member& m) {
        Uuid id;
        const std::string reason = Uuid::parse_error(m.key, &id);
        // An empty reason means the key parsed and id is filled; otherwise the error is placed at
        // the key's end, not at the member's value.
        if (!reason.empty()) d.fail_at("UUID parsing failed: " + reason, m.key_end);
        return id;
    };
    // Key and item types are spelled out because they appear only in the return type and the body,
    // where the compiler cannot deduce them.
    return read_keyed<Uuid, qrz::Receipt>(d, v, key, read_qrz_receipt_json);
}

std::map<std::string, qrz::Account> read_qrz_accounts_json(const json::Decoder& d, const Value& v) {
    // The key is taken exactly as written, with no trimming or case folding: "ab1c" and "AB1C" are
    // two accounts.
    auto key = [](const json::Member& m) { return m.key; };
    return read_keyed<std::string, qrz::Account>(d, v, key, read_qrz_account_json);
}

std::map<Uuid, qrz::Receipt> parse_qrz_receipts(std::string_view text) {
    return json::parse_record_text(text, read_qrz_receipts_json);
}

std::map<std::string, qrz::Account> parse_qrz_accounts(std::string_view text) {
    return json::parse_record_text(text, read_qrz_accounts_json);
}

std::string write_qrz_receipts(const std::map<Uuid, qrz::Receipt>& receipts) {
    Value v = Value::object();
    // Entries are added in the map's key order, so equal maps give equal text whatever order they
    // were filled in. An empty map gives an empty object, which reads back as an empty map.
    for (const auto& [id, receipt] : receipts) v.add(id.str(), qrz::to_value(receipt));
    return json::compact(v);
}

std::string write_qrz_accounts(const std::map<std::string, qrz::Account>& accounts) {
    Value v = Value::object();
    for (const auto& [call, account] : accounts) v.add(call, qrz::to_value(account));
    return json::compact(v);
}

namespace eqsl {

Value to_value(const Account& a) { return json::write_record(account_record(), a); }

const json::Record<Account>& account_record() {
    static const json::Record<Account> rec{
        "Account",
        {
            json::field("secret", &Account::secret, json::rule::uuid()),
            json::field("nickname", &Account::nickname, json::rule::text(), json::Presence::Absent),
        },
        true,
    };
    return rec;
}

}  // namespace eqsl

std::map<std::string, eqsl::Account> read_eqsl_accounts_json(const json::Decoder& d, const Value& v) {
    auto key = [](const json::Member& m) { return m.key; };
    // The inner d and v hide the outer ones: here v is one member's value, not the whole map.
    auto item = [](const json::Decoder& d, const Value& v) { return json::read_record(d, v, eqsl::account_record()); };
    return read_keyed<std::string, eqsl::Account>(d, v, key, item);
}

std::map<std::string, eqsl::Account> parse_eqsl_accounts(std::string_view text) {
    return json::parse_record_text(text, read_eqsl_accounts_json);
}

std::string write_eqsl_accounts(const std::map<std::string, eqsl::Account>& accounts) {
    Value v = Value::object();
    for (const auto& [user, account] : accounts) v.add(user, eqsl::to_value(account));
    return json::compact(v);
}

Value to_value(const RigSettings& s) { return json::write_record(rig_settings_record(), s); }

std::string compact_text(const RigSettings& s) { return json::compact(to_value(s)); }

// Each radio is read and written through model::radio_record(), so a change to that record also
// changes the stored form of these settings.
const json::Record<RigSettings>& rig_settings_record() {
    constexpr Presence A = Presence::Absent;
    static const json::Record<RigSettings> rec{
        "Preferences",
        {
            json::field("enabled", &RigSettings::enabled, json::rule::boolean(), A, A),
            json::field("host", &RigSettings::host, json::rule::text(), A, A),
            json::field("port", &RigSettings::port, json::rule::u16(), A, A),
            // Left out when there are none, in the stored form and in the snapshot alike.
            json::field("radios", &RigSettings::radios, json::rule::list(json::record_rule(model::radio_record())), A, A)
                .left_out_when([](const RigSettings& s) { return s.radios.empty(); }),
        },
    };
    return rec;
}

// Takes the record itself where the map parsers pass a reader function, because the top level here
// is one record with fixed fields, not an object with free keys.
RigSettings parse_rig_settings(std::string_view text) { return json::parse_record_text(text, rig_settings_record()); }

}  // namespace vantrel::store
