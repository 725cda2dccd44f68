#pragma once
// The QRZ logbook API protocol: one form POST per request through the QRZ transport, the answer
// read as "&"-separated NAME=value fields, RESULT judged, the key masked in every text shown, and
// FETCH paged by AFTERLOGID with its ADIF read into contacts.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/qso.h"
#include "web/web.h"

namespace vantrel::qrz {

// Field names upper-cased, each once, in byte order.
using QrzAnswer = std::map<std::string, std::string>;

struct UnreadableRecord {
    std::string call;  // empty when the reader did not know it
    std::string reason;
    bool operator==(const UnreadableRecord&) const = default;
};

struct QrzFetch {
    std::vector<model::Qso> records;
    std::vector<UnreadableRecord> unreadable;
};

// The same download kept page by page as read: a whole logbook is used in place instead of
// being moved record by record into one list.
struct QrzPages {
    std::vector<std::vector<model::Qso>> pages;
    std::vector<UnreadableRecord> unreadable;
    size_t records() const;
};

struct QrzDayRange {
    std::string start, end;           // "%Y-%m-%d"
    std::optional<std::string> call;  // upper-case
};

using Deadline = std::chrono::steady_clock::time_point;

// Reads an answer text; the transport's own failures never reach here.
QrzAnswer parse_qrz_answer(std::string_view text);

// Sends KEY, ACTION and the extra pair; does not judge RESULT.
QrzAnswer qrz_request(web::QrzTransport& transport, std::string_view key, std::string_view action,
                      const std::optional<std::pair<std::string, std::string>>& extra = std::nullopt);

// The answer when RESULT is exactly "OK", else the user message.
const QrzAnswer& check_qrz_result(const QrzAnswer& answer, std::string_view key);

// Every occurrence of the key, and of the key without "-", ignoring ASCII case, as "[klucz]".
std::string mask_qrz_key(std::string_view text, std::string_view key);

// `prefix` stands before the paging piece (ends with "," when not empty). Without `station`
// every record must carry its STATION_CALLSIGN and a page with any unreadable record fails.
QrzPages fetch_qrz_pages(web::QrzTransport& transport, std::string_view key, std::string_view prefix,
                         const std::optional<std::string>& status, const std::optional<std::string>& station, size_t page_limit,
                         Deadline deadline);
// The same records in one list.
QrzFetch fetch_qrz_records(web::QrzTransport& transport, std::string_view key, std::string_view prefix,
                           const std::optional<std::string>& status, const std::optional<std::string>& station, size_t page_limit,
                           Deadline deadline);

std::vector<model::Qso> fetch_qrz_days(web::QrzTransport& transport, std::string_view key, const QrzDayRange& range,
                                       bool confirmed, Deadline deadline);

// The trimmed value when it reads as "%Y-%m-%d".
std::optional<std::string> qrz_date_field(const QrzAnswer& answer, std::string_view name);

// Whether the text is a calendar day written "%Y-%m-%d".
bool is_day_text(std::string_view text);
// Days since 1970-01-01 written "%Y-%m-%d".
std::string day_text(int64_t day);

// "NAME=value" per field but ADIF, in name order, masked and cut to 120 characters.
std::vector<std::string> qrz_answer_summary(const QrzAnswer& answer, std::string_view key);
// The FETCH's summary joined by ", ", or the failure's full text. Never fails.
std::string describe_qrz_fetch(web::QrzTransport& transport, std::string_view key, std::string_view option);

// The entity decoding of an ADIF value.
std::string decode_adif_entities(std::string_view text);

}  // namespace vantrel::qrz
