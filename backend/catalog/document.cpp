// The catalog document: its readers, the checks every installed catalog passes and its written
// forms.

#include <algorithm>
#include <deque>

#include "catalog/catalog.h"
#include "crypto/sha256_stream.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::catalog {

namespace doc = rules::doc;

// Reads catalogs from YAML or JSON, checks them against the limits and the ban on repeated codes,
// and writes them as compact text, canonical text or a digest. The YAML reader pulls events
// through yaml_mapping, whose callbacks fill the fields in place, while the JSON reader and
// entry_to_value go through the schemas. Neither reader applies the limits: validate_catalog is a
// separate step that the caller runs on the finished catalog. Both text forms and the digest come
// from write_catalog, so a change there reaches all three.
std::string normalized_code(std::string_view code) { return model::unicode_upper(model::trim_unicode_whitespace(code)); }

// Built on first use and then shared. A defaulted member may be absent from the text, and its
// Written rule leaves it out again on output, so an entry with just a code is written with just a
// code.
const doc::Schema<Entry>& entry_schema() {
    static const doc::Schema<Entry> schema{"Entry",
                                           {doc::required("code", &Entry::code, doc::text()),
                                            doc::defaulted("name", &Entry::name, doc::text(), doc::Written::WhenNotEmpty),
                                            doc::defaulted("group", &Entry::group, doc::text(), doc::Written::WhenNotEmpty),
                                            doc::defaulted("retired", &Entry::retired, doc::boolean(), doc::Written::WhenTrue)}};
    return schema;
}

// The YAML reader does not consult this schema: a member added here also needs its place in
// kCatalogKeys, in kRequired and in the switch of read_catalog_yaml.
const doc::Schema<Catalog>& catalog_schema() {
    static const doc::Schema<Catalog> schema{
        "Catalog",
        {doc::required("format", &Catalog::format, doc::text()), doc::required("id", &Catalog::id, doc::text()),
         doc::required("name", &Catalog::name, doc::text()), doc::required("program", &Catalog::program, doc::text()),
         doc::required("version", &Catalog::version, doc::u32()),
         doc::defaulted("source", &Catalog::source, doc::text(), doc::Written::WhenNotEmpty),
         doc::required("entries", &Catalog::entries, doc::list(doc::record(entry_schema())))}};
    return schema;
}

// ---- YAML ----------------------------------------------------------------------------------
//
// The catalog's own typed reading over the rule packages' event layer, with the messages of its
// record readers: a catalog may hold 250,000 entries, so no description is walked per entry.

namespace {

namespace yaml = rules::yaml;
using yaml::Event;
using yaml::EventType;

// The position of a key is its case number in read_catalog_yaml and its index in that reader's
// kRequired, so the three must keep the same order.
constexpr std::string_view kCatalogKeys[] = {"format", "id", "name", "program", "version", "source", "entries"};
// Tied in the same way to the switch and kRequired of yaml_entry.
constexpr std::string_view kEntryKeys[] = {"code", "name", "group", "retired"};

template <size_t N>
size_t key_index(std::string_view key, const std::string_view (&names)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == key) return i;
    // One past the last index means the key is not declared.
    return N;
}

template <size_t N>
std::string names_text(const std::string_view (&names)[N]) {
    return json::expected_names(std::vector<std::string_view>(std::begin(names), std::end(names)));
}

// Accepts a scalar of any style, so an unquoted number given as a code or name is read as text
// instead of being refused.
std::string yaml_text(yaml::Events& events, const doc::Path* path) {
    Event e = events.take();
    if (!e.is_scalar()) doc::invalid_type(e, path, "a string");
    return std::move(e.text);
}

uint32_t yaml_u32(yaml::Events& events, const doc::Path* path) {
    Event e = events.take();
    // A quoted number is refused, as quotes make it a string; a literal block passes only with the
    // explicit integer tag.
    if (e.is_scalar() && (e.style == yaml::Style::Plain || (e.style == yaml::Style::Literal && e.tag == yaml::kTagInt))) {
        if (auto n = yaml::parse_unsigned(e.text)) {
            // A number that parses but does not fit, such as 4294967296, gets its own message;
            // text that is not a number falls through to the type error below.
            if (*n > UINT32_MAX) doc::fail(path, e.mark, "invalid value: integer `" + std::to_string(*n) + "`, expected u32");
            return static_cast<uint32_t>(*n);
        }
    }
    doc::invalid_type(e, path, "u32");
}

bool yaml_bool(yaml::Events& events, const doc::Path* path) {
    Event e = events.take();
    // The same style rule as for numbers: a quoted "true" is a string and is refused.
    if (e.is_scalar() && (e.style == yaml::Style::Plain || (e.style == yaml::Style::Literal && e.tag == yaml::kTagBool)))
        if (auto b = yaml::parse_bool(e.text)) return *b;
    doc::invalid_type(e, path, "a boolean");
}

// The keys of one mapping (an empty plain scalar stands for a mapping without keys); `value` is
// called with each declared key's index and the path of its value.
template <size_t N, class Value>
void yaml_mapping(yaml::Events& events, const doc::Path* path, std::string_view type, const std::string_view (&names)[N],
                  const bool (&required)[N], Value&& value) {
    Event e = events.take();
    // Kept because a duplicate or missing key is reported at the start of the mapping, while an
    // unknown key is reported at its own position.
    const yaml::Mark at = e.mark;
    bool seen[N] = {};
    if (e.type == EventType::MappingStart) {
        while (events.peek().type != EventType::MappingEnd) {
            Event k = events.take();
            if (!k.is_scalar()) doc::invalid_type(k, path, "field identifier");
            const size_t i = key_index(k.text, names);
            if (i == N) doc::fail(path, k.mark, "unknown field `" + k.text + "`, expected " + names_text(names));
            if (seen[i]) doc::fail(path, at, "duplicate field `" + k.text + "`");
            seen[i] = true;
            // Lives on the stack and points to its parent, so the callback may use the path only
            // during the call.
            const doc::Path member{path, names[i]};
            // The callback must take all events of the value and no more; otherwise the next turn
            // of the loop would read part of a value as a key.
            value(i, &member);
        }
        events.take();
    } else if (!(e.is_plain() && e.text.empty())) {
        doc::invalid_type(e, path, "struct " + std::string(type));
    }
    // Also reached for the empty scalar, where nothing was seen: an empty entry fails with a
    // missing `code`. With several keys missing, the first in declared order is named.
    for (size_t i = 0; i < N; ++i)
        if (required[i] && !seen[i]) doc::fail(path, at, "missing field `" + std::string(names[i]) + "`");
}

// Filled in place: moving a quarter of a million entries into the list costs as much as reading.
void yaml_entry(yaml::Events& events, const doc::Path* path, Entry& out) {
    static constexpr bool kRequired[] = {true, false, false, false};
    yaml_mapping(events, path, "Entry", kEntryKeys, kRequired, [&](size_t i, const doc::Path* at) {
        switch (i) {
            case 0: out.code = yaml_text(events, at); break;
            case 1: out.name = yaml_text(events, at); break;
            case 2: out.group = yaml_text(events, at); break;
            default: out.retired = yaml_bool(events, at); break;
        }
    });
}

std::vector<Entry> yaml_entries(yaml::Events& events, const doc::Path* path) {
    std::vector<Entry> out;
    Event e = events.take();
    if (e.type == EventType::SequenceStart) {
        // An entry is at least four events; growing a quarter of a million entries one doubling
        // at a time would copy every short code several times.
        out.reserve(std::min(events.node_events() / 4, kMaxEntries + 1));
        for (size_t i = 0; events.peek().type != EventType::SequenceEnd; ++i) {
            // The index gives error messages the position of the entry in the list.
            const doc::Path item{path, {}, i};
            yaml_entry(events, &item, out.emplace_back());
        }
        events.take();
        return out;
    }
    // A bare `entries:` reads as an empty list here; validate_catalog is what refuses it, as it
    // wants at least one entry.
    if (e.is_plain() && e.text.empty()) return out;
    doc::invalid_type(e, path, "a sequence");
}

}  // namespace

Catalog read_catalog_yaml(std::string_view text) {
    static constexpr bool kRequired[] = {true, true, true, true, true, false, true};
    yaml::Events events(text);
    const doc::Path top;
    Catalog out;
    yaml_mapping(events, &top, "Catalog", kCatalogKeys, kRequired, [&](size_t i, const doc::Path* at) {
        switch (i) {
            case 0: out.format = yaml_text(events, at); break;
            case 1: out.id = yaml_text(events, at); break;
            case 2: out.name = yaml_text(events, at); break;
            case 3: out.program = yaml_text(events, at); break;
            case 4: out.version = yaml_u32(events, at); break;
            case 5: out.source = yaml_text(events, at); break;
            default: out.entries = yaml_entries(events, at); break;
        }
    });
    events.finish();
    return out;
}

// Goes through the schema and applies none of validate_catalog's limits.
Catalog read_catalog_json(std::string_view text) { return json::parse_record_text(text, catalog_schema().record); }

namespace {

bool blank(std::string_view text) { return model::trim_unicode_whitespace(text).empty(); }

[[noreturn]] void refuse(std::string_view polish, std::string_view english) { throw Error(bilingual(polish, english)); }

}  // namespace

// The header fields are checked before the entries, and the first refusal throws, so the entry
// checks below run on a list of 1 to 250,000. Lengths are counted in bytes.
void validate_catalog(const Catalog& c) {
    if (c.format != kFormat)
        refuse("obsługiwany jest tylko " + std::string(kFormat), "only " + std::string(kFormat) + " is supported");
    if (blank(c.id) || c.id.size() > 128)
        refuse("katalog musi mieć identyfikator (do 128 znaków)", "a directory must have an identifier (up to 128 characters)");
    if (blank(c.name) || c.name.size() > 128)
        refuse("katalog musi mieć nazwę (do 128 znaków)", "a directory must have a name (up to 128 characters)");
    // The upper-case form must equal the text itself, so "Pga" is refused rather than corrected.
    if (blank(c.program) || c.program.size() > 128 || model::unicode_upper(c.program) != c.program)
        refuse("program katalogu musi być nazwą wielkimi literami, np. PGA",
               "the directory's program must be a name in capitals, e.g. PGA");
    if (c.source.size() > 512) refuse("źródło katalogu jest za długie", "the directory source is too long");
    if (c.entries.empty() || c.entries.size() > kMaxEntries)
        refuse("katalog musi mieć od 1 do " + std::to_string(kMaxEntries) + " pozycji",
               "a directory must have from 1 to " + std::to_string(kMaxEntries) + " entries");
    // Entries one after the other: the first entry whose code, name or group is out of bounds,
    // or whose normalised code came before, is the one reported. The codes are sorted once
    // instead of hashed one by one: most are already normalised and need no copy.
    size_t bad = c.entries.size();
    // A deque does not move its elements when it grows at the end, so the views kept in `keys`
    // stay valid. In a vector, growth would move short strings and leave their views dangling.
    std::deque<std::string> changed;
    std::vector<std::pair<std::string_view, size_t>> keys;
    keys.reserve(c.entries.size());
    // Stops at the first entry out of bounds, so `keys` holds only entries before `bad`.
    for (size_t i = 0; i < c.entries.size() && bad == c.entries.size(); ++i) {
        const Entry& e = c.entries[i];
        const std::string_view code = model::trim_unicode_whitespace(e.code);
        if (code.empty() || code.size() > 128 || e.name.size() > 256 || e.group.size() > 128) {
            bad = i;
            break;
        }
        // A code of ASCII without small letters is its own upper case, so its key can be a view
        // into the entry. Any other code is upper-cased into `changed`.
        bool plain = true;
        for (char ch : code)
            if (static_cast<unsigned char>(ch) >= 0x80 || (ch >= 'a' && ch <= 'z')) plain = false;
        keys.emplace_back(plain ? code : std::string_view(changed.emplace_back(model::unicode_upper(code))), i);
    }
    // Pairs sort by code and then by index, so equal codes become neighbours with the earlier
    // entry first.
    std::sort(keys.begin(), keys.end());
    size_t repeat = c.entries.size();
    // The second of two equal neighbours is the repeat, and the smallest such index wins. Codes A,
    // B, b, A sort as A0, A3, B1, B2; the repeats are 3 and 2, so entry 2 is reported.
    for (size_t k = 1; k < keys.size(); ++k)
        if (keys[k].first == keys[k - 1].first) repeat = std::min(repeat, keys[k].second);
    // Any repeat lies before `bad`, because only entries before it have keys, and so it is
    // reported first.
    if (repeat < bad) {
        const std::string code(model::trim_unicode_whitespace(c.entries[repeat].code));
        refuse("kod " + code + " powtarza się w katalogu", "code " + code + " repeats in the directory");
    }
    if (bad < c.entries.size()) {
        const Entry& e = c.entries[bad];
        // The loop kept only the index, so the code is tested again to choose the message: a bad
        // code comes before a long name or group.
        const std::string_view code = model::trim_unicode_whitespace(e.code);
        if (code.empty() || code.size() > 128)
            refuse("kod pozycji katalogu musi mieć od 1 do 128 znaków",
                   "a directory entry code must have from 1 to 128 characters");
        refuse("nazwa lub grupa pozycji katalogu jest za długa", "a directory entry name or group is too long");
    }
}

// ---- Written forms --------------------------------------------------------------------------

namespace {

// `first` is shared by the calls for one object, so a comma precedes each member except the first.
void text_member(std::string& out, std::string_view key, std::string_view value, bool& first) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, key);
    out += ':';
    json::append_quoted(out, value);
}

void append_entry(std::string& out, const Entry& e, bool canonical) {
    bool first = true;
    out += '{';
    text_member(out, "code", e.code, first);
    // Byte order puts "group" before "name"; "code" comes first and "retired" last in both forms,
    // so only these two change places.
    if (canonical) {
        if (!e.group.empty()) text_member(out, "group", e.group, first);
        if (!e.name.empty()) text_member(out, "name", e.name, first);
    } else {
        if (!e.name.empty()) text_member(out, "name", e.name, first);
        if (!e.group.empty()) text_member(out, "group", e.group, first);
    }
    // The comma needs no check, since the code is always written before it.
    if (e.retired) out += ",\"retired\":true";
    out += '}';
}

// Writes the catalog through `sink(out)` between entries, so a digest can take it in pieces.
template <class Flush>
void write_catalog(std::string& out, const Catalog& c, bool canonical, Flush&& flush) {
    auto entries = [&] {
        out += "\"entries\":[";
        for (size_t i = 0; i < c.entries.size(); ++i) {
            if (i) out += ',';
            append_entry(out, c.entries[i], canonical);
            // The flush may empty `out`, so the code here only appends and never looks back at
            // what was written.
            flush();
        }
        out += ']';
    };
    // A number, so it bypasses text_member, and the caller writes the comma before it.
    auto version = [&] {
        out += "\"version\":";
        json::append_u64(out, c.version);
    };
    bool first = true;
    out += '{';
    if (canonical) {
        entries();
        // The entries do not pass through text_member, so the flag is cleared by hand; otherwise
        // "format" would follow without a comma.
        first = false;
        text_member(out, "format", c.format, first);
        text_member(out, "id", c.id, first);
        text_member(out, "name", c.name, first);
        text_member(out, "program", c.program, first);
        if (!c.source.empty()) text_member(out, "source", c.source, first);
        out += ',';
        version();
    } else {
        text_member(out, "format", c.format, first);
        text_member(out, "id", c.id, first);
        text_member(out, "name", c.name, first);
        text_member(out, "program", c.program, first);
        out += ',';
        version();
        if (!c.source.empty()) text_member(out, "source", c.source, first);
        out += ',';
        entries();
    }
    out += '}';
}

}  // namespace

namespace {
// An estimate for reserve(), not a bound: escaped characters can take more room, and the string
// then simply grows. An entry with code "AB" and name "Hill" counts 16 + 2 + 10 + 4 = 32 bytes,
// while `{"code":"AB","name":"Hill"},` takes 28.
size_t size_hint(const Catalog& c) {
    size_t n = 256 + c.source.size();
    for (const Entry& e : c.entries)
        n += 16 + e.code.size() + (e.name.empty() ? 0 : 10 + e.name.size()) + (e.group.empty() ? 0 : 11 + e.group.size()) +
             (e.retired ? 15 : 0);
    return n;
}
}  // namespace

std::string serialize_catalog(const Catalog& c) {
    std::string out;
    out.reserve(size_hint(c));
    write_catalog(out, c, false, [] {});
    return out;
}

std::string write_catalog_canonical(const Catalog& c) {
    std::string out;
    out.reserve(size_hint(c));
    write_catalog(out, c, true, [] {});
    return out;
}

std::string catalog_digest(const Catalog& c) {
    crypto::CanonicalDigestWriter sink;
    // Called after each entry, so the buffer can be handed to the hash long before the whole text
    // exists. What remains after the last entry is left to finish_hex.
    write_catalog(sink.text(), c, true, [&] { sink.flush_if_full(); });
    return sink.finish_hex();
}

// Follows the schema's Written rules, so an empty name or group and a false `retired` are absent
// from the value too.
json::Value entry_to_value(const Entry& e) { return doc::to_value(entry_schema(), e); }

json::Value entries_to_value(const std::vector<Entry>& entries) {
    json::Value list = json::Value::array();
    for (const Entry& e : entries) list.push(entry_to_value(e));
    return list;
}

}  // namespace vantrel::catalog
