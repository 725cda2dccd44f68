// ADIF import and export, and the Cabrillo log of a contest session.
#include "requests/files/file_arms.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

#include "adif/cabrillo.h"
#include "adif/duplicate.h"
#include "adif/reader.h"
#include "adif/record.h"
#include "adif/userdef.h"
#include "adif/writer.h"
#include "cty/country_fields.h"
#include "requests/dispatch.h"
#include "requests/log/log_arms.h"
#include "requests/log/index/log_news.h"
#include "requests/log/row_filter.h"
#include "requests/shell/shell_commands.h"
#include "requests/log/index/log_index.h"
#include "json/error.h"
#include "json/language.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/settings.h"

namespace vantrel::requests {
namespace {

using json::Value;

constexpr size_t kSampleLimit = 6;

// A failure with a cause, shown whole: the context and its causes joined by ": ".
[[noreturn]] void rethrow_whole(const Error& e) { throw Error(e.chain(), e); }

Error save_file_error(const std::exception& cause, const std::string& path) {
    return Error(bilingual("nie można zapisać pliku ", "cannot save the file ") + path + ": " + cause.what(), cause);
}

void write_output(const std::string& path, std::string_view text) {
    try {
        write_file_replacing(path, text);
    } catch (const std::exception& e) {
        throw save_file_error(e, path);
    }
}

Value summary(const std::string& path, uint64_t unowned, uint64_t added, uint64_t duplicates,
              const std::vector<adif::SkippedRecord>& skipped, bool dry_run, bool needs_encoding, const Value& samples,
              uint64_t room, uint64_t shortened = 0) {
    Value v = Value::object();
    v.add("path", Value::string(path));
    v.add("unowned", Value::from_u64(unowned));
    v.add("added", Value::from_u64(added));
    v.add("duplicates", Value::from_u64(duplicates));
    Value list = Value::array();
    for (const adif::SkippedRecord& s : skipped) {
        Value item = Value::object();
        item.add("record", Value::from_u64(s.record));
        item.add("call", s.call ? Value::string(*s.call) : Value::null());
        item.add("reason", Value::string(s.message));
        list.push(std::move(item));
    }
    v.add("skipped", std::move(list));
    v.add("dry_run", Value::from_bool(dry_run));
    if (needs_encoding) v.add("needs_encoding", Value::from_bool(true));
    if (samples.is_array() && !samples.items.empty()) v.add("samples", samples);
    v.add("room", Value::from_u64(room));
    // Only when some value was cut, so that a summary of a file without one stays as it was.
    if (shortened > 0) v.add("shortened", Value::from_u64(shortened));
    return v;
}

std::vector<adif::UserDefinedField> stored_userdefs(store::Store& store) {
    const std::optional<std::string> text =
        store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::adif_userdefs);
    return text ? adif::parse_userdefs(*text) : std::vector<adif::UserDefinedField>{};
}

// A file's declarations join those of earlier imports, so that an export can declare the
// fields it carries; the contacts themselves keep only the values.
void remember_userdefs(store::Store& store, const std::vector<adif::UserDefinedField>& found) {
    if (found.empty()) return;
    store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
    const std::vector<adif::UserDefinedField> known = stored_userdefs(store);
    const std::vector<adif::UserDefinedField> merged = adif::merge_userdefs(known, found);
    if (merged != known)
        store::put_meta(store.connection(), store::meta_keys::adif_userdefs, std::string_view(adif::write_userdefs(merged)));
    tx.commit();
}

}  // namespace

Value import_adif_arm(logbooks::DesktopState& state, const ImportAdifRequest& request) {
    std::string text;
    try {
        text = adif::read_adif_file(request.path, request.encoding);
    } catch (const adif::NeedsEncoding&) {
        if (!request.dry_run) throw;
        return summary(request.path, 0, 0, 0, {}, true, true, Value::array(), 0);
    } catch (const Error& e) {
        if (e.cause()) rethrow_whole(e);
        throw;
    }
    adif::AdifRead read = adif::read_adif(text, request.station_callsign);
    const std::vector<adif::UserDefinedField> declared = adif::header_userdefs(text);
    text = std::string();

    Value samples = Value::array();
    if (!request.encoding.empty())
        for (size_t i = 0; i < read.qsos.size() && i < kSampleLimit; ++i) samples.push(model::to_value(read.qsos[i]));

    store::Store store = open_logbook_store(state);
    // The live contacts and, since a contact in the trash is still the log's (importing it again
    // would bring back a copy), the trash's contents.
    std::vector<std::string> known =
        with_log_index(state, store, [](const LogIndex& index, store::Connection&) { return index.import_keys(); });
    std::unordered_set<std::string> keys;
    keys.reserve(known.size() + read.qsos.size());
    for (std::string& key : known) keys.insert(std::move(key));
    known = {};

    uint64_t unowned = 0;
    for (const adif::SkippedRecord& s : read.skipped)
        if (s.message == adif::kUnownedMessage) ++unowned;
    const uint64_t room = projection::count_events(store);

    std::vector<model::Qso> kept;
    kept.reserve(read.qsos.size());
    uint64_t duplicates = 0, shortened = 0;
    size_t next_cut = 0;  // into read.cut, ascending
    for (size_t i = 0; i < read.qsos.size(); ++i) {
        model::Qso& q = read.qsos[i];
        const bool cut = next_cut < read.cut.size() && read.cut[next_cut] == i;
        if (cut) ++next_cut;
        if (!keys.insert(adif::duplicate_key(q)).second) {
            ++duplicates;
            continue;
        }
        if (cut) ++shortened;
        kept.push_back(std::move(q));
    }
    read.qsos.clear();

    // Entity, continent and zones from the callsign where the file gave none.
    for (model::Qso& q : kept) cty::fill_country_fields(q);

    if (request.activity) {
        std::optional<store::Preset> preset;
        for (store::Preset& p : store::load_presets(store))
            if (p.id == *request.activity) preset = std::move(p);
        if (!preset) throw Error(bilingual("nie ma takiego profilu pracy", "there is no such work profile"));
        for (model::Qso& q : kept) {
            q.fields[std::string(kActivityIdField)] = preset->id.str();
            q.fields[std::string(kActivityNameField)] = preset->name;
        }
    }

    const uint64_t added = kept.size();
    if (!request.dry_run && !kept.empty()) {
        // The log index takes the new contacts in from what the projection writes, worked out as
        // it writes them; the states of the log the transaction began and ended in tell the index
        // whether nothing else moved between them.
        const projection::LocalAuthor author = projection::load_local_author(store);
        store::Connection& connection = store.connection();
        const projection::BatchPageCache cache(connection, kept.size());
        LogIndexArrivals arrivals;
        const store::ViewsWritten written = [&](std::vector<store::WrittenView>& slice) { arrivals.add(slice); };
        store::Transaction tx(connection, store::Transaction::Begin::Immediate);
        const LogIndexStamp before = read_log_index_stamp(connection);
        projection::append_events_in_transaction(store, author, std::move(kept), progress_callback(state), projection_port(),
                                                 &written);
        const LogIndexStamp after = read_log_index_stamp(connection);
        tx.commit();
        take_in_appended(state, before, after, std::move(arrivals));
    }
    if (!request.dry_run) remember_userdefs(store, declared);
    return summary(request.path, unowned, added, duplicates, read.skipped, request.dry_run, false, samples, room, shortened);
}

Value export_adif_arm(logbooks::DesktopState& state, const ExportAdifRequest& request) {
    store::Store store = open_logbook_store(state);
    // The chosen live contacts, read from their views alone.
    const std::vector<store::QsoView> views =
        with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
            return index.views_of(connection, request.ids.empty() ? index.filtered_live(connection, request.filter)
                                                                  : index.entries_of(request.ids));
        });
    std::vector<const model::Qso*> chosen;
    for (const store::QsoView& view : views)
        if (const model::Qso* q = live_qso(view)) chosen.push_back(q);
    if (chosen.empty()) throw Error(bilingual("Brak łączności do eksportu.", "No contacts to export."));
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const model::Qso* a, const model::Qso* b) { return a->start_utc < b->start_utc; });
    const std::string text = adif::write_adif(chosen, adif::adif_timestamp_now(), stored_userdefs(store));
    write_output(request.path, text);
    return summary(request.path, 0, chosen.size(), 0, {}, false, false, Value::array(), 0);
}

std::string adif_file_name(std::string_view name, std::string_view date, std::optional<uint64_t> count) {
    std::string stem;
    for (size_t i = 0; i < name.size();) {
        UChar32 c = 0;
        const size_t at = i;
        int32_t offset = static_cast<int32_t>(i);
        U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), offset, static_cast<int32_t>(name.size()), c);
        i = static_cast<size_t>(offset);
        if (c == '-' || (c >= 0 && u_isalnum(c))) stem.append(name.substr(at, i - at));
        else stem += '_';
    }
    const size_t first = stem.find_first_not_of('_');
    stem = first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of('_') - first + 1);
    if (stem.empty()) stem = "vantrel";
    std::string out = stem + "_" + std::string(date);
    if (count) out += "_" + std::to_string(*count) + "-QSO";
    return out + ".adi";
}

Value adif_file_name_arm(logbooks::DesktopState& state, const AdifFileNameRequest& request) {
    store::Store store = open_logbook_store(state);
    return Value::string(adif_file_name(store::get_logbook_name(store), utc_date_today(), request.count));
}

namespace {

// Only the contacts with a contest id take part in sessions: the index gives those, in the
// order the log reads meet them, without reading the rest of the log.
std::vector<std::pair<Uuid, model::Qso>> contest_contacts(logbooks::DesktopState& state, store::Store& store) {
    return with_log_index(
        state, store, [](const LogIndex& index, store::Connection& connection) { return index.contest_contacts(connection); });
}

std::vector<const model::Qso*> qsos_of(const std::vector<std::pair<Uuid, model::Qso>>& contacts) {
    std::vector<const model::Qso*> out;
    for (const auto& [id, q] : contacts) out.push_back(&q);
    return out;
}

}  // namespace

Value contest_sessions_arm(logbooks::DesktopState& state) {
    store::Store store = open_logbook_store(state);
    const auto contacts = contest_contacts(state, store);
    Value list = Value::array();
    for (const adif::ContestSession& s : adif::contest_sessions(qsos_of(contacts))) list.push(adif::to_value(s));
    return list;
}

Value cabrillo_arm(logbooks::DesktopState& state, const CabrilloRequest& request) {
    store::Store store = open_logbook_store(state);
    const auto contacts = contest_contacts(state, store);
    const std::vector<const model::Qso*> selected = adif::select_contest_qsos(qsos_of(contacts), request.contest, request.start);
    if (selected.empty()) throw Error(bilingual("Brak łączności z tych zawodów.", "No contacts from this contest."));
    const std::string text = adif::write_cabrillo(selected, request.contest, request.options);
    uint64_t unanswered = 0;
    for (const model::Qso* q : selected)
        if (adif::received_exchange(*q, request.options).empty()) ++unanswered;
    if (request.path) write_output(*request.path, text);
    Value v = Value::object();
    v.add("count", Value::from_u64(selected.size()));
    v.add("file_name", Value::string(adif::cabrillo_file_name(selected.front()->station_callsign)));
    v.add("path", request.path ? Value::string(*request.path) : Value::null());
    v.add("text", Value::string(text));
    v.add("unanswered", Value::from_u64(unanswered));
    return v;
}

}  // namespace vantrel::requests
