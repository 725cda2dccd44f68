/*
 * Translates the English reasons for skipped ADIF records into Polish and sorts them into kinds
 * for counting. Both jobs look a text up in kReasons through match; the translation also splits a
 * text at ": " and translates each cause in turn, while the sorting settles for the outermost
 * reason it knows. A kind found this way is later turned into a display name through kLabels.
 * Syntax errors take a separate path, built from the error's fields and not from its text. The
 * tables are constant and nothing is kept between calls.
 */
#include "requests/common/import_reasons.h"

#include <optional>

#include "adif/record.h"
#include "base/language.h"

namespace vantrel::requests {

namespace {

// What a framed reason holds between its head and tail.
enum class Middle { Value, Name, Number, Dates };

// One reason the record's reading or the contact rules give: fixed (the whole text is `head`) or
// framed around a field, a value or a count, which is kept between the Polish head and tail.
// Plain comparisons: a file may have a million skipped.
struct Reason {
    // Each kind used in kReasons needs a row in kLabels; without one its records would be counted
    // apart but shown as "other reason".
    std::string_view kind;
    // The English parts are compared character by character with the incoming text. If the wording
    // changes where a reason is produced, it must change here too, or the reason stays in English
    // and counts as "other".
    std::string_view head, tail, polish_head, polish_tail;
    bool fixed = false;
    // Not looked at when the reason is fixed.
    Middle middle = Middle::Value;
};

// Puts the whole text in the heads and leaves both tails empty, so polish_head alone is the full
// translation.
constexpr Reason fixed(std::string_view kind, std::string_view english, std::string_view polish) {
    return Reason{kind, english, "", polish, "", true, Middle::Value};
}

// The head or the tail may be empty, but then the check on the middle carries more of the weight:
// an empty head fits the start of every text.
constexpr Reason framed(std::string_view kind, std::string_view head, std::string_view tail, std::string_view polish_head,
                        std::string_view polish_tail, Middle middle) {
    return Reason{kind, head, tail, polish_head, polish_tail, false, middle};
}

// The contact rules' texts (model/validate.cpp), the record's reading (adif/record.cpp,
// adif/reader.h) and the instant reader's causes (base/time.cpp).
constexpr Reason kReasons[] = {
    fixed("owner", adif::kUnownedMessage, "plik nie podaje STATION_CALLSIGN ani OPERATOR; przy imporcie wskaż, czyj to dziennik"),
    fixed("owner", adif::kMissingStationMessage, "rekord nie podaje STATION_CALLSIGN"),
    fixed("callsign", "callsigns must be uppercase ASCII, digits or / (1..32 characters)",
          "znak wywoławczy może mieć tylko wielkie litery ASCII, cyfry i / (od 1 do 32 znaków)"),
    fixed("band", "invalid band", "nieprawidłowe pasmo"),
    fixed("mode", "invalid mode", "nieprawidłowa emisja"),
    fixed("limits", "QSO exceeds limits", "łączność przekracza limity"),
    fixed("frequency", "invalid frequency", "nieprawidłowa częstotliwość"),
    fixed("frequency", "number too large to fit in target type", "częstotliwość jest za duża"),
    fixed("submode", "invalid submode", "nieprawidłowa podemisja"),
    fixed("report", "invalid signal report", "nieprawidłowy raport"),
    fixed("locator", "invalid grid locator", "nieprawidłowy lokator"),
    fixed("end", "QSO cannot end before it starts", "łączność nie może skończyć się przed swoim początkiem"),
    fixed("fields", "too many extra fields", "za dużo dodatkowych pól"),
    fixed("fields", "extra field names must be ADIF names: uppercase, digits or _",
          "nazwy dodatkowych pól muszą być nazwami ADIF: wielkie litery, cyfry lub _"),
    fixed("reference", "invalid reference", "nieprawidłowe odniesienie (referencja programu)"),
    fixed("reference", "duplicate reference", "powtórzone odniesienie (referencja programu)"),
    fixed("date", "start_utc must end in Z", "początek łączności musi być podany w UTC (z Z na końcu)"),
    fixed("date", "end_utc must end in Z", "koniec łączności musi być podany w UTC (z Z na końcu)"),
    fixed("date", "input contains invalid characters", "data lub godzina ma niedozwolone znaki"),
    fixed("date", "premature end of input", "data lub godzina jest za krótka"),
    fixed("date", "trailing input", "po dacie i godzinie jest coś jeszcze"),
    fixed("date", "input is out of range", "takiego dnia lub takiej godziny nie ma w kalendarzu"),
    framed("frequency", "frequency is not a number: ", "", "częstotliwość nie jest liczbą: ", "", Middle::Value),
    framed("comment", "COMMENT is ", " bytes, over the limit of 4 KiB", "COMMENT ma ", " bajtów, ponad limit 4 KiB",
           Middle::Number),
    framed("references", "the record gives ",
           " references (SIG_INFO, MY_SIG_INFO, IOTA and the _REF fields), over the limit of 32", "rekord podaje ",
           " odniesień (SIG_INFO, MY_SIG_INFO, IOTA i pola _REF), ponad limit 32", Middle::Number),
    framed("date", "QSO_DATE must be YYYYMMDD, got ", "", "QSO_DATE musi mieć postać RRRRMMDD, a jest ", "", Middle::Value),
    framed("time", "time must be HHMM or HHMMSS, got ", "", "godzina musi mieć postać GGMM lub GGMMSS, a jest ", "",
           Middle::Value),
    framed("fields", "", " is already a field of this record; it cannot also be an extra field", "",
           " to już pole tego rekordu; nie może być też polem dodatkowym", Middle::Name),
    framed("fields", "invalid value for extra field ", "", "nieprawidłowa wartość dodatkowego pola ", "", Middle::Name),
    // "QSO_DATE 20240230 with TIME_ON 1200": the fields the middle names are checked apart.
    framed("date", "", " is not a real date and time", "", " to nie jest prawdziwa data i godzina", Middle::Dates),
};

// Refuses an empty middle, so a tail with nothing before it is not taken for a reason about a
// field. Lowercase letters and spaces fail too, which keeps longer sentences out.
bool is_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The digits are copied into the translation as text and never converted, so a count of any length
// passes without overflow.
bool is_number(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// "QSO_DATE 20240230 with TIME_ON 1200" in Polish: "QSO_DATE 20240230 z TIME_ON 1200".
std::optional<std::string> dates_in_polish(std::string_view s) {
    const size_t with = s.find(" with ");
    if (with == std::string_view::npos) return std::nullopt;
    // The 6 is the length of " with ", spaces included.
    const std::string_view date = s.substr(0, with), time = s.substr(with + 6);
    const auto named = [](std::string_view part, std::initializer_list<std::string_view> names) {
        for (std::string_view n : names)
            if (part.starts_with(n) && part.size() > n.size() && part[n.size()] == ' ') return true;
        return false;
    };
    // Requiring a space after the name keeps QSO_DATE from matching the start of QSO_DATE_OFF, so
    // the order of the names does not matter. The values after the names are not checked.
    if (!named(date, {"QSO_DATE_OFF", "QSO_DATE"}) || !named(time, {"TIME_ON", "TIME_OFF"})) return std::nullopt;
    return std::string(date) + " z " + std::string(time);
}

// The reason `s` is, whole, and what its middle holds in Polish; none when it is none of these.
const Reason* match(std::string_view s, std::string& middle) {
    // The first row that fits wins. The result points into the constant table and stays valid;
    // middle is written only when a framed row matches.
    for (const Reason& r : kReasons) {
        if (r.fixed) {
            if (s == r.head) return &r;
            continue;
        }
        // The length check keeps head and tail from claiming the same characters in a short text.
        if (s.size() < r.head.size() + r.tail.size() || !s.starts_with(r.head) || !s.ends_with(r.tail)) continue;
        // For "COMMENT is 5000 bytes, over the limit of 4 KiB" the head takes 11 characters and
        // the tail 31 of 46, which leaves "5000".
        const std::string_view m = s.substr(r.head.size(), s.size() - r.head.size() - r.tail.size());
        switch (r.middle) {
            // Accepts whatever stands there, even nothing or a text with ": " in it, since it
            // quotes what the file held.
            case Middle::Value: middle = std::string(m); return &r;
            case Middle::Name:
                // Inside the switch, continue acts on the loop over the table, so a middle of the
                // wrong form lets later rows be tried.
                if (!is_name(m)) continue;
                middle = std::string(m);
                return &r;
            case Middle::Number:
                if (!is_number(m)) continue;
                middle = std::string(m);
                return &r;
            case Middle::Dates:
                if (std::optional<std::string> polish = dates_in_polish(m)) {
                    middle = std::move(*polish);
                    return &r;
                }
                continue;
        }
    }
    return nullptr;
}

std::optional<std::string> polish_segment(std::string_view s) {
    std::string middle;
    const Reason* r = match(s, middle);
    // An unknown text gives no value instead of the English one, so that polish_chain can try
    // another cut.
    if (!r) return std::nullopt;
    if (r->fixed) return std::string(r->polish_head);
    return std::string(r->polish_head) + middle + std::string(r->polish_tail);
}

// A reason with its causes after ": ", each in Polish; none when a part is none of the table's.
std::optional<std::string> polish_chain(std::string_view s) {
    // The whole text goes first because a reason can contain ": " itself: "frequency is not a
    // number: abc" is one reason, not a reason with a cause.
    if (std::optional<std::string> whole = polish_segment(s)) return whole;
    // Cuts are tried from the left. "invalid frequency: number too large to fit in target type" is
    // cut at 17, and both parts are known, giving "nieprawidłowa częstotliwość: częstotliwość jest
    // za duża".
    for (size_t at = s.find(": "); at != std::string_view::npos; at = s.find(": ", at + 1)) {
        std::optional<std::string> head = polish_segment(s.substr(0, at));
        if (!head) continue;
        // The recursion gets a shorter text each time, so it ends. If the rest cannot be
        // translated in full, the next cut is tried.
        if (std::optional<std::string> rest = polish_chain(s.substr(at + 2))) return *head + ": " + *rest;
    }
    return std::nullopt;
}

struct Label {
    std::string_view kind, polish, english;
};

// The kind is the key used for counting and must match kReasons exactly; the other two columns are
// only shown.
constexpr Label kLabels[] = {
    {"owner", "bez właściciela (STATION_CALLSIGN, OPERATOR)", "no owner (STATION_CALLSIGN, OPERATOR)"},
    {"callsign", "nieprawidłowy znak", "invalid callsign"},
    {"band", "nieprawidłowe pasmo", "invalid band"},
    {"mode", "nieprawidłowa emisja", "invalid mode"},
    {"submode", "nieprawidłowa podemisja", "invalid submode"},
    {"frequency", "nieprawidłowa częstotliwość", "invalid frequency"},
    {"report", "nieprawidłowy raport", "invalid signal report"},
    {"locator", "nieprawidłowy lokator", "invalid locator"},
    {"date", "nieprawidłowa data lub godzina", "invalid date or time"},
    {"time", "godzina nie w postaci GGMM lub GGMMSS", "time not as HHMM or HHMMSS"},
    {"end", "koniec przed początkiem", "ends before it starts"},
    {"comment", "COMMENT dłuższy niż 4 KiB", "COMMENT over 4 KiB"},
    {"references", "ponad 32 odniesienia", "over 32 references"},
    {"reference", "nieprawidłowe odniesienie", "invalid reference"},
    {"limits", "łączność przekracza limity", "QSO exceeds limits"},
    {"fields", "nieprawidłowe pola dodatkowe", "invalid extra fields"},
    {"other", "inny powód", "other reason"},
};

}  // namespace

std::string import_reason_text(std::string_view reason) {
    if (english()) return std::string(reason);
    // All or nothing: one unknown cause leaves the whole reason in English, so the operator never
    // gets a text half translated.
    if (std::optional<std::string> polish = polish_chain(reason)) return std::move(*polish);
    return std::string(reason);
}

std::string_view import_reason_kind(std::string_view reason) {
    std::string middle;
    // The whole text is tried before any cut, as in polish_chain. After that an unknown cause does
    // no harm: "invalid band: xyz" still counts as "band", though import_reason_text leaves it in
    // English.
    if (const Reason* r = match(reason, middle)) return r->kind;
    // The outermost reason names the kind; its causes only say more.
    for (size_t at = reason.find(": "); at != std::string_view::npos; at = reason.find(": ", at + 1))
        if (const Reason* r = match(reason.substr(0, at), middle)) return r->kind;
    return "other";
}

std::string import_reason_label(std::string_view kind) {
    for (const Label& l : kLabels)
        if (l.kind == kind) return bilingual(l.polish, l.english);
    // Reached for a kind without a row; the words are the same as in the "other" row.
    return bilingual("inny powód", "other reason");
}

std::string adif_syntax_text(const adif::AdifSyntaxError& e) {
    using Kind = adif::AdifSyntaxError::Kind;
    using Number = adif::AdifSyntaxError::Number;
    // English needs no assembly here; the rest of the function builds the Polish text from the
    // error's parts.
    if (english()) return e.what();
    const std::string& name = e.name();
    // Shifting by 20 divides by 1048576 and drops any remainder, so a limit of 3145728 bytes reads
    // as 3.
    const std::string mib = std::to_string(adif::kMaxRecordBytes >> 20);
    std::string text;
    switch (e.kind()) {
        case Kind::NeverClosed: text = "znacznik pola nie ma zamykającego >"; break;
        case Kind::NoName: text = "znacznik pola nie ma nazwy"; break;
        case Kind::NoLength: text = "pole " + name + " nie ma podanej długości"; break;
        case Kind::UnreadableLength:
            // Ends in ": " because the inner switch adds the cause; its breaks leave only that
            // switch, and the one after it ends this case.
            text = "długość pola " + name + " nie jest liczbą: ";
            switch (e.number()) {
                case Number::Empty: text += "jest pusta"; break;
                case Number::InvalidDigit: text += "ma znak, który nie jest cyfrą"; break;
                case Number::TooLarge: text += "jest za duża"; break;
            }
            break;
        case Kind::ValueTooShort:
            text = "nie można odczytać wartości pola " + name + ": podana długość " + std::to_string(e.length()) +
                   " nie sięga następnego pola, ani liczona w bajtach, ani w znakach";
            break;
        case Kind::HeaderTooLong:
            text = "nagłówek pliku jest dłuższy niż " + mib + " MiB i nie kończy go <EOH>; to nie jest plik ADIF";
            break;
        case Kind::ValueTooLong: text = "jedna wartość pliku jest dłuższa niż " + mib + " MiB; to nie jest rekord ADIF"; break;
    }
    // The place is added once here for every kind, so the cases above must not add it themselves.
    return text + " (wiersz " + std::to_string(e.line()) + ", kolumna " + std::to_string(e.column()) + ")";
}

}  // namespace vantrel::requests
