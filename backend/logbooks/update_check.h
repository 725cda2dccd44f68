#pragma once
// The check for a newer release: the update state kept in "update-check.json" in the data
// folder (one per data folder, shared by every logbook), the endpoint's answer, and the view
// both requests reply with.
//
// Every read-change-write of the state file runs under one process-wide lock, so a request that
// finishes later never writes back what it read before another request changed the file. The
// check's fetch runs outside that lock; its result is merged into a fresh read.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/program_version.h"
#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::logbooks {

inline constexpr std::string_view kUpdateStateFile = "update-check.json";
inline constexpr std::string_view kUpdateStateTemp = "update-check.json.new";
// Where a state file that does not read as the state is put aside.
inline constexpr std::string_view kUpdateStateDamaged = "update-check.json.damaged";
inline constexpr std::string_view kCurrentVersion = kProgramVersion;
inline constexpr std::string_view kUpdateOs = "linux";
inline constexpr std::string_view kDefaultUpdateEndpoint = "https://vantrel.org/v1/latest";
// Replaces the endpoint (tests point it at a stand-in); it must be an https address.
inline constexpr const char* kUpdateEndpointVariable = "VANTREL_UPDATE_ENDPOINT";
// The largest answer the update check takes.
inline constexpr size_t kUpdateAnswerLimit = 1024 * 1024;

struct UpdateState {
    bool enabled = true;
    std::string checked_on;  // "%Y-%m-%d" of the last taken answer
    bool announced = false;  // an answer was taken at least once
    std::optional<std::string> latest;
    std::optional<std::string> url;
    bool operator==(const UpdateState&) const = default;
};

struct UpdateAnswer {
    std::optional<std::string> version;
    std::optional<std::string> url;
};

struct UpdateView {
    bool enabled = true;
    std::string current{kCurrentVersion};
    std::optional<std::string> latest;
    bool newer = false;
    std::optional<std::string> url;
};

// The written form: one compact line, the five keys always, in declared order.
std::string update_state_text(const UpdateState& state);
// The read form: any key may be left out; an unknown or repeated key is refused with the
// reader's text.
UpdateState parse_update_state(std::string_view text);
// Unknown keys ignored, a repeated key refused; failures carry the context "update answer".
UpdateAnswer parse_update_answer(std::string_view text);

// "update-check.json" of the data folder; when it does not exist, the legacy meta value
// "update_check" of the logbook's store if its database file exists; else the defaults. A
// damaged file fails with "update state" over the reader's error.
UpdateState load_update_state(const DesktopState& state);
// The state the check and its switch start from: as load_update_state, but a file or legacy value
// that does not read as the state gives the defaults (the file put aside as
// "update-check.json.damaged"), so that neither is blocked by it. A file the bounded reader
// refuses (a pipe, a folder, too large) still fails with the reader's words.
UpdateState usable_update_state(const DesktopState& state);
// Writes "update-check.json.new" and renames it over "update-check.json", creating the folder.
void save_update_state(const std::filesystem::path& data_folder, const UpdateState& state);

// The endpoint: VANTREL_UPDATE_ENDPOINT when set, else the product's address.
std::string update_endpoint();
// The endpoint with "?v=0.38.0&os=linux", and "&first=1" until an answer was taken.
std::string update_query_url(const UpdateState& state);
// Whether a check asks the endpoint: forced, or enabled and not yet answered today.
bool update_check_due(const UpdateState& state, std::string_view today, bool now);

// One check over the state: asks the endpoint when due, takes a good answer into the state.
// Without `now` a failure is dropped and the state stays; with it the failure is thrown.
UpdateView check_for_update(UpdateState& state, const HttpFetch& fetch, std::string_view today, bool now);
UpdateView update_view(const UpdateState& state);
json::Value to_value(const UpdateView& view);

// (major, minor, patch) of "0.39.0"; parts after the third are ignored; none for anything else.
std::optional<std::array<uint32_t, 3>> parse_version(std::string_view text);

// The work of the two requests on the data folder's state (the store check is the caller's).
// `today` is the UTC date as "%Y-%m-%d".
UpdateView run_update_check(const DesktopState& state, bool now, std::string_view today);
UpdateView set_update_checks(const DesktopState& state, bool enabled);

// The HTTP fetch the program's logbook states are built with: HTTPS only, 8 s for the whole
// exchange, at most 1 MiB.
HttpFetch default_update_fetch();

}  // namespace vantrel::logbooks
