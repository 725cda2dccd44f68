// ADIF import and export, and the Cabrillo log of a contest session.
#include "requests/files/file_arms.h"

#include <unicode/uchar.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <unordered_set>

#include "adif/cabrillo.h"
#include "adif/duplicate.h"
#include "adif/reader.h"
#include "adif/record.h"
#include "adif/userdef.h"
#include "adif/writer.h"
#include "cty/country_fields.h"
#include "export/userdefs.h"
#include "requests/common/projection.h"
#include "requests/common/progress.h"
#include "logbooks/store_access.h"
#include "requests/files/file_texts.h"
#include "requests/files/import_mark.h"
#include "requests/common/import_reasons.h"
#include "base/utc_date.h"
#include "log_index/log_news.h"
#include "log_index/row_filter.h"
#include "requests/common/file_replace.h"
#include "log_index/log_index.h"
#include "log_index/log_index_arrivals.h"
#include "log_index/log_index_stamp.h"
#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"
#include "json/writer.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "store/checkpoint.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/settings.h"

namespace vantrel::requests {

using log_index::kActivityIdField;
using log_index::kActivityNameField;
using log_index::live_qso;
using log_index::LogIndex;
using log_index::LogIndexArrivals;
using log_index::LogIndexStamp;
using log_index::read_log_index_stamp;
using log_index::take_in_appended;
using log_index::with_log_index;
namespace {

using json::Value;

constexpr size_t kSampleLimit = 6;
constexpr size_t kSampleBytes = 64 * 1024;

// A failure with a cause, shown whole: the context and its causes joined by ": ".
[[noreturn]] void rethrow_whole(const Error& e) { throw Error(e.chain(), e); }

Error save_file_error(const std::exception& cause, const std::string& path) {
    return Error(bilingual("nie można zapisać pliku ", "cannot save the file ") + path + ": " + cause.what(), cause);
}

void write_output(const std::string& path, std::string_view text) {
    check_path_has_no_nul(path, true);
    try {
        write_file_replacing(path, text);
    } catch (const std::exception& e) {
        throw save_file_error(e, path);
    }
}

// The records an import skips: every one counted by the kind of its reason, the first few kept
// with their numbers, so that a file of a million bad records costs a few counters.
constexpr size_t kSkippedListed = 100;

struct SkippedTally {
    std::vector<adif::SkippedRecord> listed;
    uint64_t total = 0, unowned = 0;
    std::vector<std::pair<std::string_view, uint64_t>> kinds;  // in the order first met

    void add(adif::SkippedRecord&& s) {
        ++total;
        if (s.message == adif::kUnownedMessage) ++unowned;
        const std::string_view kind = import_reason_kind(s.message);
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
        if (it == kinds.end()) kinds.emplace_back(kind, 1);
        else ++it->second;
        if (listed.size() >= kSkippedListed) return;
        // A CALL of megabytes or of control bytes is shown in a line.
        if (s.call) s.call = adif::shown_input(*s.call);
        listed.push_back(std::move(s));
    }
};

Value summary(const std::string& path, uint64_t added, uint64_t duplicates, const SkippedTally& skipped, bool dry_run,
              bool needs_encoding, const Value& samples, uint64_t room, uint64_t shortened = 0) {
    Value v = Value::object();
    v.add("path", Value::string(path));
    v.add("unowned", Value::from_u64(skipped.unowned));
    v.add("added", Value::from_u64(added));
    v.add("duplicates", Value::from_u64(duplicates));
    Value list = Value::array();
    for (const adif::SkippedRecord& s : skipped.listed) {
        Value item = Value::object();
        item.add("record", Value::from_u64(s.record));
        item.add("call", s.call ? Value::string(*s.call) : Value::null());
        item.add("reason", Value::string(import_reason_text(s.message)));
        list.push(std::move(item));
    }
    v.add("skipped", std::move(list));
    v.add("dry_run", Value::from_bool(dry_run));
    if (needs_encoding) v.add("needs_encoding", Value::from_bool(true));
    if (samples.is_array() && !samples.items.empty()) v.add("samples", samples);
    v.add("room", Value::from_u64(room));
    // Only when some value was cut, so that a summary of a file without one stays as it was.
    if (shortened > 0) v.add("shortened", Value::from_u64(shortened));
    // Every skipped record counted, `skipped` holding the first of them; likewise only when
    // there are any.
    if (skipped.total > 0) {
        v.add("skipped_count", Value::from_u64(skipped.total));
        Value reasons = Value::array();
        for (const auto& [kind, count] : skipped.kinds) {
            Value item = Value::object();
            item.add("kind", Value::string(std::string(kind)));
            item.add("reason", Value::string(import_reason_label(kind)));
            item.add("count", Value::from_u64(count));
            reasons.push(std::move(item));
        }
        v.add("reasons", std::move(reasons));
    }
    return v;
}

// A file's declarations join those of earlier imports, so that an export can declare the
// fields it carries; the contacts themselves keep only the values. Called inside the import's
// write transaction: read, merged and written in one turn, so that a writer in between cannot
// lose them, and kept exactly when the import's contacts are.
void remember_userdefs(store::Connection& connection, const std::vector<adif::UserDefinedField>& found) {
    if (found.empty()) return;
    const std::vector<adif::UserDefinedField> known = exporting::stored_userdefs(connection);
    const std::vector<adif::UserDefinedField> merged = adif::merge_userdefs(known, found);
    if (merged != known)
        store::put_meta(connection, store::meta_keys::adif_userdefs, std::string_view(adif::write_userdefs(merged)));
}

}  // namespace

namespace {

// The contacts of an import read again go to the log this many at a time, all in the one
// transaction.
constexpr size_t kImportBatch = 16384;
// The page cache an import's transaction is given: enough for the pages of the log's indexes that
// its contacts change (some 480 bytes each for the indexes of random keys, so every page stays in
// use until the commit; spilled, each would be read back through the write-ahead log, and the
// import would slow down as it grows). The tables' own pages and the indexes of ordered keys are
// written once, in order, and may spill. The cache is the largest part of a large import's memory.
size_t import_cache_contacts(uint64_t added) { return static_cast<size_t>(std::min<uint64_t>(added, 2'000'000) / 2); }
// Up to this many new contacts the log index takes them in from what the projection wrote, held
// until the commit (some 1.5 KB each, and never past LogIndexArrivals::kHeldBytes); a larger
// import would hold too many, so the index reads them back instead, which takes about as long
// as writing them.
constexpr uint64_t kImportArrivalsContacts = 32768;

// About the bytes a contact takes in memory, its texts and their containers.
size_t contact_bytes(const model::Qso& q) {
    size_t bytes = sizeof(model::Qso) + sizeof(uint32_t);
    // A short text lives inside its string; a longer one on the heap.
    const auto text = [&](const std::string& t) {
        if (t.size() >= sizeof(std::string) / 2) bytes += t.capacity() + 1;
    };
    for (const std::string* t : {&q.station_callsign, &q.call, &q.operator_, &q.start_utc, &q.band, &q.mode, &q.submode,
                                 &q.rst_sent, &q.rst_rcvd, &q.gridsquare, &q.my_gridsquare, &q.comment})
        text(*t);
    if (q.end_utc) text(*q.end_utc);
    bytes += q.references.capacity() * sizeof(model::Reference);
    for (const model::Reference& r : q.references) {
        text(r.program);
        text(r.code);
    }
    // A tree node holds its two strings and four words of links and colour.
    for (const auto& [name, value] : q.fields) {
        bytes += 2 * sizeof(std::string) + 4 * sizeof(void*);
        text(name);
        text(value);
    }
    return bytes;
}

// What a first reading of the file finds, before the log is looked at: per record whether it
// became a contact that is the first of its key in the file, and whether a value of it was cut;
// and, for an import of a file whose contacts fit in the bytes it may hold, those contacts.
struct ImportScan {
    uint64_t records = 0;
    std::vector<bool> kept, cut;
    adif::DuplicateKeys keys;  // of the contacts, with the record that brought each first
    SkippedTally skipped;
    Value samples = Value::array();
    uint64_t duplicates = 0;                       // records whose key an earlier record of the file had
    std::vector<adif::UserDefinedField> declared;  // the header's USERDEF declarations
    // The contacts of the records kept while reading, with the place of each, in file order;
    // without them (`holding` false) the second reading builds them again a batch at a time.
    bool holding = false;
    std::vector<model::Qso> held;
    std::vector<uint32_t> held_places;
};

ImportScan scan_import(const ReadableFile& file, const ImportAdifRequest& request, size_t held_bytes) {
    ImportScan scan;
    scan.holding = !request.dry_run;
    size_t held = 0;
    adif::AdifFileReader reader(file, request.encoding);
    adif::AdifRecord record;
    adif::SkippedRecord skipped;
    while (reader.next(record)) {
        const uint64_t place = scan.records++;
        bool cut = false;
        std::optional<model::Qso> q = adif::convert_adif_record(record, place + 1, request.station_callsign, false, skipped, cut);
        scan.kept.push_back(false);
        scan.cut.push_back(cut);
        if (!q) {
            scan.skipped.add(std::move(skipped));
            continue;
        }
        if (!request.encoding.empty() && scan.samples.items.size() < kSampleLimit) {
            // A sample shows a few of the contact's texts: one that carries a hundred long extra
            // fields is left out, so that six of them never make the reply large.
            Value sample = model::to_value(*q);
            if (json::compact(sample).size() <= kSampleBytes) scan.samples.push(std::move(sample));
        }
        if (place > adif::DuplicateKeys::kMaxPlace)
            throw Error(bilingual("plik ma za dużo rekordów, by go zaimportować", "the file has too many records to import"));
        if (scan.keys.insert(adif::duplicate_key(*q), static_cast<uint32_t>(place))) {
            ++scan.duplicates;
            continue;
        }
        scan.kept.back() = true;
        if (!scan.holding) continue;
        held += contact_bytes(*q);
        if (held <= held_bytes) {
            scan.held.push_back(std::move(*q));
            scan.held_places.push_back(static_cast<uint32_t>(place));
        } else {
            scan.holding = false;
            std::vector<model::Qso>().swap(scan.held);
            std::vector<uint32_t>().swap(scan.held_places);
        }
    }
    scan.declared = adif::header_userdefs(reader.header_text());
    return scan;
}

void release_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// A file whose new contacts the log has no room for, told alike by the dry run and the import
// (before anything is signed).
Error log_full(uint64_t added, uint64_t room) {
    const std::string n = std::to_string(added), m = std::to_string(room);
    return Error(bilingual("dziennik nie pomieści tylu zdarzeń: plik wnosi " + n +
                               " nowych kontaktów, a w dzienniku jest miejsce na " + m + "; nic nie zaimportowano",
                           "the log cannot hold that many events: the file brings " + n +
                               " new contacts and the log has room for " + m + " more; nothing was imported"));
}

Error file_changed(const std::string& path) {
    return Error(bilingual("plik " + path + " zmienił się w trakcie importu; nic nie zaimportowano, spróbuj ponownie",
                           "the file " + path + " changed while it was being imported; nothing was imported, try again"));
}

// The contacts of the kept records, those the first reading held or else each read again as the
// first reading made it, appended a batch at a time inside one write transaction, so that the
// log gets all of them or none, and the file's declarations with them. The progress reads as
// one append of all of them.
void append_import(logbooks::DesktopState& state, store::Store& store, const ReadableFile& file, const ImportAdifRequest& request,
                   ImportScan& scan, uint64_t added, const std::optional<store::Preset>& preset) {
    // The log index takes the new contacts in from what the projection writes, worked out as
    // it writes them; the states of the log the transaction began and ended in tell the index
    // whether nothing else moved between them.
    const projection::LocalAuthor author = projection::load_local_author(store);
    store::Connection& connection = store.connection();
    const projection::BatchPageCache cache(connection, import_cache_contacts(added));
    const bool arriving = added <= kImportArrivalsContacts;
    LogIndexArrivals arrivals;
    const store::ViewsWritten written = [&](std::vector<store::WrittenView>& slice) { arrivals.add(slice); };
    const store::Progress progress = progress_callback(state);
    uint64_t appended = 0;
    // A batch's signing counts on from the batches before it; its checking and saving are told
    // once, when the last batch is in.
    const store::Progress batch_progress = [&](uint8_t stage, uint64_t done, uint64_t) {
        if (stage == static_cast<uint8_t>(store::ProgressStage::sign))
            store::report(progress, store::ProgressStage::sign, appended + done, added);
    };
    // The batches alike in size: a small last one would be signed before any of it is saved, where
    // a large one is saved while the rest of it is signed.
    const uint64_t batches = (added + kImportBatch - 1) / kImportBatch;
    const size_t batch_size = static_cast<size_t>((added + batches - 1) / batches);
    std::vector<model::Qso> batch;
    const auto flush = [&] {
        const size_t n = batch.size();
        projection::append_events_in_transaction(store, author, std::move(batch), batch_progress, projection_port(),
                                                 arriving ? &written : nullptr);
        appended += n;
        batch = {};
        // What a batch freed goes back to the system: the next batch's pieces, made on other
        // threads, would not fill the holes, and the heap would grow with every batch.
        release_free_memory();
    };

    // Told at the next start should a close or a kill cut the import short.
    const ImportMark mark(state.folder, request.path, added);
    store::Transaction tx(connection, store::Transaction::Begin::Immediate);
    // Another writer may have filled the log since the room was counted: told before signing.
    if (const uint64_t room = projection::count_events(store); added > room) throw log_full(added, room);
    const LogIndexStamp before = read_log_index_stamp(connection);
    const auto complete = [&](model::Qso& q) {
        // Entity, continent and zones from the callsign where the file gave none.
        cty::fill_country_fields(q);
        if (preset) {
            q.fields[std::string(kActivityIdField)] = preset->id.str();
            q.fields[std::string(kActivityNameField)] = preset->name;
        }
    };
    const auto add = [&](model::Qso& q) {
        complete(q);
        if (batch.empty()) batch.reserve(static_cast<size_t>(std::min<uint64_t>(batch_size, added - appended)));
        batch.push_back(std::move(q));
        if (batch.size() == batch_size) flush();
    };
    if (scan.holding) {
        // Those the log holds already left out, the held contacts go as one batch, in place: they
        // are all in memory already, and one batch is signed and saved without starting again.
        size_t kept = 0;
        for (size_t i = 0; i < scan.held.size(); ++i) {
            if (!scan.kept[scan.held_places[i]]) continue;
            if (kept != i) scan.held[kept] = std::move(scan.held[i]);
            complete(scan.held[kept++]);
        }
        scan.held.resize(kept);
        std::vector<uint32_t>().swap(scan.held_places);
        batch = std::move(scan.held);
        flush();
    } else {
        adif::AdifFileReader reader(file, request.encoding);
        adif::AdifRecord record;
        adif::SkippedRecord skipped;
        uint64_t place = 0;
        for (; reader.next(record); ++place) {
            if (place >= scan.records) throw file_changed(request.path);
            if (!scan.kept[place]) continue;
            bool cut = false;
            std::optional<model::Qso> q =
                adif::convert_adif_record(record, place + 1, request.station_callsign, false, skipped, cut);
            // The same contact as the first reading found, or the file is not the one it read.
            if (!q || scan.keys.find(adif::duplicate_key(*q)) != place) throw file_changed(request.path);
            add(*q);
        }
        if (place != scan.records) throw file_changed(request.path);
    }
    if (!batch.empty()) flush();
    if (appended != added) throw file_changed(request.path);
    store::report(progress, store::ProgressStage::verify, added, added);
    store::report(progress, store::ProgressStage::save, added, added);
    const LogIndexStamp after = read_log_index_stamp(connection);
    remember_userdefs(connection, scan.declared);
    mark.record(connection);
    // The commit and the index's catch-up still take seconds at a few hundred thousand
    // contacts: each is told as it starts and as it ends, so the bar is full only when the
    // import is.
    store::report(progress, store::ProgressStage::commit, 0, added);
    tx.commit();
    // The write-ahead log holds the whole import until a checkpoint empties it.
    store::try_checkpoint_wal(connection);
    store::report(progress, store::ProgressStage::commit, added, added);
    store::report(progress, store::ProgressStage::follow, 0, added);
    if (arriving) take_in_appended(state, before, after, std::move(arrivals));
}

}  // namespace

Value import_adif_arm(logbooks::DesktopState& state, const ImportAdifRequest& request) {
    return import_adif_holding(state, request, kHeldContactBytes);
}

Value import_adif_holding(logbooks::DesktopState& state, const ImportAdifRequest& request, size_t held_bytes) {
    // A file read twice is read from one open: one that grows meanwhile is read as it was.
    std::optional<ReadableFile> file;
    ImportScan scan;
    try {
        file.emplace(request.path);
        scan = scan_import(*file, request, held_bytes);
    } catch (const adif::NeedsEncoding& e) {
        if (!request.dry_run)
            throw Error(bilingual(e.path() + " nie jest tekstem UTF-8; zapewne zapisano go w kodowaniu narodowym, np. "
                                             "Windows-1250, a zgadywanie którym po cichu zmieniłoby znaki i notatki. "
                                             "Wyeksportuj go ponownie w UTF-8 albo podaj jego kodowanie.",
                                  e.what()),
                        e);
        return summary(request.path, 0, 0, {}, true, true, Value::array(), 0);
    } catch (const NotRegularFile& e) {
        throw Error(not_regular_file_text(e.path(), e.kind()), e);
    } catch (const UnreadableFile& e) {
        // The system's reason in the interface's language: a dangling link, no permission, …
        throw Error(bilingual("nie można odczytać ", "cannot read ") + e.path() + ": " + system_failure_text(e.code()), e);
    } catch (const adif::AdifSyntaxError& e) {
        throw Error(adif_syntax_text(e), e);
    } catch (const Error& e) {
        if (e.cause()) rethrow_whole(e);
        throw;
    }

    store::Store store = logbooks::open_logbook_store(state);
    // The live contacts and, since a contact in the trash is still the log's (importing it again
    // would bring back a copy), the trash's contents: a record of one of their keys is a duplicate.
    uint64_t duplicates = scan.duplicates;
    {
        const std::vector<std::string> known =
            with_log_index(state, store, [](const LogIndex& index, store::Connection&) { return index.import_keys(); });
        for (const std::string& key : known) {
            const std::optional<uint32_t> place = scan.keys.find(key);
            if (place && scan.kept[*place]) {
                scan.kept[*place] = false;
                ++duplicates;
            }
        }
    }

    const uint64_t room = projection::count_events(store);
    uint64_t added = 0, shortened = 0;
    for (uint64_t i = 0; i < scan.records; ++i) {
        if (!scan.kept[i]) continue;
        ++added;
        if (scan.cut[i]) ++shortened;
    }

    std::optional<store::Preset> preset;
    if (request.activity) {
        for (store::Preset& p : store::load_presets(store))
            if (p.id == *request.activity) preset = std::move(p);
        if (!preset) throw Error(bilingual("nie ma takiego profilu pracy", "there is no such work profile"));
    }

    if (added > room) throw log_full(added, room);
    if (!request.dry_run && added > 0) {
        append_import(state, store, *file, request, scan, added, preset);
        // The transaction's page cache is given back before the log index reads the new contacts.
        release_free_memory();
        // Taken in here rather than after the reply's work, so that the progress can say when
        // it is done (the request's own catch-up then finds nothing new).
        log_index::follow_log_changes(state);
        store::report(progress_callback(state), store::ProgressStage::follow, added, added);
    } else if (!request.dry_run && !scan.declared.empty()) {
        // A file whose contacts the log holds already still declares its fields.
        store::in_transaction(store.connection(), store::Transaction::Begin::Immediate,
                              [&](store::Connection& connection) { remember_userdefs(connection, scan.declared); });
    }
    return summary(request.path, added, duplicates, scan.skipped, request.dry_run, false, scan.samples, room, shortened);
}

Value export_adif_arm(logbooks::DesktopState& state, const ExportAdifRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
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
    const std::string text = adif::write_adif(chosen, adif::adif_timestamp_now(), exporting::stored_userdefs(store.connection()));
    write_output(request.path, text);
    return summary(request.path, chosen.size(), 0, {}, false, false, Value::array(), 0);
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
    store::Store store = logbooks::open_logbook_store(state);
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
    store::Store store = logbooks::open_logbook_store(state);
    const auto contacts = contest_contacts(state, store);
    Value list = Value::array();
    for (const adif::ContestSession& s : adif::contest_sessions(qsos_of(contacts))) list.push(adif::to_value(s));
    return list;
}

Value cabrillo_arm(logbooks::DesktopState& state, const CabrilloRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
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
