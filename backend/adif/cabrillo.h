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
    bool operator==(const ContestSession&) const = default;
};

struct CabrilloOptions {
    std::string category;
    bool number = false;
    bool locator = false;
    uint8_t pad = 0;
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

// "QSO: " and the Cabrillo 3 template's columns (exchanges 6 wide), trailing blanks removed.
std::string cabrillo_qso_line(const model::Qso& q, const CabrilloOptions& options);
std::string cabrillo_mode(std::string_view mode);
std::string signal_report(std::string_view report, std::string_view mode_code);
// STX_STRING's words when it has any, else the serial (STX) and locator the options ask for.
std::string sent_exchange(const model::Qso& q, const CabrilloOptions& options);
// SRX_STRING's words when it has any, else SRX's.
std::string received_exchange(const model::Qso& q, const CabrilloOptions& options);
std::string cabrillo_file_name(std::string_view station_callsign);

json::Value to_value(const ContestSession& session);

}  // namespace vantrel::adif
