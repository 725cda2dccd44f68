/*
 * Turns the English reason for skipping a record into the text the operator reads. With English in
 * use the reason passes through as it came. Otherwise it is tried against whole texts, then
 * against texts with a variable middle, then against the date and time form, and the first match
 * gives the Polish text. Matching goes by exact wording, so a reason reworded where it is produced
 * must be reworded here too, or it is shown in English.
 */
#include "requests/files/import_reasons.h"

#include "adif/record.h"
#include "json/language.h"

namespace vantrel::requests {

namespace {

// Matched against the whole reason, so one differing character makes the entry miss.
struct Fixed {
    std::string_view english, polish;
};

// The contact rules' fixed texts (model/validate.cpp) and the reader's (adif/record.cpp).
constexpr Fixed kFixed[] = {
    {adif::kUnownedMessage, "plik nie podaje STATION_CALLSIGN ani OPERATOR; przy imporcie wskaż, czyj to dziennik"},
    {"callsigns must be uppercase ASCII, digits or / (1..32 characters)",
     "znak wywoławczy może mieć tylko wielkie litery ASCII, cyfry i / (od 1 do 32 znaków)"},
    {"invalid band", "nieprawidłowe pasmo"},
    {"invalid mode", "nieprawidłowa emisja"},
    {"QSO exceeds limits", "łączność przekracza limity"},
    {"invalid frequency", "nieprawidłowa częstotliwość"},
    {"invalid submode", "nieprawidłowa podemisja"},
    {"invalid signal report", "nieprawidłowy raport"},
    {"invalid grid locator", "nieprawidłowy lokator"},
    {"QSO cannot end before it starts", "łączność nie może skończyć się przed swoim początkiem"},
    {"too many extra fields", "za dużo dodatkowych pól"},
    {"extra field names must be ADIF names: uppercase, digits or _",
     "nazwy dodatkowych pól muszą być nazwami ADIF: wielkie litery, cyfry lub _"},
    {"invalid reference", "nieprawidłowe odniesienie (referencja programu)"},
    {"duplicate reference", "powtórzone odniesienie (referencja programu)"},
    {"number too large to fit in target type", "liczba jest za duża"},
};

// The reasons that name a field, a value or a count: what stands between the English head and
// tail is kept between the Polish ones. Plain comparisons: a file may have a million skipped.
struct Framed {
    // Either side may be empty. "COMMENT is 5000 bytes, over the limit of 4 KiB" leaves the middle
    // "5000" and gives "COMMENT ma 5000 bajtów, ponad limit 4 KiB".
    std::string_view head, tail, polish_head, polish_tail;
};

// The first entry that fits wins; the one with an empty head is told by its tail alone.
constexpr Framed kFramed[] = {
    {"frequency is not a number: ", "", "częstotliwość nie jest liczbą: ", ""},
    {"COMMENT is ", " bytes, over the limit of 4 KiB", "COMMENT ma ", " bajtów, ponad limit 4 KiB"},
    {"the record gives ", " references (SIG_INFO, MY_SIG_INFO, IOTA and the _REF fields), over the limit of 32", "rekord podaje ",
     " odniesień (SIG_INFO, MY_SIG_INFO, IOTA i pola _REF), ponad limit 32"},
    {"QSO_DATE must be YYYYMMDD, got ", "", "QSO_DATE musi mieć postać RRRRMMDD, a jest ", ""},
    {"time must be HHMM or HHMMSS, got ", "", "godzina musi mieć postać GGMM lub GGMMSS, a jest ", ""},
    {"", " is already a field of this record; it cannot also be an extra field", "",
     " to już pole tego rekordu; nie może być też polem dodatkowym"},
    {"invalid value for extra field ", "", "nieprawidłowa wartość dodatkowego pola ", ""},
};

constexpr std::string_view kNotRealTail = " is not a real date and time";

}  // namespace

std::string import_reason_text(std::string_view reason) {
    if (english()) return std::string(reason);
    for (const Fixed& f : kFixed)
        if (reason == f.english) return std::string(f.polish);
    for (const Framed& f : kFramed) {
        // The length test keeps head and tail from overlapping in a short reason, and the
        // subtraction on the next line from wrapping below zero.
        if (reason.size() < f.head.size() + f.tail.size() || !reason.starts_with(f.head) || !reason.ends_with(f.tail)) continue;
        const std::string_view middle = reason.substr(f.head.size(), reason.size() - f.head.size() - f.tail.size());
        return std::string(f.polish_head) + std::string(middle) + std::string(f.polish_tail);
    }
    // "QSO_DATE 20240230 with TIME_ON 1200 is not a real date and time".
    if (reason.ends_with(kNotRealTail)) {
        std::string_view fields = reason.substr(0, reason.size() - kNotRealTail.size());
        // The six bytes of " with " are dropped and " z " put in their place. The example above
        // becomes "QSO_DATE 20240230 z TIME_ON 1200 to nie jest prawdziwa data i godzina". Without
        // " with " the reason falls through unchanged.
        if (const size_t with = fields.find(" with "); with != std::string_view::npos)
            return std::string(fields.substr(0, with)) + " z " + std::string(fields.substr(with + 6)) +
                   " to nie jest prawdziwa data i godzina";
    }
    return std::string(reason);
}

}  // namespace vantrel::requests
