// The catalog document: its readers, the checks every installed catalog passes and its written
// forms.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "catalog/catalog.h"
#include "crypto/sha256_stream.h"
#include "json/error.h"
#include "json/language.h"
#include "json/writer.h"
#include "model/text.h"

namespace vantrel::catalog {

namespace doc = rules::doc;

std::string full_upper(std::string_view text) {
    // Plain ASCII needs no ICU round trip; codes are nearly always ASCII.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return model::ascii_upper(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string normalized_code(std::string_view code) { return full_upper(model::trim_unicode_whitespace(code)); }

const doc::Schema<Entry>& entry_schema() {
    static const doc::Schema<Entry> schema{
        "Entry",
        {doc::required("code", &Entry::code, doc::text()),
         doc::defaulted("name", &Entry::name, doc::text(), doc::Written::WhenNotEmpty),
         doc::defaulted("group", &Entry::group, doc::text(), doc::Written::WhenNotEmpty),
         doc::defaulted("retired", &Entry::retired, doc::boolean(), doc::Written::WhenTrue)}};
    return schema;
}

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

Catalog read_catalog_yaml(std::string_view text) { return doc::read_yaml_text(text, catalog_schema()); }

Catalog read_catalog_json(std::string_view text) { return json::parse_record_text(text, catalog_schema().record); }

Catalog read_catalog(const json::Decoder& d, const json::Value& v) {
    return json::read_record(d, v, catalog_schema().record);
}

namespace {

bool blank(std::string_view text) { return model::trim_unicode_whitespace(text).empty(); }

[[noreturn]] void refuse(std::string_view polish, std::string_view english) { throw Error(bilingual(polish, english)); }

}  // namespace

void validate_catalog(const Catalog& c) {
    if (c.format != kFormat)
        refuse("obsługiwany jest tylko " + std::string(kFormat), "only " + std::string(kFormat) + " is supported");
    if (blank(c.id) || c.id.size() > 128)
        refuse("katalog musi mieć identyfikator (do 128 znaków)",
               "a directory must have an identifier (up to 128 characters)");
    if (blank(c.name) || c.name.size() > 128)
        refuse("katalog musi mieć nazwę (do 128 znaków)", "a directory must have a name (up to 128 characters)");
    if (blank(c.program) || c.program.size() > 128 || full_upper(c.program) != c.program)
        refuse("program katalogu musi być nazwą wielkimi literami, np. PGA",
               "the directory's program must be a name in capitals, e.g. PGA");
    if (c.source.size() > 512) refuse("źródło katalogu jest za długie", "the directory source is too long");
    if (c.entries.empty() || c.entries.size() > kMaxEntries)
        refuse("katalog musi mieć od 1 do " + std::to_string(kMaxEntries) + " pozycji",
               "a directory must have from 1 to " + std::to_string(kMaxEntries) + " entries");
    std::set<std::string> seen;
    for (const Entry& e : c.entries) {
        const std::string_view code = model::trim_unicode_whitespace(e.code);
        if (code.empty() || code.size() > 128)
            refuse("kod pozycji katalogu musi mieć od 1 do 128 znaków",
                   "a directory entry code must have from 1 to 128 characters");
        if (e.name.size() > 256 || e.group.size() > 128)
            refuse("nazwa lub grupa pozycji katalogu jest za długa", "a directory entry name or group is too long");
        if (!seen.insert(full_upper(code)).second)
            refuse("kod " + std::string(code) + " powtarza się w katalogu",
                   "code " + std::string(code) + " repeats in the directory");
    }
}

// ---- Written forms --------------------------------------------------------------------------

namespace {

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
    if (canonical) {
        if (!e.group.empty()) text_member(out, "group", e.group, first);
        if (!e.name.empty()) text_member(out, "name", e.name, first);
    } else {
        if (!e.name.empty()) text_member(out, "name", e.name, first);
        if (!e.group.empty()) text_member(out, "group", e.group, first);
    }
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
            flush();
        }
        out += ']';
    };
    auto version = [&] {
        out += "\"version\":";
        json::append_u64(out, c.version);
    };
    bool first = true;
    out += '{';
    if (canonical) {
        entries();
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

std::string serialize_catalog(const Catalog& c) {
    std::string out;
    write_catalog(out, c, false, [] {});
    return out;
}

std::string write_catalog_canonical(const Catalog& c) {
    std::string out;
    write_catalog(out, c, true, [] {});
    return out;
}

std::string catalog_digest(const Catalog& c) {
    crypto::Sha256TextSink sink;
    write_catalog(sink.out(), c, true, [&] { sink.flush_if_full(); });
    return sink.finish_hex();
}

json::Value entry_to_value(const Entry& e) { return doc::to_value(entry_schema(), e); }

json::Value entries_to_value(const std::vector<Entry>& entries) {
    json::Value list = json::Value::array();
    for (const Entry& e : entries) list.push(entry_to_value(e));
    return list;
}

}  // namespace vantrel::catalog
