// Reference codes in contact comments: the scan proposes one remote reference per contact, the
// apply step writes the chosen ones as ordinary contact changes.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "catalog/catalog.h"
#include "base/error.h"
#include "base/language.h"
#include "model/text.h"
#include "projection/local_changes.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::catalog {
namespace {

// The three marks count as word characters so that "PGA:AB12" or "SP-0001" stays one token for
// comment_tokens. ASCII is settled by the ranges alone; only code points from 0x80 up are looked
// up in ICU, so "ą" is inside a word and a comma is not.
bool word_char(UChar32 c) {
    if (c == '-' || c == '/' || c == ':') return true;
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// U8_NEXT yields a negative c for malformed UTF-8, which does not count here. The marks are
// excluded first because word_char accepts them: "-/-" gives false, "-7" true.
bool has_letter_or_digit(std::string_view text) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c >= 0 && c != '-' && c != '/' && c != ':' && word_char(c)) return true;
    }
    return false;
}

std::string_view strip_trailing_colons(std::string_view t) {
    while (!t.empty() && t.back() == ':') t.remove_suffix(1);
    return t;
}

std::string_view strip_colons(std::string_view t) {
    while (!t.empty() && t.front() == ':') t.remove_prefix(1);
    return strip_trailing_colons(t);
}

// A reference on another side does not count. Both the scan and the apply step use this test, so
// neither adds a remote reference to a contact that already has one of the program.
bool has_remote_reference(const model::Qso& q, std::string_view program) {
    for (const model::Reference& r : q.references)
        if (r.side == model::Side::Remote && same_program(r.program, program)) return true;
    return false;
}

// Codes tagged with the program: "P:K", or "P" / "P:" followed by the word "K".
std::vector<std::string> tagged_codes(const std::vector<std::string_view>& tokens, const std::string& program) {
    // The program must already be in capitals, since each token is upper-cased before the
    // comparison. From "pga:ab12 PGA sp1" it returns "AB12" and "SP1", in comment order and with
    // repeats kept.
    std::vector<std::string> out;
    const std::string prefix = program + ":";
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string u = model::unicode_upper(tokens[i]);
        if (u.size() > prefix.size() && u.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(u.substr(prefix.size()));
        } else if ((u == program || u == prefix) && i + 1 < tokens.size()) {
            // The next word is only looked at, not consumed. In "PGA PGA AB12" the first tag is
            // turned down because its next word is the program itself, and the second tag then
            // takes "AB12". The letter-or-digit test keeps the dash of "PGA - park" from becoming
            // a code.
            std::string next = model::unicode_upper(strip_trailing_colons(tokens[i + 1]));
            if (!next.empty() && next != program && has_letter_or_digit(next)) out.push_back(std::move(next));
        }
    }
    return out;
}

}  // namespace

// The returned views point into text, so its buffer must outlive them. Malformed bytes end a word
// just as a space does. "tnx PGA:AB12, 73" gives "tnx", "PGA:AB12" and "73".
std::vector<std::string_view> comment_tokens(std::string_view text) {
    std::vector<std::string_view> out;
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = 0, start = -1;
    while (i < n) {
        // U8_NEXT moves i past the code point, so its first byte is kept here; the word then ends
        // before the separator, however many bytes that takes.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        const bool inside = c >= 0 && word_char(c);
        if (inside && start < 0) start = at;
        if (!inside && start >= 0) {
            out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        }
    }
    if (start >= 0) out.push_back(text.substr(static_cast<size_t>(start)));
    return out;
}

// The set must hold normalized codes, as scan_notes fills it. Colons at either end of a token are
// dropped first, so ":SP-0001:" can match; repeats stay in the result for the caller to remove.
std::vector<std::string> catalog_codes_in_tokens(const std::vector<std::string_view>& tokens,
                                                 const std::set<std::string>& codes) {
    std::vector<std::string> out;
    for (std::string_view t : tokens) {
        std::string u = model::unicode_upper(strip_colons(t));
        if (codes.count(u)) out.push_back(std::move(u));
    }
    return out;
}

NoteScan scan_notes(store::Store& store, std::string_view program_text) {
    NoteScan scan;
    scan.program = model::unicode_upper(model::trim_unicode_whitespace(program_text));
    // Polish only, whatever the interface language.
    if (scan.program.empty() || scan.program.size() > 128) throw Error("podaj program, np. PGA");
    // With no catalog for the program, or an empty one, this stays empty and only tagged codes can
    // give a proposal.
    std::set<std::string> codes;
    if (std::optional<Catalog> catalog = load_reference_catalog(store, scan.program))
        for (const Entry& e : catalog->entries) codes.insert(normalized_code(e.code));
    scan.used_catalog = !codes.empty();

    for (const store::QsoView& v : store::load_views(store.connection())) {
        if (v.deleted || v.conflict || v.variants.empty() || !v.variants.front().change.carries_qso()) continue;
        const model::Qso& q = v.variants.front().change.qso;
        if (model::trim_unicode_whitespace(q.comment).empty()) continue;
        if (has_remote_reference(q, scan.program)) continue;
        const std::vector<std::string_view> tokens = comment_tokens(q.comment);
        std::vector<std::string> found = tagged_codes(tokens, scan.program);
        const bool explicit_tag = !found.empty();
        // Catalog matches are tried only when no tag gave a code, so a plain word that happens to
        // be a catalog code cannot make a tagged comment ambiguous.
        if (!explicit_tag) found = catalog_codes_in_tokens(tokens, codes);
        // unique removes only equal neighbours, hence the sort. "PGA:AB12 pga ab12" gives AB12
        // twice and ends as one code, so the contact becomes a proposal and not an ambiguous one.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (found.empty()) continue;
        NoteProposal p{v.id, q.call, q.start_utc, q.comment, found.front(), explicit_tag};
        (found.size() == 1 ? scan.proposals : scan.ambiguous).push_back(std::move(p));
    }
    auto by_time_and_call = [](const NoteProposal& a, const NoteProposal& b) {
        if (a.start_utc != b.start_utc) return a.start_utc < b.start_utc;
        return a.call < b.call;
    };
    std::stable_sort(scan.proposals.begin(), scan.proposals.end(), by_time_and_call);
    std::stable_sort(scan.ambiguous.begin(), scan.ambiguous.end(), by_time_and_call);
    return scan;
}

namespace {

json::Value proposals_value(const std::vector<NoteProposal>& list) {
    json::Value out = json::Value::array();
    for (const NoteProposal& p : list) {
        json::Value v = json::Value::object();
        v.add("qso_id", json::Value::string(p.qso_id.str()));
        v.add("call", json::Value::string(p.call));
        v.add("start_utc", json::Value::string(p.start_utc));
        v.add("comment", json::Value::string(p.comment));
        v.add("code", json::Value::string(p.code));
        v.add("explicit", json::Value::from_bool(p.explicit_tag));
        out.push(std::move(v));
    }
    return out;
}

}  // namespace

json::Value to_value(const NoteScan& scan) {
    json::Value v = json::Value::object();
    v.add("program", json::Value::string(scan.program));
    v.add("proposals", proposals_value(scan.proposals));
    v.add("ambiguous", proposals_value(scan.ambiguous));
    v.add("used_catalog", json::Value::from_bool(scan.used_catalog));
    return v;
}

// Returns how many changes were written, which may be fewer than the picks: an id without a view,
// a deleted contact, or one that already has a remote reference of the program is passed over.
// Picks are handled one by one, so when one throws, those before it have already gone through
// apply_qso_change.
uint64_t apply_notes(store::Store& store, std::string_view program_text, const std::vector<std::pair<Uuid, std::string>>& picks,
                     store::ProjectionPort& projection) {
    const std::string program = model::unicode_upper(model::trim_unicode_whitespace(program_text));
    if (picks.size() > kMaxPicks) throw Error(bilingual("za dużo pozycji naraz", "too many entries at once"));
    uint64_t written = 0;
    for (const auto& [id, code_text] : picks) {
        const std::string_view code = model::trim_unicode_whitespace(code_text);
        if (code.empty() || code.size() > 128) throw Error(bilingual("nieprawidłowy kod referencji", "invalid reference code"));
        // Only the pick's own view: the same checks and heads as a read of the whole log.
        const std::optional<store::QsoView> view = store::get_view_row(store.connection(), id);
        if (!view) continue;
        if (view->conflict)
            throw Error(bilingual("najpierw rozstrzygnij konflikt tej łączności", "resolve this contact's conflict first"));
        if (view->deleted || view->variants.empty() || !view->variants.front().change.carries_qso()) continue;
        model::Qso qso = view->variants.front().change.qso;
        // Tested on the view as it is now, since the contact may have gained a reference after the
        // scan that proposed this code.
        if (has_remote_reference(qso, program)) continue;
        qso.references.push_back(model::Reference{program, model::unicode_upper(code), model::Side::Remote});
        std::vector<std::string> heads;
        // The heads of all variants go along with the change, not only that of the variant it was
        // built from.
        for (const store::Variant& variant : view->variants) heads.push_back(variant.head);
        projection::apply_qso_change(store, id, store::Change::put(std::move(qso)), std::move(heads), projection);
        ++written;
    }
    return written;
}

}  // namespace vantrel::catalog
