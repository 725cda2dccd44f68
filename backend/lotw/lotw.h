#pragma once
// LoTW: the accounts and upload settings kept in `meta`, TQSL and its station locations, the
// upload of waiting contacts through TQSL, and the download of LoTW's confirmation report.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eqsl/records.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "store/projection_port.h"
#include "store/store.h"
#include "web/web.h"

namespace vantrel::lotw {

// ---- Stored records ------------------------------------------------------------------------

struct Account {
    Uuid secret;
    std::string since;  // the last-QSL mark of the latest download; empty before the first
    bool operator==(const Account&) const = default;
};
struct Upload {
    std::string tqsl;                              // the chosen program; empty: searched for
    std::map<std::string, std::string> locations;  // station callsign -> TQSL station location
    bool operator==(const Upload&) const = default;
};
using Accounts = std::map<std::string, Account>;

// Undeclared keys skipped, optional ones empty; "struct Account" / "struct Upload" in messages.
const json::Record<Account>& account_record();
const json::Record<Upload>& upload_record();
Accounts parse_accounts(std::string_view text);
Upload parse_upload(std::string_view text);
std::string write_accounts(const Accounts& accounts);
std::string write_upload(const Upload& upload);

// Absent: none.
std::optional<Accounts> get_lotw_accounts(store::Connection& connection);
void put_lotw_accounts(store::Connection& connection, const Accounts& accounts);
std::optional<Upload> get_lotw_upload(store::Connection& connection);
void put_lotw_upload(store::Connection& connection, const Upload& upload);

// ---- Accounts and the TQSL choice ----------------------------------------------------------

void set_lotw_account(store::Store& store, std::string_view user, std::string password);
void clear_lotw_account(store::Store& store, const std::string& user);
void set_tqsl_path(store::Store& store, std::string_view path);
// [{user, since}] in user order; no secret.
json::Value list_lotw_accounts(store::Store& store);
std::vector<Uuid> lotw_account_secrets(store::Store& store);

// ---- TQSL and its station locations --------------------------------------------------------

struct StationLocation {
    std::string name, call;
    bool operator==(const StationLocation&) const = default;
};

std::optional<std::filesystem::path> find_tqsl(std::string_view chosen);
// The station data file: $TQSLDIR/station_data, else $HOME/.tqsl/station_data.
std::optional<std::filesystem::path> station_data_path();
std::vector<StationLocation> parse_station_data(std::string_view text);
// The station data file is read whole only up to this size: TQSL writes a few hundred bytes a
// location.
inline constexpr uint64_t kMaxStationDataBytes = 4 * 1024 * 1024;
// Empty when there is no file or it cannot be read; `problem`, when given, then says why a file
// that is there was not read (a device, a pipe, a folder, too large, no permission).
std::vector<StationLocation> read_station_locations(std::optional<std::string>* problem = nullptr);
std::string xml_unescape(std::string_view text);

using WaitingGroups = std::map<std::string, std::vector<eqsl::WaitingContact>>;
WaitingGroups lotw_waiting_contacts(store::Store& store);

json::Value lotw_sending_state(store::Store& store);

// ---- Upload through TQSL -------------------------------------------------------------------

struct TqslRun {
    int32_t exit_code = 0;
    std::string stderr_text;
    bool stopped = false;  // ran past the time limit and was stopped
};

class TqslRunner {
public:
    virtual ~TqslRunner() = default;
    // Throws "Cannot run TQSL: <system text>" when the program cannot be started.
    virtual TqslRun run_tqsl(const std::filesystem::path& program, const std::string& location,
                             const std::filesystem::path& file) = 0;
};

// The real program: posix_spawn with the argument vector, stdin /dev/null, stdout drained,
// the last 64 KiB of stderr kept, in a process group of its own, stopped after `limit_s`.
class ProcessTqslRunner final : public TqslRunner {
public:
    explicit ProcessTqslRunner(int64_t limit_s) : limit_s_(limit_s) {}
    TqslRun run_tqsl(const std::filesystem::path& program, const std::string& location,
                     const std::filesystem::path& file) override;

private:
    int64_t limit_s_;
};

inline constexpr int64_t kTqslLimitSeconds = 900;
inline constexpr size_t kStderrKept = 64 * 1024;

// The arguments after the program.
std::vector<std::string> tqsl_arguments(const std::string& location, const std::string& file);
std::string tqsl_file_content(const std::vector<eqsl::WaitingContact>& contacts);
// The row's error for an exit code (or a stop) and TQSL's standard error.
std::string tqsl_error_text(const TqslRun& run, int64_t limit_s);
std::string last_nonblank_line(std::string_view text);

// What one TQSL run says of the contacts of its file, in file order: which of them TQSL signed,
// uploaded or found already on LoTW (only those are marked sent), whether it left some out,
// and the row's error when none of them can be marked.
struct TqslVerdict {
    std::vector<bool> taken;
    bool skipped = false;
    std::optional<std::string> error;
};
TqslVerdict tqsl_verdict(const TqslRun& run, size_t contacts, std::string_view call, int64_t limit_s);
// The line of the temporary file that holds its first contact (one contact a line after it).
inline constexpr uint64_t kFirstContactLine = 3;

struct SendResult {
    std::string call, location;
    uint64_t sent = 0;
    bool skipped = false;
    std::optional<std::string> error;
};
json::Value to_value(const std::vector<SendResult>& rows);

std::vector<SendResult> send_to_lotw(store::Store& store, TqslRunner& runner, const std::map<std::string, std::string>& locations,
                                     std::string_view today, const store::Progress& progress, store::ProjectionPort& projection,
                                     int64_t limit_s = kTqslLimitSeconds);

// ---- Confirmation download -----------------------------------------------------------------

using Transport = web::LotwTransport;

// The header's last-QSL mark, trimmed, or none.
std::optional<std::string> last_qsl_mark(std::string_view answer);

struct UnpairedRow {
    std::string station, call, start_utc, band, mode;
};
struct LooseRow {
    std::string lotw_call, logged_call, start_utc, band, mode;
};
struct ReceiveReport {
    uint64_t confirmations = 0, confirmed = 0, already = 0;
    std::vector<std::string> unreadable;
    std::vector<UnpairedRow> unpaired;
    std::vector<LooseRow> loose;
};
json::Value to_value(const ReceiveReport& report);

ReceiveReport receive_from_lotw(store::Store& store, Transport& transport, std::string_view today, bool everything,
                                const store::Progress& progress, store::ProjectionPort& projection);

}  // namespace vantrel::lotw
