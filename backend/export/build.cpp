/*
 * Turns a selection of contacts and one recipe of a rule package into ADIF texts held in memory,
 * with a manifest that describes them. build_export checks the scope, loads the rules, walks the
 * views by id, sorts copies into groups and writes one text per group. A view ends up as an
 * exclusion, an issue or a source, unless an exception stops the whole build. The filter functions
 * decide what is taken, export_group_key decides which file a copy goes to. The input digest and
 * the ready flag come last because they depend on the collected sources and issues.
 */
#include "export/build.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "adif/writer.h"
#include "crypto/hash.h"
#include "base/error.h"
#include "base/time.h"
#include "json/writer.h"
#include "model/presence.h"
#include "model/validate.h"
#include "rules/confirmation.h"
#include "rules/load.h"
#include "rules/validate.h"

namespace vantrel::exporting {
namespace {

constexpr std::string_view kInternalPrefix = "APP_VANTREL_";
constexpr std::string_view kActivityField = "APP_VANTREL_ACTIVITY_ID";

// For a name shorter than the prefix, substr gives the whole name, which simply compares unequal.
bool internal_field(std::string_view name) { return name.substr(0, kInternalPrefix.size()) == kInternalPrefix; }

bool listed(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool has(const std::vector<rules::GroupBy>& group_by, rules::GroupBy g) {
    return std::find(group_by.begin(), group_by.end(), g) != group_by.end();
}

// Division rounds toward zero, so times before 1970 leave a negative rest. It is moved into the
// day before: -1 second becomes day -1 with second 86399, that is 1969-12-31 23:59:59.
void civil(int64_t seconds, int64_t& y, unsigned& m, unsigned& d, int64_t& second_of_day) {
    int64_t days = seconds / 86400;
    second_of_day = seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        --days;
    }
    civil_from_days(days, y, m, d);
}

// The calendar day of a time as in "2024-05-01", used as a part of the group key.
std::string utc_date(const Timestamp& t) {
    int64_t y, sod;
    unsigned m, d;
    civil(t.seconds, y, m, d, sod);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

// The compact form for the ADIF header, with a space between date and time, as in "20240501
// 070509".
std::string adif_created(const Timestamp& t) {
    int64_t y, sod;
    unsigned m, d;
    civil(t.seconds, y, m, d, sod);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u %02lld%02lld%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60));
    return buf;
}

// The package that holds a selection's filter to the rules of a rule-package filter.
rules::RulePack scope_package(const rules::Filter& filter) {
    // The validator takes whole packages only, so the rest is filled with fixed values and one
    // plain recipe. The filter is the only part that comes from the caller.
    rules::RulePack p;
    p.format = "corbisk/3";
    p.id = "scope";
    p.name = "scope";
    p.version = 1;
    p.role = rules::Role::Participant;
    p.filter = filter;
    p.exports.push_back(rules::ExportRule{"adif", "ADIF", rules::OutputFormat::Adif, {rules::GroupBy::StationCall}, {}});
    return p;
}

// One record in one output file. A contact with several local references yields several entries,
// each with its own trimmed copy but the same id.
struct Entry {
    Uuid id;
    model::Qso copy;
};

// A named empty list, because labels_of returns a reference that has to outlive the call.
const std::vector<std::string> kNoLabels;

}  // namespace

// Hashes the canonical JSON text, so equal values give equal digests. It is used for file names
// and for the input digest.
std::string canonical_digest(const json::Value& v) { return crypto::sha256_hex(json::canonical(v)); }

std::string manifest_time(int64_t seconds, uint32_t nanos) {
    // Nanoseconds of a full second or more are carried over first, so the fraction below stays
    // under one second.
    seconds += nanos / 1000000000;
    nanos %= 1000000000;
    int64_t y, sod;
    unsigned m, d;
    civil(seconds, y, m, d, sod);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60));
    std::string out = buf;
    if (nanos != 0) {
        char frac[16];
        // Writes the shortest of three, six or nine digits that loses nothing: 500000000 gives
        // ".500", 250000 gives ".000250" and 1500 gives ".000001500". A whole second gets no
        // fraction.
        if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03u", nanos / 1000000);
        else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06u", nanos / 1000);
        else std::snprintf(frac, sizeof frac, ".%09u", nanos);
        out += frac;
    }
    return out + "+00:00";
}

std::string manifest_time_now() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    int64_t s = ns / 1000000000;
    int64_t n = ns % 1000000000;
    // A clock before 1970 gives a negative rest. One second is borrowed, since the nanoseconds are
    // passed on as an unsigned number: -1 ns becomes second -1 with 999999999.
    if (n < 0) {
        n += 1000000000;
        --s;
    }
    return manifest_time(s, static_cast<uint32_t>(n));
}

// An empty list or a missing limit lets everything pass, and all limits that are set have to hold.
// The start time is parsed before any check, even if no time limit is set.
bool filter_matches(const rules::Filter& filter, const model::Qso& qso, const std::vector<std::string>& labels) {
    const Timestamp at = parse_rfc3339(qso.start_utc);
    if (!filter.bands.empty() && !listed(filter.bands, qso.band)) return false;
    if (filter.confirmed_only) {
        // Without credit channels the contact's own confirmation fields decide. Otherwise a single
        // listed channel that confirms it is enough, and the labels are consulted too.
        const bool confirmed = filter.credit.empty()
                                   ? rules::confirmed_by_record_fields(qso)
                                   : std::any_of(filter.credit.begin(), filter.credit.end(),
                                                 [&](rules::Channel c) { return rules::is_confirmed_by(c, qso, labels); });
        if (!confirmed) return false;
    }
    if (!filter.modes.empty() && !listed(filter.modes, qso.mode)) return false;
    if (!filter.dxcc.empty()) {
        const std::optional<std::string> entity = rules::adif_field(qso, "DXCC");
        // The entity is compared as decimal text, so 291 matches "291" but not "0291". A contact
        // without an entity fails as soon as the filter names any.
        if (!entity ||
            std::none_of(filter.dxcc.begin(), filter.dxcc.end(), [&](uint16_t n) { return std::to_string(n) == *entity; }))
            return false;
    }
    // The start belongs to the range and the end does not, so ranges that follow each other
    // without a gap share no contact.
    if (filter.start_utc && at < parse_rfc3339(*filter.start_utc)) return false;
    if (filter.end_utc) return at < parse_rfc3339(*filter.end_utc);
    return true;
}

// A list of ids that is present but empty matches nothing, while an empty callsign or activity
// list sets no limit. The callsign is compared exactly, capitals included.
bool selection_matches(const Selection& selection, const Uuid& id, const model::Qso& qso,
                       const std::vector<std::string>& labels) {
    if (selection.qso_ids && std::find(selection.qso_ids->begin(), selection.qso_ids->end(), id) == selection.qso_ids->end())
        return false;
    if (!selection.station_callsign.empty() && selection.station_callsign != qso.station_callsign) return false;
    if (!selection.activity_ids.empty()) {
        const auto it = qso.fields.find(std::string(kActivityField));
        if (it == qso.fields.end() || !listed(selection.activity_ids, it->second)) return false;
    }
    return filter_matches(selection.filter, qso, labels);
}

// The parts follow the order of the recipe's group_by, so the same fields in another order give
// other keys. A missing code or activity becomes an empty part, which keeps the key's length
// constant for a recipe.
std::vector<std::string> export_group_key(const std::vector<rules::GroupBy>& group_by, const model::Qso& qso,
                                          const std::string* code) {
    std::vector<std::string> key;
    for (rules::GroupBy g : group_by) {
        switch (g) {
            case rules::GroupBy::StationCall: key.push_back(qso.station_callsign); break;
            case rules::GroupBy::UtcDate: key.push_back(utc_date(parse_rfc3339(qso.start_utc))); break;
            case rules::GroupBy::LocalReference: key.push_back(code ? *code : std::string()); break;
            case rules::GroupBy::Activity: {
                const auto it = qso.fields.find(std::string(kActivityField));
                key.push_back(it == qso.fields.end() ? std::string() : it->second);
                break;
            }
        }
    }
    return key;
}

PreparedExport build_export(const ExportInput& in) {
    const Selection& sel = in.selection;

    // A. The scope, in order.
    if (sel.station_callsign.size() > 32 || sel.activity_ids.size() > 128) throw Error("invalid export scope");
    for (const std::string& a : sel.activity_ids)
        if (a.size() > 64) throw Error("invalid export scope");
    std::set<Uuid> wanted;
    if (sel.qso_ids) {
        if (sel.qso_ids->size() > kMaxTaken) throw Error("invalid QSO selection");
        // An id listed twice is refused, not merged. The set then serves for the quick lookup in
        // the view loop.
        for (const Uuid& id : *sel.qso_ids)
            if (!wanted.insert(id).second) throw Error("invalid QSO selection");
    }
    rules::validate_rule_pack(scope_package(sel.filter));
    const rules::LoadedRulePack loaded = rules::load_rule_source(in.source);
    const rules::RulePack& pack = loaded.pack;
    const rules::ExportRule* recipe = nullptr;
    // The first recipe with the wanted id is used. The pointer leads into loaded, which therefore
    // has to live until the end of the function.
    for (const rules::ExportRule& r : pack.exports)
        if (r.id == in.recipe) {
            recipe = &r;
            break;
        }
    if (!recipe) throw Error("export recipe not found");
    const Timestamp created = parse_rfc3339(in.created_at);

    PreparedExport out;
    out.userdefs = in.userdefs;
    Manifest& m = out.manifest;
    m.format = std::string(kManifestFormat);
    m.id = Uuid::random_v4();
    m.collection = in.collection;
    // Written anew from the parsed time, so the manifest has one form with "+00:00" however the
    // caller wrote it.
    m.created_at = manifest_time(created.seconds, created.nanos);
    m.engine = std::string(kEngine);
    m.recipe = std::string(in.recipe);
    m.selection = sel;
    m.trust = loaded.trust;
    m.rule_digest = rules::rule_pack_digest(pack);
    m.rule_source_digest = crypto::sha256_hex(rules::write_rule_source_canonical(in.source));
    out.rule = in.source;

    // B. The views by id.
    std::vector<const store::QsoView*> order;
    order.reserve(in.views.size());
    for (const store::QsoView& v : in.views) order.push_back(&v);
    // Going by id makes the sources and issues independent of the order in which the views were
    // passed in. Only pointers are sorted; the views stay where they are.
    std::stable_sort(order.begin(), order.end(), [](const store::QsoView* a, const store::QsoView* b) { return a->id < b->id; });

    const bool by_reference = has(recipe->group_by, rules::GroupBy::LocalReference);
    const bool by_activity = has(recipe->group_by, rules::GroupBy::Activity);
    const std::optional<std::string>& program = pack.reference_program;
    auto labels_of = [&](const Uuid& id) -> const std::vector<std::string>& {
        const auto it = in.labels.find(id);
        return it == in.labels.end() ? kNoLabels : it->second;
    };

    std::set<Uuid> seen;
    // An ordered map, so the files come out in key order and not in the order of the contacts.
    std::map<std::vector<std::string>, std::vector<Entry>> groups;
    size_t expansion_total = 0;
    size_t taken = 0;
    auto take = [&] {
        // The limit counts what the package would hold, not the whole log.
        if (++taken > kMaxTaken) throw Error("export input exceeds 10000 records");
    };

    for (const store::QsoView* view : order) {
        if (view->variants.empty()) throw Error("QSO view has no variants");
        // Each view is noted as seen before the selection is checked. Step C relies on that to
        // tell an id that does not exist from one that was merely left out.
        if (!seen.insert(view->id).second) throw Error("duplicate input entity");
        if (sel.qso_ids && !wanted.count(view->id)) {
            ++m.excluded;
            continue;
        }
        const std::vector<std::string>& labels = labels_of(view->id);
        // It is not settled which variant of a conflict is right, so one variant that passes both
        // filters is enough to report the contact as an issue. It is not exported. If none passes,
        // the conflict has no bearing on this export.
        if (view->conflict) {
            bool passes = false;
            for (const store::Variant& v : view->variants) {
                if (!v.change.carries_qso()) continue;
                if (selection_matches(sel, view->id, v.change.qso, labels) && filter_matches(pack.filter, v.change.qso, labels)) {
                    passes = true;
                    break;
                }
            }
            if (passes) {
                take();
                m.issues.push_back({view->id, "", "unresolved conflict"});
            } else {
                ++m.excluded;
            }
            continue;
        }
        // A deleted contact is an issue only when it was asked for by id; in a selection by filter
        // it just counts as excluded.
        if (view->deleted || !view->variants.front().change.carries_qso()) {
            if (!sel.qso_ids) {
                ++m.excluded;
            } else {
                take();
                m.issues.push_back({view->id, "", "selected QSO was deleted"});
            }
            continue;
        }
        const model::Qso& qso = view->variants.front().change.qso;
        // Runs before the filters, so contacts that they would leave out are checked as well.
        model::validate_qso(qso);
        if (!selection_matches(sel, view->id, qso, labels) || !filter_matches(pack.filter, qso, labels)) {
            ++m.excluded;
            continue;
        }

        // A set, so a reference listed twice still gives one copy, and the copies come in the
        // order of the codes.
        std::set<std::string> codes;
        if (program)
            for (const model::Reference& r : qso.references)
                if (r.side == model::Side::Local && r.program == *program) codes.insert(r.code);
        std::vector<std::string> missing;
        for (const std::string& name : recipe->required_fields)
            if (model::adif_field_missing(qso, name)) missing.push_back(name);
        // Grouping needs these values even if the recipe does not list them as required. A pack
        // without a reference program has no codes, so here each contact would be reported.
        if (by_reference && codes.empty()) missing.push_back("local_reference");
        if (by_activity && !qso.fields.count(std::string(kActivityField))) missing.push_back("activity");
        // Counted before the check for missing fields, so contacts that end as issues use up the
        // limit too.
        take();
        if (!missing.empty()) {
            std::string reason = "missing: ";
            for (size_t i = 0; i < missing.size(); ++i) reason += (i ? ", " : "") + missing[i];
            m.issues.push_back({view->id, qso.call, std::move(reason)});
            continue;
        }

        SourceRecord source;
        source.id = view->id;
        for (const store::Variant& v : view->variants) source.heads.push_back(v.head);
        // Sorted so that the input digest does not depend on the order of the variants.
        std::sort(source.heads.begin(), source.heads.end());
        const std::string stored = model::canonical_text(qso);
        // The digest covers the contact as stored, with its internal fields, and not the trimmed
        // copies that go into the files.
        source.qso_digest = crypto::sha256_hex(stored);
        m.sources.push_back(std::move(source));

        const bool internal =
            std::any_of(qso.fields.begin(), qso.fields.end(), [](const auto& f) { return internal_field(f.first); });
        auto expand = [&](const std::string* code) {
            // The key must come from the untouched contact: the activity id is itself an internal
            // field and is removed from the copy below.
            std::vector<std::string> key = export_group_key(recipe->group_by, qso, code);
            model::Qso copy = qso;
            if (internal) std::erase_if(copy.fields, [](const auto& f) { return internal_field(f.first); });
            // Each copy keeps just the one local reference that it is filed under. With codes A
            // and B there are two copies, one without B and one without A. References of other
            // programs or of the other side stay.
            if (code)
                std::erase_if(copy.references, [&](const model::Reference& r) {
                    return r.side == model::Side::Local && r.program == *program && r.code != *code;
                });
            // Without anything removed the copy's canonical text is the stored one.
            expansion_total += (internal || code) ? model::canonical_text(copy).size() : stored.size();
            // Stops while the copies are still being collected, since one contact with many
            // references can multiply. The size of the finished files is checked separately in
            // step D.
            if (expansion_total > kMaxBytes) throw Error("export expansion exceeds 64 MiB");
            auto [it, fresh] = groups.try_emplace(std::move(key));
            if (fresh && groups.size() > kMaxFiles) throw Error("export exceeds 256 files");
            it->second.push_back(Entry{view->id, std::move(copy)});
        };
        if (by_reference)
            for (const std::string& code : codes) expand(&code);
        else expand(nullptr);
    }

    // C. Selected ids that no view carries.
    if (sel.qso_ids)
        for (const Uuid& id : *sel.qso_ids)
            if (!seen.count(id)) m.issues.push_back({id, "", "selected QSO no longer exists"});

    // D. One file per group, in key order.
    const std::string created_timestamp = adif_created(created);
    size_t output_total = 0;
    for (auto& [key, entries] : groups) {
        // Sorts by the start time as text and then by id, so records with the same start have a
        // fixed order.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.copy.start_utc != b.copy.start_utc) return a.copy.start_utc < b.copy.start_utc;
            return a.id < b.id;
        });
        json::Value key_value = json::Value::array();
        for (const std::string& part : key) key_value.push(json::Value::string(part));
        // The name takes 16 hex digits of the digest of the group key, so the same recipe and key
        // give the same name again. Callsigns or codes with a slash do not get into the file name
        // this way.
        const std::string name = recipe->id + "-" + canonical_digest(key_value).substr(0, 16) + ".adi";
        std::vector<const model::Qso*> qsos;
        qsos.reserve(entries.size());
        ExportFile file;
        file.name = name;
        file.group = key;
        file.records = entries.size();
        for (const Entry& e : entries) {
            qsos.push_back(&e.copy);
            file.source_ids.push_back(e.id);
        }
        std::string text = adif::write_adif(qsos, created_timestamp, in.userdefs);
        // Measures the written text, headers included, over all files together. It may exceed the
        // earlier estimate, which only counted the canonical text of the copies.
        output_total += text.size();
        if (output_total > kMaxBytes) throw Error("export exceeds 64 MiB");
        file.digest = crypto::sha256_hex(text);
        m.files.push_back(std::move(file));
        // The names carry a shortened digest, so two keys could in theory share one. The export
        // then fails and does not overwrite the first file.
        if (!out.contents.emplace(name, std::move(text)).second) throw Error("export filename collision");
    }

    // E.
    m.input_digest = canonical_digest(sources_value(m.sources));
    // Files are written even when there are issues, but a single issue makes the export not ready.
    // So does a selection that yields no source at all.
    m.ready = m.issues.empty() && !m.sources.empty();
    return out;
}

}  // namespace vantrel::exporting
