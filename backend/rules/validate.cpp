/*
 * Decides whether a rule package may be used by running an ordered series of checks and reporting
 * the message of the first one that fails. A single internal function walks the steps, and the two
 * public entry points for a whole package differ only in whether the message is returned or thrown
 * as an Error. The helper checks return an empty optional for success, so a step can hand their
 * message straight up. Counted fields and reference formats share one check for example and
 * pattern. The order of the steps is part of the behaviour: later ones rely on earlier ones, and
 * it settles which message a package with several faults gets.
 */
#include "rules/validate.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "crypto/hex.h"
#include "base/error.h"
#include "base/time.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::rules {
namespace {

using Msg = std::optional<std::string>;

bool is_v23(std::string_view format) { return format == "corbisk/2" || format == "corbisk/3"; }

// Tells whether scoring uses a dimension, in the unique key or as the multiplier. Passing false
// for `with_multiplier` looks at the key alone. A package without scoring uses none.
bool names(const std::optional<Scoring>& s, Field f, bool with_multiplier = true) {
    if (!s) return false;
    if (std::find(s->unique_by.begin(), s->unique_by.end(), f) != s->unique_by.end()) return true;
    return with_multiplier && s->multiplier == f;
}

// The cast turns bytes above 0x7F into 128-255 instead of negative values, so the range tests
// refuse them. Empty text passes, which is why callers test for emptiness themselves.
bool all_of_chars(std::string_view text, bool (*ok)(unsigned char)) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return ok(static_cast<unsigned char>(c)); });
}

bool upper_digit_underscore(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool contest_char(unsigned char c) { return upper_digit_underscore(c) || c == '-'; }
bool id_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
// Printable ASCII without lower-case letters and commas: the form of codes and counted values.
bool code_char(unsigned char c) { return c >= '!' && c <= '~' && !(c >= 'a' && c <= 'z') && c != ','; }

// 1..max bytes before trimming, not empty after.
bool trimmed_label_ok(std::string_view text, size_t max) {
    return text.size() <= max && !model::trim_unicode_whitespace(text).empty();
}

// Whatever is listed here is refused in a package of another format than corbisk/3. A new feature
// of that version has to be added, or the older formats would accept it silently.
bool v3_features(const RulePack& p) {
    return p.field.has_value() || !p.filter.dxcc.empty() || !p.filter.credit.empty() || names(p.scoring, Field::CountedField) ||
           names(p.scoring, Field::WpxPrefix);
}

// Deepest group nesting, outside character classes and escapes. RE2's own limit is fixed and
// higher than the one patterns are held to.
size_t group_depth(std::string_view p) {
    // For `(a(b)[(])` the depth goes 1, 2, back to 1, ignores the parenthesis in the class, and
    // ends at 0, giving 2.
    size_t depth = 0, deepest = 0;
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        // Handled before the class test, so `\(` opens no group and `\]` closes no class.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '[') {
            in_class = true;
            // Stepping over the ^ lets the next test see a ] that follows it. In `[^](]` that ] is
            // a member, so the ( still belongs to the class.
            if (i + 1 < p.size() && p[i + 1] == '^') ++i;
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // a leading ] is a member
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            // An unmatched ) is left out of the count, because the unsigned depth would wrap below
            // zero. RE2 rejects such a pattern itself.
            --depth;
        }
    }
    return deepest;
}

bool parses(std::string_view pattern) {
    // Tested before RE2 is built, so an overly nested pattern never reaches its parser.
    if (group_depth(pattern) > 250) return false;
    RE2::Options options;
    // Latin-1 makes every byte one character, so the pattern is not decoded as UTF-8.
    options.set_encoding(RE2::Options::EncodingLatin1);
    // A bad pattern is ordinary input here and is answered with a message, not with a log line.
    options.set_log_errors(false);
    const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
    return re.ok();
}

Msg check_counted_field(const RulePack& p) {
    // The caller must have made sure that `p.field` is set.
    const CountedField& f = *p.field;
    if (p.reference_program) return "a program has either a reference field or a counted field, not both";
    if (f.adif.empty() || f.adif.size() > 32 || !all_of_chars(f.adif, upper_digit_underscore))
        return "counted field must be an ADIF name of up to 32 characters A-Z, 0-9 and _";
    if (is_reserved_adif_name(f.adif)) return f.adif + " cannot be a counted field: the contact already holds it elsewhere";
    if (!trimmed_label_ok(f.label, 32)) return "counted field label must have 1-32 bytes";
    const FieldValues& v = f.values;
    // An empty list counts as absent. A range with an empty list gives 1 and passes, a range with
    // a filled list gives 2, and no kind at all gives 0.
    const int kinds = int(v.range.has_value()) + int(!v.list.empty()) + int(v.pattern.has_value());
    if (kinds != 1) return "counted field values must be exactly one of range, list or pattern";
    // Equal bounds are allowed. Once the lower bound is known not to exceed the upper one, testing
    // the upper against 100000 covers both.
    if (v.range && ((*v.range)[0] > (*v.range)[1] || (*v.range)[1] > 100000))
        return "counted field range must be ascending within 0-100000";
    if (v.list.size() > 1024) return "counted field list is too long";
    for (const std::string& e : v.list)
        if (e.empty() || e.size() > 32 || !all_of_chars(e, code_char))
            return "counted field values must be uppercase ASCII without spaces or commas";
    // The set drops repeats: A, B, A leaves 2 entries against 3. Lower case was refused just
    // above, so two entries cannot differ in case alone.
    if (std::set<std::string>(v.list.begin(), v.list.end()).size() != v.list.size()) return "duplicate counted field value";
    if (v.pattern) {
        // Without an example, "X" is passed; it meets the length and character tests, so only the
        // pattern can produce a message.
        if (Msg m = check_reference_format(ReferenceFormat{f.example.value_or("X"), v.pattern})) return m;
    }
    if (f.example) {
        if (f.example->empty() || f.example->size() > 32) return "counted field example must have 1-32 characters";
        // A range or list example must survive normalization. With a range of 1-40, "07" becomes
        // "7" and passes, while "41" fails. An example for a pattern is not matched against it.
        if ((v.range || !v.list.empty()) && !normalize_counted_value(f, *f.example))
            return "counted field example is not one of its values";
    }
    return std::nullopt;
}

Msg check_format_version(const RulePack& p) {
    const bool ranked_dxcc = names(p.scoring, Field::Dxcc);
    if (p.format == "corbisk/1") {
        if (p.filter.confirmed_only) return "DXCC and confirmation rules require corbisk/2";
        // Missing scoring has two messages: with requirements present, half of a pair is missing;
        // without them, the package has neither, which corbisk/1 does not allow.
        if (!p.scoring)
            return p.requirements ? "scoring and requirements must appear together"
                                  : "corbisk/1 requires scoring and does not support exports";
        if (ranked_dxcc) return "DXCC and confirmation rules require corbisk/2";
        if (!p.requirements) return "scoring and requirements must appear together";
        if (!p.exports.empty()) return "corbisk/1 requires scoring and does not support exports";
        return std::nullopt;
    }
    // Unknown formats are refused here, but `check` calls this late. A package of unknown format
    // with logging fields has already been told that those require corbisk/2.
    if (!is_v23(p.format)) return "unsupported rule format";
    if (p.scoring.has_value() != p.requirements.has_value()) return "scoring and requirements must appear together";
    // Scoring and requirements are now known to be both present or both absent, so looking at
    // scoring is enough. Without the pair, at least one export is needed.
    if (!p.scoring && p.exports.empty()) return "empty rule pack";
    if (p.exports.size() > 16) return "too many export recipes";
    return std::nullopt;
}

Msg check_text_lists(const RulePack& p) {
    // Takes the place of the required calls when there are no requirements; static, so the pointer
    // in the loop stays valid.
    static const std::vector<std::string> none;
    for (const std::vector<std::string>* list :
         {&p.filter.bands, &p.filter.modes, p.requirements ? &p.requirements->required_calls : &none}) {
        // More than 64 required calls are already refused by step 14, so in practice this limit
        // decides for bands and modes.
        if (list->size() > 64) return "invalid filter/requirement values";
        for (const std::string& e : *list)
            if (e.empty() || e.size() > 32) return "invalid filter/requirement values";
        if (std::set<std::string>(list->begin(), list->end()).size() != list->size()) return "duplicate filter/requirement value";
    }
    return std::nullopt;
}

Msg check_dates(const Filter& f) {
    std::optional<Timestamp> start, end;
    // Each text is paired with the variable its parsed time goes to. An absent bound leaves that
    // variable empty.
    for (auto [text, out] : {std::pair{&f.start_utc, &start}, std::pair{&f.end_utc, &end}}) {
        if (!*text) continue;
        const std::string& t = **text;
        // The last character is tested before parsing, so a time with a numeric offset is refused
        // even if the offset is +00:00.
        if (t.empty() || t.back() != 'Z') return "rule dates must be UTC";
        try {
            *out = parse_rfc3339(t);
        } catch (const Error& e) {
            return std::string(e.what());
        }
    }
    // Start must lie strictly before end, so equal times are refused. With one bound missing the
    // interval is open on that side and there is nothing to compare.
    if (start && end && !(*start < *end)) return "empty rule time interval";
    return std::nullopt;
}

Msg check(const RulePack& p) {
    // 1. Version-3 features.
    if (p.format == "corbisk/3") {
        // Only corbisk/3 needs this test: in other formats a filled credit list is refused by the
        // next branch.
        if (!p.filter.credit.empty() && !p.filter.confirmed_only) return "credited channels need confirmed_only";
    } else if (v3_features(p)) {
        return "counted fields, the DXCC filter, credited channels and the field and wpx_prefix dimensions require corbisk/3";
    }
    // 2.
    if (std::set<Channel>(p.filter.credit.begin(), p.filter.credit.end()).size() != p.filter.credit.size())
        return "a credited channel is named twice";
    // 3.
    if (p.field) {
        if (Msg m = check_counted_field(p)) return m;
    }
    // 4.
    {
        // An empty filter passes all three tests.
        const auto& d = p.filter.dxcc;
        const bool in_range = std::all_of(d.begin(), d.end(), [](uint16_t n) { return n >= 1 && n <= 999; });
        if (d.size() > 64 || !in_range || std::set<uint16_t>(d.begin(), d.end()).size() != d.size()) return "invalid DXCC filter";
    }
    // 5.
    if (names(p.scoring, Field::CountedField) && !p.field) return "the field dimension requires a counted field";
    // 6.
    if (p.logging) {
        if (!is_v23(p.format)) return "logging fields require corbisk/2";
        const std::string& c = p.logging->contest_id;
        if (c.empty() || c.size() > 64 || !all_of_chars(c, contest_char)) return "invalid contest identifier";
        if (p.logging->exchange_label && !trimmed_label_ok(*p.logging->exchange_label, 128)) return "invalid exchange label";
    }
    // 7.
    if (p.reference_format) {
        if (!is_v23(p.format)) return "reference_format requires corbisk/2";
        // Together with step 3 this keeps a reference format and a counted field apart, since a
        // counted field excludes a reference program.
        if (!p.reference_program) return "reference_format requires reference_program";
        if (Msg m = check_reference_format(*p.reference_format)) return m;
    }
    // 8.
    if (p.presentation) {
        const Presentation& s = *p.presentation;
        if (!is_v23(p.format)) return "presentation requires corbisk/2";
        const bool notes_ok = s.notes.size() <= 16 &&
                              std::all_of(s.notes.begin(), s.notes.end(), [](const std::string& n) { return n.size() <= 1024; });
        if (s.unit.size() > 64 || s.description.size() > 512 || !notes_ok) return "presentation is too large";
        // A presentation must carry one of these icons; an empty icon is refused as well.
        if (s.icon != "globe" && s.icon != "trophy" && s.icon != "map") return "unsupported program icon";
    }
    // 9.
    if (Msg m = check_format_version(p)) return m;
    // 10.
    {
        std::set<std::string> ids;
        for (const ExportRule& r : p.exports) {
            try {
                // Reports by throwing; the catch turns that into a returned message like those of
                // the other steps. It runs before the id test, so a recipe's own fault is named
                // ahead of a duplicate id.
                validate_export_rule(r, p.reference_program);
            } catch (const Error& e) {
                return std::string(e.what());
            }
            if (!ids.insert(r.id).second) return "duplicate export recipe id";
        }
    }
    // 11.
    if (p.id.empty() || p.id.size() > 128 || !all_of_chars(p.id, id_char)) return "invalid program id";
    // 12.
    if (p.name.empty() || p.name.size() > 256 || p.version < 1) return "invalid name/version";
    // 13.
    if (p.scoring && (p.scoring->points < 1 || p.scoring->points > 1000000 || p.scoring->unique_by.size() > 4))
        return "invalid scoring limits";
    // 14.
    if (p.requirements && (p.requirements->minimum_score > 1000000000000ULL || p.requirements->required_calls.size() > 64))
        return "invalid requirements";
    // 15.
    if (Msg m = check_text_lists(p)) return m;
    // 16.
    if (Msg m = check_dates(p.filter)) return m;
    // 17.
    if (p.based_on) {
        try {
            // The digest is 32 bytes, so 64 hex digits. A text of 40 digits decodes to 20 bytes
            // and is refused.
            if (crypto::decode_hex(*p.based_on).size() != 32) return "based_on must be a SHA-256 digest";
        } catch (const Error& e) {
            return std::string(e.what());
        }
    }
    // 18.
    if (p.reference_program && (p.reference_program->empty() || p.reference_program->size() > 128))
        return "invalid reference program";
    // 19.
    const bool local = names(p.scoring, Field::LocalReference), remote = names(p.scoring, Field::RemoteReference);
    if (!p.reference_program && (local || remote)) return "reference field requires reference_program";
    // The multiplier is left out on purpose: a key on one reference dimension with the other as
    // multiplier is allowed.
    if (p.scoring && names(p.scoring, Field::LocalReference, false) && names(p.scoring, Field::RemoteReference, false))
        return "only one reference dimension supported in a unique key";
    if (p.scoring) {
        // A reference dimension named twice is also more than one in the key.
        size_t refs = std::count_if(p.scoring->unique_by.begin(), p.scoring->unique_by.end(),
                                    [](Field f) { return f == Field::LocalReference || f == Field::RemoteReference; });
        if (refs > 1) return "only one reference dimension supported in a unique key";
    }
    return std::nullopt;
}

}  // namespace

// Compares exactly as written, so the name must already be upper case; `check_counted_field` has
// made sure of that before it asks.
bool is_reserved_adif_name(std::string_view name) {
    static const std::set<std::string_view> own = {
        "BAND",     "CALL",     "FREQ",     "MODE",     "COMMENT",    "SUBMODE",      "TIME_ON",       "OPERATOR",
        "QSO_DATE", "RST_RCVD", "RST_SENT", "TIME_OFF", "GRIDSQUARE", "QSO_DATE_OFF", "MY_GRIDSQUARE", "STATION_CALLSIGN"};
    if (own.count(name)) return true;
    if (name.starts_with("APP_VANTREL_")) return true;
    std::string_view rest = name;
    // Strips the prefix so that one rule covers both stations' fields: MY_SIG_INFO becomes
    // SIG_INFO and is reserved. The set above was compared with the full name, which is why it
    // lists MY_GRIDSQUARE separately.
    if (rest.starts_with("MY_")) rest.remove_prefix(3);
    return rest.ends_with("_REF") || rest == "SIG" || rest == "IOTA" || rest == "SIG_INFO" || rest == "VUCC_GRIDS";
}

std::optional<std::string> check_reference_format(const ReferenceFormat& format) {
    const std::string& ex = format.example;
    if (ex.empty() || ex.size() > 32) return "reference example must have 1-32 characters";
    if (!all_of_chars(ex, code_char)) return "reference example must be uppercase ASCII without spaces or commas";
    // The pattern is optional, and the example is not run against it, here or below.
    if (!format.pattern) return std::nullopt;
    const std::string& p = *format.pattern;
    if (p.size() > 256) return "reference pattern is too long";
    if (p.empty() || p.front() != '^' || p.back() != '$') return "reference pattern must be anchored with ^ and $";
    std::string copy;
    for (size_t i = 0; i < p.size();) {
        // Drops plain non-capturing groups from a copy used only for searching, so a remaining
        // "(?" means another kind of group. `^(?:K|W)[0-9]$` leaves none, while `^(?i)k$` keeps
        // its flag and is refused.
        if (p.compare(i, 3, "(?:") == 0) {
            i += 3;
        } else {
            copy += p[i++];
        }
    }
    // RE2 accepts \A, \z, [[:alpha:]] and inline flags, so the compile test below would let them
    // through.
    if (copy.find("(?") != std::string::npos || p.find("[[:") != std::string::npos || p.find("\\A") != std::string::npos ||
        p.find("\\z") != std::string::npos)
        return "reference pattern uses syntax the entry form cannot run";
    if (!parses(p)) return "reference pattern is not a valid expression";
    return std::nullopt;
}

std::optional<std::string> normalize_counted_value(const CountedField& field, std::string_view text) {
    std::string v = ascii_upper(model::trim_unicode_whitespace(text));
    // The length is measured in bytes after trimming, so surrounding blanks do not count.
    if (v.empty() || v.size() > 32) return std::nullopt;
    const FieldValues& values = field.values;
    if (values.range) {
        std::string_view digits = v;
        // A single leading plus is accepted. A minus is no digit and fails in the loop.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        uint64_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + uint64_t(c - '0');
            // Stops before the 64-bit value can overflow: at most 0xFFFFFFFF enters the next
            // round, and ten times that still fits.
            if (n > 0xFFFFFFFFULL) return std::nullopt;
        }
        if (n < (*values.range)[0] || n > (*values.range)[1]) return std::nullopt;
        // Printing the number again gives all spellings one value: "+007" and "7" both become "7".
        return std::to_string(n);
    }
    if (!values.list.empty()) {
        // The text is upper case by now, and list entries are held to upper case by
        // `check_counted_field`, so an exact comparison is enough.
        if (std::find(values.list.begin(), values.list.end(), v) == values.list.end()) return std::nullopt;
        return v;
    }
    return v;
}

std::optional<std::string> check_rule_pack(const RulePack& pack) { return check(pack); }

void validate_rule_pack(const RulePack& pack) {
    if (Msg m = check(pack)) throw Error(std::move(*m));
}

}  // namespace vantrel::rules
