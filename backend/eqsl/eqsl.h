#pragma once
// The eQSL upload and inbox: the contacts that wait for eQSL go up in batches per account and
// are marked sent; the cards of each account's inbox are paired with contacts and mark them
// confirmed. Marks are written only after all service traffic of the request succeeded.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eqsl/records.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"
#include "store/projection_port.h"
#include "store/service_records.h"
#include "web/web.h"
#include "store/store.h"

namespace vantrel::eqsl {

// What the flows need of the service; the desktop passes the HTTPS one. Errors are thrown
// with the text for the user.
using Service = web::EqslTransport;

// The stored accounts by user, in user order.
using Senders = std::map<std::string, store::eqsl::Account>;

// ---- Upload --------------------------------------------------------------------------------

struct UploadAnswer {
    std::vector<std::string> rejected;
    uint64_t result = 0;
    uint64_t duplicates = 0;
};
UploadAnswer parse_eqsl_upload_answer(std::string_view page);

std::string write_eqsl_adif_record(const model::Qso& qso, std::string_view nickname);
std::string build_eqsl_upload_file(const std::vector<std::string>& records);

struct Waiting {
    std::vector<WaitingContact> contacts;
    uint64_t other_station = 0;
};
// `ids` none: every contact; an empty list selects nothing.
Waiting collect_eqsl_waiting(store::Store& store, const Senders& accounts, const std::optional<std::vector<Uuid>>& ids);

struct Rejected {
    Uuid id;
    std::string call, reason;
};
struct SendReport {
    uint64_t added = 0, duplicates = 0, other_station = 0;
    std::vector<Rejected> rejected;
};
json::Value to_value(const SendReport& report);

inline constexpr size_t kBatchSize = 50;

SendReport send_to_eqsl(store::Store& store, const Senders& accounts, Service& service,
                        const std::optional<std::vector<Uuid>>& ids, std::string_view today, const store::Progress& progress,
                        store::ProjectionPort& projection);

// ---- Inbox ---------------------------------------------------------------------------------

enum class KeyForm { Full, Main };
struct MatchKey {
    std::string station, call, band, mode;
    auto operator<=>(const MatchKey&) const = default;
};
MatchKey eqsl_match_key(const model::Qso& qso, KeyForm form);

struct UnpairedCard {
    std::string station, call, start_utc, band, mode;
};
struct LooseCard {
    std::string card_call, logged_call, start_utc, band, mode;
};
struct ReceiveReport {
    uint64_t cards = 0, confirmed = 0, already = 0;
    std::vector<UnpairedCard> unpaired;
    std::vector<LooseCard> loose;
};
json::Value to_value(const ReceiveReport& report);

inline constexpr int64_t kPairingMinutes = 30;

ReceiveReport receive_from_eqsl(store::Store& store, const Senders& accounts, Service& service, std::string_view today,
                                const store::Progress& progress, store::ProjectionPort& projection);

// The "no account" refusal both requests share.
[[noreturn]] void refuse_without_accounts();
// The account's password from the credential store as UTF-8; the read buffer is wiped.
std::string read_password(store::Store& store, const Uuid& secret);

}  // namespace vantrel::eqsl
