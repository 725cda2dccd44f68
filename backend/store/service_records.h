#pragma once
// Small records of the logbook's own services kept in `meta`: the QRZ logbook receipts and
// accounts, and the radio-link (rigctld) settings. They are neither signed nor replicated.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/operating_rules.h"

namespace vantrel::store {

inline constexpr std::string_view kQrzReceiptsKey = "qrz_logbook_receipts_v1";
inline constexpr std::string_view kQrzAccountsKey = "qrz_logbook_accounts_v1";
inline constexpr std::string_view kRigSettingsKey = "rig";

namespace qrz {

// What was last established with QRZ for one contact.
struct Receipt {
    std::string fingerprint;  // of the contact's content at the time
    bool confirmed = false;
    std::string checked_at;
    bool operator==(const Receipt&) const = default;
};

// One connected QRZ logbook; its API key lives in the credential-store entry `secret`.
struct Account {
    Uuid secret;
    bool operator==(const Account&) const = default;
};

json::Value to_value(const Receipt& r);
json::Value to_value(const Account& a);

// Both skip keys they do not declare (any number of times); declared keys are required.
const json::Record<Receipt>& receipt_record();
const json::Record<Account>& account_record();

}  // namespace qrz

qrz::Receipt read_qrz_receipt_json(const json::Decoder& d, const json::Value& v);
qrz::Account read_qrz_account_json(const json::Decoder& d, const json::Value& v);

// The meta values: one object keyed by contact id (receipts) or by logbook callsign (accounts).
// A key given twice is no error: the later member wins. A receipts key that is not UUID text
// fails the whole value.
std::map<Uuid, qrz::Receipt> read_qrz_receipts_json(const json::Decoder& d, const json::Value& v);
std::map<std::string, qrz::Account> read_qrz_accounts_json(const json::Decoder& d, const json::Value& v);
std::map<Uuid, qrz::Receipt> parse_qrz_receipts(std::string_view text);
std::map<std::string, qrz::Account> parse_qrz_accounts(std::string_view text);
std::string write_qrz_receipts(const std::map<Uuid, qrz::Receipt>& receipts);
std::string write_qrz_accounts(const std::map<std::string, qrz::Account>& accounts);

namespace eqsl {

// One eQSL account; its password lives in the credential-store entry `secret`.
struct Account {
    Uuid secret;
    std::string nickname;  // the QTH nickname, may be empty
    bool operator==(const Account&) const = default;
};

json::Value to_value(const Account& a);
// Skips keys it does not declare; a missing nickname is empty.
const json::Record<Account>& account_record();

}  // namespace eqsl

// Keyed by the eQSL user name; the later of two equal keys wins.
std::map<std::string, eqsl::Account> read_eqsl_accounts_json(const json::Decoder& d, const json::Value& v);
std::map<std::string, eqsl::Account> parse_eqsl_accounts(std::string_view text);
std::string write_eqsl_accounts(const std::map<std::string, eqsl::Account>& accounts);

// The radio link settings; the default value is what an absent or empty entry means.
struct RigSettings {
    bool enabled = false;
    std::string host = "127.0.0.1";
    uint16_t port = 4532;
    std::vector<model::Radio> radios;
    bool operator==(const RigSettings&) const = default;
};

json::Value to_value(const RigSettings& s);
std::string compact_text(const RigSettings& s);

// Named "struct Preferences" in messages (the phrase shared with the WSJT-X listener settings);
// every key defaulted, in the array form too; undeclared keys refused.
const json::Record<RigSettings>& rig_settings_record();
RigSettings parse_rig_settings(std::string_view text);

}  // namespace vantrel::store
