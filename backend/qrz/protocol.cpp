/*
 * Speaks the QRZ logbook protocol: it sends form requests, splits the answers into named fields,
 * judges RESULT and downloads contacts page by page. A day or record fetch goes down to
 * fetch_qrz_pages, which calls qrz_request for each page, and that hands the transport's text to
 * parse_qrz_answer. The ADIF of each page is read into contacts, and the highest log id found
 * there decides where the next page starts. State lives in the arguments and local variables, so
 * separate downloads share nothing here but the transport they are given.
 */
#include "base/utf8.h"
#include "qrz/protocol.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "adif/reader.h"
#include "crypto/identity.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::qrz {
namespace {

bool name_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Gives -1 for a byte that is no hex digit; form_decode tests for that before it combines two
// values.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes form encoding: "+" becomes a space and "%41" the byte 4 * 16 + 1 = 65, "A". A "%" without
// two hex digits after it is copied as it stands, so "50%" survives.
std::string form_decode(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// "#" and a decimal number (an optional "+", digits only, within 32 bits) naming a scalar value.
std::optional<uint32_t> numeric_entity(std::string_view name) {
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    // The size check above leaves at least one character after "#", so digits[0] exists. After the
    // "+" is dropped the rest can be empty, hence the second check.
    std::string_view digits = name.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot overflow however long the text is.
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    // Surrogates and numbers above 0x10FFFF are not Unicode scalar values; the caller then leaves
    // the entity as plain text.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, size_t count) {
    size_t i = 0, seen = 0;
    // Each turn takes one lead byte and the continuation bytes (10xxxxxx) after it, so the cut
    // never splits a character. A two-byte letter followed by "ab", cut to 1, gives 2 bytes.
    while (i < text.size() && seen < count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++seen;
    }
    return std::string(text.substr(0, i));
}

std::optional<uint64_t> read_u64(std::string_view text, bool plus_allowed) {
    if (plus_allowed && !text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. At 1844674407370955161 a further digit 5 still
        // fits, giving exactly the 64-bit maximum, while a 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The pointer leads into the answer's own map, so it must not be used after that answer is gone.
// Null means the field is absent, which differs from an empty value.
const std::string* find(const QrzAnswer& answer, std::string_view name) {
    auto it = answer.find(std::string(name));
    return it == answer.end() ? nullptr : &it->second;
}

}  // namespace

std::string day_text(int64_t day) {
    int64_t y;
    unsigned m, d;
    civil_from_days(day, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return buf;
}

bool is_day_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // With these eight positions known to be digits, std::stoi below cannot throw or accept a sign
    // or space.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int y = std::stoi(std::string(text.substr(0, 4)));
    const unsigned m = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
    const unsigned d = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
    if (m < 1 || m > 12 || d < 1) return false;
    int64_t yy;
    unsigned mm, dd;
    // Converts the date to a day number and back. A day the month does not have, such as 02-30,
    // cannot come back unchanged, so the comparison refuses it without a table of month lengths.
    civil_from_days(days_from_civil(y, m, d), yy, mm, dd);
    return yy == y && mm == m && dd == d;
}

// Decodes in one pass and never rereads its own output, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decode_adif_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // The nearest ";" may belong to a later entity. In "A & B &lt;" the first name reads " B
        // &lt", matches nothing, and only the "&" is copied; the scan goes on from the next byte
        // and still decodes "&lt;".
        const size_t semi = text.find(';', i + 1);
        if (semi != std::string_view::npos) {
            const std::string_view name = text.substr(i + 1, semi - i - 1);
            const char* named = name == "quot"   ? "\""
                                : name == "apos" ? "'"
                                : name == "amp"  ? "&"
                                : name == "#39"  ? "'"
                                : name == "lt"   ? "<"
                                : name == "gt"   ? ">"
                                                 : nullptr;
            if (named) {
                out += named;
                i = semi + 1;
                continue;
            }
            if (const auto cp = numeric_entity(name)) {
                append_utf8(out, *cp);
                i = semi + 1;
                continue;
            }
        }
        out += '&';
        ++i;
    }
    return out;
}

QrzAnswer parse_qrz_answer(std::string_view text) {
    if (text.size() > web::kQrzAnswerLimit)
        throw Error(bilingual("Odpowiedź QRZ jest za duża.", "The QRZ response is too large."));
    const std::string_view body = model::trim_unicode_whitespace(text);
    // Values stay undecoded until all pieces are joined, because a later piece may still belong to
    // the value before it.
    std::vector<std::pair<std::string, std::string>> raw;
    size_t start = 0;
    while (true) {
        const size_t amp = body.find('&', start);
        const std::string_view piece = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const size_t eq = piece.find('=');
        // A piece opens a new field only when its first "=" follows a non-empty run of ASCII
        // letters, digits or "_". Other pieces are put back on the previous value with their "&".
        // So "ADIF=&lt;call:5&gt;" splits into "ADIF=", "lt;call:5" and "gt;", and is rejoined as
        // the value "&lt;call:5&gt;".
        const bool field = eq != std::string_view::npos && eq > 0 &&
                           std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(eq), name_byte);
        if (field) {
            raw.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        } else if (!raw.empty()) {
            raw.back().second += '&';
            raw.back().second += piece;
        } else if (!piece.empty()) {
            throw Error(bilingual("Nieprawidłowa odpowiedź QRZ.", "Invalid QRZ response."));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    QrzAnswer out;
    for (auto& [name, value] : raw) {
        // Upper-casing comes first because the ADIF test and the check for repeated names below
        // both rely on it: "result" and "RESULT" count as the same field.
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // An ADIF value containing "&lt;" is taken as entity-encoded and not form-decoded, so a
        // "+" or "%" inside it stays as written. Any other value goes through form decoding.
        std::string decoded =
            name == "ADIF" && value.find("&lt;") != std::string::npos ? decode_adif_entities(value) : form_decode(value);
        // Checked after decoding, since a "%XX" sequence can produce any byte.
        if (const auto at = web::first_invalid_utf8(decoded))
            throw Error(bilingual("Nieprawidłowe kodowanie QRZ.", "Invalid QRZ encoding."), Error(web::utf8_fault_text(*at)));
        if (!out.emplace(name, std::move(decoded)).second)
            throw Error(bilingual("Powtórzone pole odpowiedzi QRZ.", "Repeated QRZ response field."));
    }
    return out;
}

QrzAnswer qrz_request(web::QrzTransport& transport, std::string_view key, std::string_view action,
                      const std::optional<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> fields{{"KEY", std::string(key)}, {"ACTION", std::string(action)}};
    if (extra) fields.push_back(*extra);
    // The guard keeps a reference into `fields`, so it must be created after the push_back above,
    // which may move the elements. Its destructor runs once the answer is parsed and also when the
    // transport or the parser throws.
    struct Wipe {
        std::string& key;
        ~Wipe() { crypto::wipe_string(key); }
    } wipe{fields[0].second};
    return parse_qrz_answer(transport.post_form(fields));
}

std::string mask_qrz_key(std::string_view text, std::string_view key) {
    std::string bare;
    for (char c : key)
        if (c != '-') bare += c;
    // One scan trying the key, then the key without "-": the placeholder is never scanned
    // again, so a key that is part of "[klucz]" cannot mask its own replacement.
    auto matches_at = [&](size_t i, std::string_view needle) {
        // An empty needle must never match: the scan would then add placeholders forever without
        // moving on. With an empty key the text therefore comes back unchanged.
        return !needle.empty() && i + needle.size() <= text.size() && ascii_iequal(text.substr(i, needle.size()), needle);
    };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // The full key is tried before its dashless form at each position. For the key "AB-12"
        // both "ab-12" and "AB12" become "[klucz]".
        if (matches_at(i, key)) {
            out += "[klucz]";
            i += key.size();
        } else if (matches_at(i, bare)) {
            out += "[klucz]";
            i += bare.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Returns the very object it was given, so the reference is valid only as long as `answer`.
const QrzAnswer& check_qrz_result(const QrzAnswer& answer, std::string_view key) {
    std::optional<std::string> reason;
    if (const std::string* raw = find(answer, "REASON")) {
        // Masked before any cutting, because a key cut in two would no longer match.
        std::string text = mask_qrz_key(*raw, key);
        // Keeps what lies between the last "REASON:" (7 bytes) and the first "EXTENDED:" after it:
        // "x REASON:bad call EXTENDED:y" gives "bad call". Without these labels the whole text
        // stays.
        if (const size_t at = text.rfind("REASON:"); at != std::string::npos) text = text.substr(at + 7);
        if (const size_t at = text.find("EXTENDED:"); at != std::string::npos) text = text.substr(0, at);
        text = first_characters(model::trim_unicode_whitespace(text), 300);
        // A blank reason counts as none, so the messages below use their wording without one.
        if (!text.empty()) reason = std::move(text);
    }
    const std::string* result = find(answer, "RESULT");
    if (!result)
        throw Error(bilingual("QRZ odpowiedział bez wyniku. Spróbuj ponownie.", "QRZ answered without a result. Try again."));
    if (*result == "OK") return answer;
    if (*result == "AUTH") {
        // AUTH covers two cases told apart by the reason's text: an unrecognised key gets advice
        // on where to copy it, everything else the subscription hint. A missing reason falls into
        // the second.
        const std::string lower = ascii_lower(reason.value_or(""));
        if (lower.find("invalid api key") != std::string::npos) {
            const std::string host(web::kQrzLogbookHost);
            throw Error(bilingual("QRZ nie rozpoznał klucza. Skopiuj klucz API z ustawień dziennika na " + host +
                                      " — to nie jest hasło do QRZ ani klucz wyszukiwania XML.",
                                  "QRZ did not recognise the key. Copy the API key from the logbook settings at " + host +
                                      " — it is not your QRZ password or XML lookup key."));
        }
        const std::string pl_tail = ". Logbook API wymaga aktywnego abonamentu QRZ (XML lub wyższego) właściciela dziennika.";
        const std::string en_tail = ". The Logbook API needs an active QRZ subscription (XML or higher) of the logbook's owner.";
        if (reason)
            throw Error(
                bilingual("QRZ odmówił dostępu (" + *reason + ")" + pl_tail, "QRZ refused access (" + *reason + ")" + en_tail));
        throw Error(bilingual("QRZ odmówił dostępu" + pl_tail, "QRZ refused access" + en_tail));
    }
    if (reason) throw Error("QRZ: " + *reason);
    throw Error(bilingual("QRZ odrzucił zapytanie (" + *result + ") i nie podał powodu.",
                          "QRZ turned the request down (" + *result + ") without saying why."));
}

// Counts the contacts that were read; records in `unreadable` are not included.
size_t QrzPages::records() const {
    size_t n = 0;
    for (const auto& page : pages) n += page.size();
    return n;
}

// Collects pages until one has fewer than 250 entries, COUNT is zero, or QRZ answers with an empty
// FAIL. Any other failure throws and the pages gathered so far are lost, so a caller never
// receives part of a download as if it were whole.
QrzPages fetch_qrz_pages(web::QrzTransport& transport, std::string_view key, std::string_view prefix,
                         const std::optional<std::string>& status, const std::optional<std::string>& station, size_t page_limit,
                         Deadline deadline) {
    QrzPages out;
    uint64_t after = 0;
    size_t pages = 0;
    while (true) {
        // Checked before the request, so a last allowed page that is full leads to this error even
        // if nothing follows it. A limit of 40 thus admits at most 40 * 250 = 10000 entries, and
        // only when the last page is short.
        if (pages >= page_limit)
            throw Error(bilingual("Zbyt wiele wyników QRZ dla tych dni. Zaznacz mniej łączności naraz.",
                                  "Too many QRZ results for these days. Select fewer contacts at a time."));
        // The time is looked at between requests only; a request already under way is not
        // interrupted here.
        if (std::chrono::steady_clock::now() >= deadline)
            throw Error(bilingual("Przekroczono czas sprawdzania. Wybierz mniejszą grupę QSO.",
                                  "Checking timed out. Choose a smaller group of QSOs."));
        std::string option = std::string(prefix) + "MAX:250,AFTERLOGID:" + std::to_string(after);
        if (status) option += ",STATUS:" + *status;
        const QrzAnswer answer = qrz_request(transport, key, "FETCH", std::make_pair(std::string("OPTION"), option));
        const std::string* result = find(answer, "RESULT");
        const std::string* count_text = find(answer, "COUNT");
        const std::string* reason = find(answer, "REASON");
        // FAIL with COUNT 0 and no reason means that nothing (more) was found. It must be handled
        // before check_qrz_result, which would throw on it.
        if (result && *result == "FAIL" && count_text && model::trimmed(*count_text) == "0" &&
            (!reason || model::trimmed(*reason).empty()))
            return out;
        check_qrz_result(answer, key);
        if (!count_text) throw Error(bilingual("QRZ nie podał liczby QSO.", "QRZ did not give the number of QSOs."));
        const std::optional<uint64_t> count = read_u64(*count_text, true);
        if (!count) throw Error(bilingual("Nieprawidłowa liczba QSO z QRZ.", "Invalid QSO count from QRZ."));
        if (*count == 0) return out;
        ++pages;
        const std::string* adif = find(answer, "ADIF");
        if (!adif) throw Error("Brak danych ADIF z QRZ.");
        adif::AdifRead read = adif::read_adif(*adif, station.value_or(""), !station.has_value());
        if (!station && (!read.skipped.empty() || read.qsos.empty()))
            throw Error(bilingual("Nie udało się odczytać wszystkich QSO z QRZ. Wynik nie został zapisany.",
                                  "Could not read all QSOs from QRZ. The result was not saved."));
        // Skipped records count as entries too, so one unreadable record does not make a page look
        // incomplete. A COUNT of 600 or 250 expects 250 entries, a COUNT of 73 expects 73.
        const size_t entries = read.qsos.size() + read.skipped.size();
        if (entries != std::min<uint64_t>(*count, 250))
            throw Error(bilingual("Niepełna strona wyników QRZ. Wynik nie został zapisany.",
                                  "Incomplete QRZ results page. The result was not saved."));
        // The ids must be read before the contacts are moved out below. A contact whose id is
        // missing or not a plain number is passed over and does not affect the next page.
        std::optional<uint64_t> largest;
        for (const model::Qso& q : read.qsos) {
            auto it = q.fields.find("APP_QRZLOG_LOGID");
            if (it == q.fields.end()) continue;
            if (const auto id = read_u64(it->second, false); id && (!largest || *id > *largest)) largest = id;
        }
        if (!read.qsos.empty()) out.pages.push_back(std::move(read.qsos));
        for (adif::SkippedRecord& s : read.skipped) out.unreadable.push_back({s.call.value_or(""), std::move(s.message)});
        if (entries < 250) return out;
        // The next start must lie beyond the present one, or the loop could fetch the same page
        // again. With `after` at 501, a highest id of 500 gives 501 once more and is refused. The
        // maximum is tested first so that adding 1 cannot wrap to 0.
        if (!largest || *largest == std::numeric_limits<uint64_t>::max() || *largest + 1 <= after)
            throw Error(bilingual("QRZ nie zwrócił poprawnej kolejnej strony.", "QRZ did not return a valid next page."));
        after = *largest + 1;
    }
}

QrzFetch fetch_qrz_records(web::QrzTransport& transport, std::string_view key, std::string_view prefix,
                           const std::optional<std::string>& status, const std::optional<std::string>& station, size_t page_limit,
                           Deadline deadline) {
    QrzPages pages = fetch_qrz_pages(transport, key, prefix, status, station, page_limit, deadline);
    QrzFetch out;
    // A single page is handed over whole; several are joined in page order. No pages at all takes
    // the second branch and gives an empty list.
    if (pages.pages.size() == 1) {
        out.records = std::move(pages.pages.front());
    } else {
        out.records.reserve(pages.records());
        for (auto& page : pages.pages)
            for (model::Qso& q : page) out.records.push_back(std::move(q));
    }
    out.unreadable = std::move(pages.unreadable);
    return out;
}

std::vector<model::Qso> fetch_qrz_days(web::QrzTransport& transport, std::string_view key, const QrzDayRange& range,
                                       bool confirmed, Deadline deadline) {
    std::string prefix;
    if (range.call) prefix = "CALL:" + *range.call + ",";
    prefix += "BETWEEN:" + range.start + "+" + range.end + ",";
    // Without a station, a page with an unreadable record throws, so the `unreadable` list dropped
    // here is always empty.
    return fetch_qrz_records(transport, key, prefix, std::string(confirmed ? "CONFIRMED" : "ALL"), std::nullopt, 40, deadline)
        .records;
}

std::optional<std::string> qrz_date_field(const QrzAnswer& answer, std::string_view name) {
    const std::string* value = find(answer, name);
    if (!value) return std::nullopt;
    std::string text = model::trimmed(*value);
    // Returns nothing both for an absent field and for one that is not a real day; callers cannot
    // tell the two apart.
    if (!is_day_text(text)) return std::nullopt;
    return text;
}

std::vector<std::string> qrz_answer_summary(const QrzAnswer& answer, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& [name, value] : answer) {
        if (name == "ADIF") continue;
        // Masking before the cut keeps a key that crosses the 120th character from leaving its
        // first part in the text.
        out.push_back(name + "=" + first_characters(mask_qrz_key(value, key), 120));
    }
    return out;
}

std::string describe_qrz_fetch(web::QrzTransport& transport, std::string_view key, std::string_view option) {
    try {
        // RESULT is deliberately not judged, so a refusal is described by its fields like any
        // other answer.
        const QrzAnswer answer = qrz_request(transport, key, "FETCH", std::make_pair(std::string("OPTION"), std::string(option)));
        std::string out;
        for (const std::string& item : qrz_answer_summary(answer, key)) {
            if (!out.empty()) out += ", ";
            out += item;
        }
        return out;
    } catch (const Error& e) {
        return e.chain();
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace vantrel::qrz
