/*
 * Keeps the state of update checks in a JSON file, asks an HTTP endpoint for the latest version
 * and reports whether it is newer than the running one. A check loads the state, decides whether
 * it is due, fetches and parses the answer, copies it into the state, saves, and returns a view.
 * The check and the on/off switch change the file under one mutex, which the check gives up while
 * it waits for the endpoint; it then reads the file again. The plain load, the save and the check
 * on a state in memory take no lock themselves.
 */
#include "logbooks/update_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "http/fetch.h"
#include "json/decode.h"
#include "base/error.h"
#include "base/file_read.h"
#include "base/kept_file.h"
#include "base/language.h"
#include "json/reader.h"
#include "base/time.h"
#include "json/writer.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "model/text.h"
#include "store/meta.h"
#include "base/file_write.h"

namespace vantrel::logbooks {

namespace fs = std::filesystem;

namespace {

constexpr json::Presence A = json::Presence::Absent;

// A key missing from the text leaves the member at its default, while an unknown key is refused.
// The order of the fields is the order in which they are written.
const json::Record<UpdateState>& state_record() {
    static const json::Record<UpdateState> rec{
        "State",
        {
            json::field("enabled", &UpdateState::enabled, json::rule::boolean(), A, A),
            json::field("checked_on", &UpdateState::checked_on, json::rule::text(), A, A),
            json::field("announced", &UpdateState::announced, json::rule::boolean(), A, A),
            json::field("latest", &UpdateState::latest, json::rule::optional(json::rule::text()), A, A),
            json::field("url", &UpdateState::url, json::rule::optional(json::rule::text()), A, A),
        },
    };
    return rec;
}

const json::Record<UpdateAnswer>& answer_record() {
    static const json::Record<UpdateAnswer> rec = [] {
        json::Record<UpdateAnswer> r{
            "Answer",
            {
                json::field("version", &UpdateAnswer::version, json::rule::optional(json::rule::text()), A, A),
                json::field("url", &UpdateAnswer::url, json::rule::optional(json::rule::text()), A, A),
            },
        };
        // Lets the service add keys without breaking this reader; the state file has no such
        // allowance.
        r.skip_unknown = true;
        return r;
    }();
    return rec;
}

// The one lock of every read-change-write of "update-check.json" in this process.
std::mutex& state_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

[[noreturn]] void fail_errno(int code) { throw Error(std::generic_category().message(code)); }

json::Value optional_value(const std::optional<std::string>& text) {
    return text ? json::Value::string(*text) : json::Value::null();
}

// Reads one decimal part, where one leading plus and leading zeros are allowed: "+1" gives 1 and
// "037" gives 37. The result is written only on success.
bool parse_part(std::string_view part, uint32_t& out) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return false;
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so value never goes beyond ten times UINT32_MAX plus 9 and the
        // 64-bit sum cannot overflow, however long the text. 4294967296 is refused at its last
        // digit.
        if (value > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// Called only with a parsed answer, so a failed request does not count as today's check. An answer
// without a version clears the stored one.
void take_answer(UpdateState& state, const UpdateAnswer& answer, std::string_view today) {
    state.checked_on = std::string(today);
    state.announced = true;
    state.latest = answer.version;
    state.url = answer.url;
}

UpdateAnswer fetch_answer(const HttpFetch& fetch, const std::string& url) {
    if (!fetch) throw Error("the HTTP client is not available");
    std::string body;
    try {
        body = fetch(url);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        // Callers drop or pass on failures by catching Error, so another exception type would
        // escape from an automatic check.
        throw Error(e.what());
    }
    return parse_update_answer(body);
}

}  // namespace

std::string update_state_text(const UpdateState& state) { return json::compact(json::write_record(state_record(), state)); }

UpdateState parse_update_state(std::string_view text) {
    try {
        return json::parse_record_text(text, state_record());
    } catch (const Error& e) {
        throw Error("update state", e);
    }
}

UpdateAnswer parse_update_answer(std::string_view text) {
    try {
        return json::parse_record_text(text, answer_record());
    } catch (const Error& e) {
        throw Error("update answer", e);
    }
}

namespace {

// The state file's text (none when there is no file), or the bounded reader's refusal.
std::optional<std::string> update_state_file(const DesktopState& state) {
    // A few dates and a version: anything larger is not this file.
    KeptFile kept = read_kept_file(state.data_folder / kUpdateStateFile, 64 * 1024);
    if (kept.refusal) throw Error(*kept.refusal);
    return std::move(kept.text);
}

UpdateState parse_update_file(const std::string& text) {
    if (!json::valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return parse_update_state(text);
}

// Earlier versions kept the state in the logbook's own meta table.
std::optional<std::string> legacy_update_state(const DesktopState& state) {
    // A folder without a database simply has no legacy value; opening the store would throw
    // instead.
    if (!regular_file_exists(state.folder / kStoreFile)) return std::nullopt;
    store::Store store = open_logbook_store(state);
    return store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::update_check);
}

}  // namespace

// The strict load: text that does not parse throws, whether it came from the file or from the
// database. The legacy value is looked at only when there is no file.
UpdateState load_update_state(const DesktopState& state) {
    if (const std::optional<std::string> text = update_state_file(state)) return parse_update_file(*text);
    const std::optional<std::string> legacy = legacy_update_state(state);
    return legacy ? parse_update_state(*legacy) : UpdateState{};
}

// The load for callers that go on to save: text that does not parse gives the defaults. A refusal
// by the bounded reader or a failure to open the database still throws, as both calls stand
// outside the try blocks.
UpdateState usable_update_state(const DesktopState& state) {
    if (const std::optional<std::string> text = update_state_file(state)) {
        try {
            return parse_update_file(*text);
        } catch (const Error&) {
            // Its dates and version are worth nothing unread; the text is kept aside all the same.
            std::error_code ec;
            fs::rename(state.data_folder / kUpdateStateFile, state.data_folder / kUpdateStateDamaged, ec);
            if (ec)
                throw Error(bilingual("nie można odłożyć uszkodzonego pliku stanu aktualizacji: ",
                                      "the damaged update state file cannot be put aside: ") +
                            system_failure_text(ec.value()));
            return UpdateState{};
        }
    }
    const std::optional<std::string> legacy = legacy_update_state(state);
    if (!legacy) return UpdateState{};
    try {
        return parse_update_state(*legacy);
    } catch (const Error&) {
        // The file written next takes its place; the legacy value is read no more.
        return UpdateState{};
    }
}

void save_update_state(const fs::path& data_folder, const UpdateState& state) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec) throw Error(ec.message());
    const std::string text = update_state_text(state);
    // Each save uses the same temporary name, so two at once would collide; the callers here hold
    // the mutex across it. The result is an errno value, with zero for success.
    if (const int code = replace_file_whole(data_folder / kUpdateStateFile, data_folder / kUpdateStateTemp, text, 0644);
        code != 0)
        fail_errno(code);
}

std::string update_endpoint() {
    const char* endpoint = std::getenv(kUpdateEndpointVariable);
    // A variable set to the empty string counts as not set.
    if (endpoint && *endpoint) return endpoint;
    return std::string(kDefaultUpdateEndpoint);
}

std::string update_query_url(const UpdateState& state) {
    std::string url = update_endpoint() + "?v=" + std::string(kCurrentVersion) + "&os=" + std::string(kUpdateOs);
    // Sent until an answer has been taken, so it is repeated after a first request that failed.
    if (!state.announced) url += "&first=1";
    return url;
}

// The day is compared for equality only, so a stored day later than today also makes the check
// due. With now set, neither the switch nor the day matters.
bool update_check_due(const UpdateState& state, std::string_view today, bool now) {
    return now || (state.enabled && state.checked_on != today);
}

UpdateView check_for_update(UpdateState& state, const HttpFetch& fetch, std::string_view today, bool now) {
    if (update_check_due(state, today, now)) {
        try {
            // Fetching and parsing are complete before take_answer changes anything, so a throw
            // leaves the state as it was.
            take_answer(state, fetch_answer(fetch, update_query_url(state)), today);
        } catch (const Error&) {
            if (now) throw;
        }
    }
    return update_view(state);
}

std::optional<std::array<uint32_t, 3>> parse_version(std::string_view text) {
    std::string_view rest = model::trim_unicode_whitespace(text);
    std::array<uint32_t, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.');
        if (dot == std::string_view::npos && i < 2) return std::nullopt;
        const std::string_view part = rest.substr(0, dot);
        if (!parse_part(part, out[i])) return std::nullopt;
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return out;
}

UpdateView update_view(const UpdateState& state) {
    UpdateView view;
    view.enabled = state.enabled;
    view.latest = state.latest;
    view.url = state.url;
    if (state.latest) {
        const auto latest = parse_version(*state.latest);
        const auto current = parse_version(kCurrentVersion);
        // Arrays compare from the left, so 1.0.0 is later than 0.38.0. If either text is not a
        // version, newer is false.
        view.newer = latest && current && *latest > *current;
    }
    return view;
}

json::Value to_value(const UpdateView& view) {
    json::Value v = json::Value::object();
    v.add("current", json::Value::string(view.current));
    v.add("enabled", json::Value::from_bool(view.enabled));
    v.add("latest", optional_value(view.latest));
    v.add("newer", json::Value::from_bool(view.newer));
    v.add("url", optional_value(view.url));
    return v;
}

UpdateView run_update_check(const DesktopState& state, bool now, std::string_view today) {
    std::unique_lock lock(state_file_mutex());
    UpdateState read = usable_update_state(state);
    if (!update_check_due(read, today, now)) {
        // Saved although nothing was asked, which moves a legacy state, or the defaults, into the
        // file.
        save_update_state(state.data_folder, read);
        return update_view(read);
    }
    const std::string url = update_query_url(read);
    // The endpoint may take its whole time bound: the file is not held meanwhile.
    lock.unlock();
    std::optional<UpdateAnswer> answer;
    try {
        answer = fetch_answer(state.fetch, url);
    } catch (const Error&) {
        // Leaves with the mutex released and nothing saved. An automatic check goes on without an
        // answer and saves the state with its old day, so the next run asks again.
        if (now) throw;
    }
    lock.lock();
    // What other requests changed while the endpoint was asked stays; only the answer's four
    // fields are taken.
    UpdateState fresh = usable_update_state(state);
    if (answer) take_answer(fresh, *answer, today);
    save_update_state(state.data_folder, fresh);
    return update_view(fresh);
}

// Does not wait for the endpoint, since a running check holds no lock while it asks. That check
// reads the file again before saving, so the value stored here survives it.
UpdateView set_update_checks(const DesktopState& state, bool enabled) {
    std::lock_guard lock(state_file_mutex());
    UpdateState read = usable_update_state(state);
    read.enabled = enabled;
    save_update_state(state.data_folder, read);
    return update_view(read);
}

HttpFetch default_update_fetch() {
    return [](const std::string& url) {
        http::FetchOptions options;
        options.time_limit = std::chrono::seconds(8);
        options.max_body = kUpdateAnswerLimit;
        return http::fetch_url_text(url, options);
    };
}

}  // namespace vantrel::logbooks
