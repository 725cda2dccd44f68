// Where TQSL is, the station locations it holds, and the contacts that wait for LoTW.
#include <cstdlib>

#include "base/kept_file.h"
#include "json/reader.h"
#include "lotw/lotw.h"
#include "model/text.h"
#include "base/ascii.h"
#include "store/tables.h"

namespace vantrel::lotw {
namespace fs = std::filesystem;
namespace {

// Asks through an error_code, so a missing path or a folder that may not be entered gives false
// instead of an exception. Links are followed, and a directory is not a regular file.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// One pass from left to right: inserted text is not searched again, since the search goes on after
// the match in the input. The searched text must not be empty, because an empty match would never
// move the position forward.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(text.substr(at, hit - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

// A chosen path is binding: when it leads to no program the result is nothing, and the usual
// places are not tried in its stead. A choice of blanks alone counts as no choice.
std::optional<fs::path> find_tqsl(std::string_view chosen_in) {
    const std::string_view chosen = model::trim_unicode_whitespace(chosen_in);
    if (!chosen.empty()) {
        const fs::path path{std::string(chosen)};
        if (is_file(path)) return path;
        // On macOS the choice may be the application bundle, which is a directory; the program
        // itself lies inside it.
        const fs::path bundle = path / "Contents" / "MacOS" / "tqsl";
        if (is_file(bundle)) return bundle;
        return std::nullopt;
    }
    // Debian's trustedqsl first, then a local build.
    for (const char* place : {"/usr/bin/tqsl", "/usr/local/bin/tqsl"})
        if (is_file(place)) return fs::path(place);
    return std::nullopt;
}

// TQSLDIR wins over HOME, and a variable set to an empty string counts as unset. The path is only
// put together here; whether a file is there shows when it is read.
std::optional<fs::path> station_data_path() {
    const char* dir = std::getenv("TQSLDIR");
    if (dir && *dir) return fs::path(dir) / "station_data";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".tqsl" / "station_data";
    return std::nullopt;
}

// Decodes the five named XML entities; a numeric reference such as "&#38;" stays as written.
std::string xml_unescape(std::string_view text) {
    std::string out = replace_all(text, "&lt;", "<");
    out = replace_all(out, "&gt;", ">");
    out = replace_all(out, "&quot;", "\"");
    out = replace_all(out, "&apos;", "'");
    // Last, so that "&amp;lt;" stays "&lt;".
    return replace_all(out, "&amp;", "&");
}

// Searches for tags instead of parsing XML. The text is cut at every "<StationData", which also
// matches a longer tag such as "<StationDataFile>"; that piece has no name in its tag and is
// skipped. So <StationDataFile><StationData name="Home"><CALL>sp1abc</CALL> gives one location,
// Home with SP1ABC.
std::vector<StationLocation> parse_station_data(std::string_view text) {
    static constexpr std::string_view kStart = "<StationData";
    std::vector<StationLocation> out;
    size_t at = text.find(kStart);
    while (at != std::string_view::npos) {
        const size_t next = text.find(kStart, at + kStart.size());
        const std::string_view part = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        // Moved on before the checks below, so that a "continue" goes to the next piece and does
        // not repeat this one.
        at = next;
        const size_t tag_end = part.find('>');
        const std::string_view tag = part.substr(0, tag_end);
        const size_t name_at = tag.find("name=\"");
        if (name_at == std::string_view::npos) continue;
        std::string_view name = tag.substr(name_at + 6);
        if (const size_t quote = name.find('"'); quote != std::string_view::npos) name = name.substr(0, quote);
        if (name.empty()) continue;
        const size_t call_at = part.find("<CALL>");
        if (call_at == std::string_view::npos) continue;
        std::string_view call = part.substr(call_at + 6);
        if (const size_t close = call.find("</CALL>"); close != std::string_view::npos) call = call.substr(0, close);
        // The name keeps its case and spaces, as it is later compared exactly. The callsign is
        // trimmed and upper-cased like the keys of lotw_waiting_contacts, so that the two can be
        // matched.
        out.push_back({xml_unescape(name), ascii_upper(xml_unescape(model::trim_unicode_whitespace(call)))});
    }
    return out;
}

// An unknown path, a refused file and text that is not valid UTF-8 all give an empty list. Only a
// refusal fills the problem text, and the caller may pass null when it does not want it.
std::vector<StationLocation> read_station_locations(std::optional<std::string>* problem) {
    const std::optional<fs::path> path = station_data_path();
    if (!path) return {};
    // TQSL's own file, found where TQSL keeps it: a pipe or a device there must not hold the
    // request (and every one after it), nor fill the memory.
    KeptFile file = read_kept_file(*path, kMaxStationDataBytes);
    if (file.refusal && problem) *problem = std::move(file.refusal);
    if (!file.text || !json::valid_utf8(*file.text)) return {};
    return parse_station_data(*file.text);
}

// Deleted and conflicting contacts are left out, so a contact with competing versions is not sent
// until that is settled. The first variant supplies the contact's data.
WaitingGroups lotw_waiting_contacts(store::Store& store) {
    WaitingGroups groups;
    for (store::QsoView& view : store::load_views(store.connection())) {
        if (view.deleted || view.conflict || view.variants.empty()) continue;
        const store::Variant& first = view.variants.front();
        if (!first.change.carries_qso()) continue;
        const model::Qso& q = first.change.qso;
        // Only Y, in either case, means sent. A missing field or another value, such as N, leaves
        // the contact waiting.
        if (const auto it = q.fields.find("LOTW_QSL_SENT"); it != q.fields.end()) {
            const std::string_view v = model::trim_unicode_whitespace(it->second);
            if (v == "Y" || v == "y") continue;
        }
        eqsl::WaitingContact w{view.id, {}, q};
        // The heads of all variants travel with the contact, because send_to_lotw needs them when
        // it saves the sent mark.
        for (const store::Variant& v : view.variants) w.heads.push_back(v.head);
        groups[ascii_upper(model::trim_unicode_whitespace(q.station_callsign))].push_back(std::move(w));
    }
    return groups;
}

// Proposes a location for each waiting callsign: first the one saved from an earlier sending, if
// TQSL still has it, else the only location with that callsign.
json::Value lotw_sending_state(store::Store& store) {
    using json::Value;
    const Upload upload = get_lotw_upload(store.connection()).value_or(Upload{});
    std::optional<std::string> locations_problem;
    const std::vector<StationLocation> locations = read_station_locations(&locations_problem);
    const WaitingGroups groups = lotw_waiting_contacts(store);
    Value calls = Value::array();
    for (const auto& [call, contacts] : groups) {
        std::optional<std::string> proposal;
        if (const auto it = upload.locations.find(call); it != upload.locations.end()) {
            for (const StationLocation& l : locations)
                if (l.name == it->second) proposal = l.name;
        }
        if (!proposal) {
            const StationLocation* only = nullptr;
            size_t count = 0;
            for (const StationLocation& l : locations)
                if (l.call == call) only = &l, ++count;
            // With two locations for one callsign the count is 2 and the proposal stays null, so
            // the choice is left to the user.
            if (count == 1) proposal = only->name;
        }
        Value row = Value::object();
        row.add("call", Value::string(call));
        row.add("waiting", Value::from_u64(contacts.size()));
        row.add("location", proposal ? Value::string(*proposal) : Value::null());
        calls.push(std::move(row));
    }
    Value list = Value::array();
    for (const StationLocation& l : locations) {
        Value row = Value::object();
        row.add("name", Value::string(l.name));
        row.add("call", Value::string(l.call));
        list.push(std::move(row));
    }
    Value v = Value::object();
    // The path found and the path chosen are reported apart: a choice that leads to no program
    // shows as null beside the text of the choice.
    const std::optional<fs::path> tqsl = find_tqsl(upload.tqsl);
    v.add("tqsl", tqsl ? Value::string(tqsl->string()) : Value::null());
    v.add("chosen", Value::string(upload.tqsl));
    v.add("locations", std::move(list));
    v.add("calls", std::move(calls));
    // Only when the station data file is there but cannot be read: why no location is listed.
    if (locations_problem) v.add("locations_error", Value::string(*locations_problem));
    return v;
}

}  // namespace vantrel::lotw
