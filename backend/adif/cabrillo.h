#pragma once
// Contest sessions of the log and the Cabrillo 3.0 log of one session.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/qso.h"

namespace vantrel::adif {

struct ContestSession {
    std::string contest;  // upper case
    std::string start;    // start_utc of the first contact
    std::string end;      // start_utc of the last contact
    uint64_t count = 0;
    std::string station;
    // Some received exchange of the session holds a locator: the contest exchanges locators, so
    // the sent exchange carries one too.
    bool exchange_locator = false;
    bool operator==(const ContestSession&) const = default;
};

struct CabrilloOptions {
    std::string category;
    bool number = false;
    bool locator = false;
    uint8_t pad = 0;
    // Read and kept for the callers that send it; the parts of an exchange always stand a blank
    // apart, for glued they read as one field.
    bool spaced = false;
    bool operator==(const CabrilloOptions&) const = default;
};

inline constexpr std::string_view kCreatedBy = "vantrel 0.38.0";

// CONTEST_ID trimmed and ASCII upper-cased; "" for no contest.
std::string qso_contest_id(const model::Qso& q);

// Runs of one contest with gaps of at most one day, newest first.
std::vector<ContestSession> contest_sessions(const std::vector<const model::Qso*>& qsos);

// The contacts of the session with that contest (trimmed, ASCII case-insensitive) and exactly
// that start, in time order; empty when none matches.
std::vector<const model::Qso*> select_contest_qsos(const std::vector<const model::Qso*>& qsos, std::string_view contest,
                                                   std::string_view start);

// The whole file, every line ended by CR LF. Never fails.
std::string write_cabrillo(const std::vector<const model::Qso*>& qsos, std::string_view contest, const CabrilloOptions& options);

// The widths of the QSO line's columns before the received exchange, in characters: the Cabrillo
// 3 template's (frequency 5, mode 2, date 10, time 4, call 13, report 3, exchange 6, call 13,
// report 3), each widened to the widest value of the file, so that every line of a file has its
// columns at the same places.
struct CabrilloColumns {
    size_t widths[9] = {5, 2, 10, 4, 13, 3, 6, 13, 3};
    // The serial's width in a sent exchange of a serial and a locator; 0: the serial's own.
    size_t serial = 0;
    bool operator==(const CabrilloColumns&) const = default;
};
CabrilloColumns cabrillo_columns(const std::vector<const model::Qso*>& qsos, const CabrilloOptions& options);

// "QSO: " and the columns (the template's when none are given), trailing blanks removed.
std::string cabrillo_qso_line(const model::Qso& q, const CabrilloOptions& options, const CabrilloColumns& columns = {});
std::string cabrillo_mode(std::string_view mode);
std::string signal_report(std::string_view report, std::string_view mode_code);
// STX_STRING's words when it has any, else the serial (STX) and locator the options ask for, as
// two words: glued, a serial and a locator read as one field.
std::string sent_exchange(const model::Qso& q, const CabrilloOptions& options);
// SRX_STRING's words when it has any, else SRX's.
std::string received_exchange(const model::Qso& q, const CabrilloOptions& options);
std::string cabrillo_file_name(std::string_view station_callsign);
// A Maidenhead locator of 4, 6 or 8 characters, in either case.
bool is_locator(std::string_view word);

json::Value to_value(const ContestSession& session);

}  // namespace vantrel::adif
