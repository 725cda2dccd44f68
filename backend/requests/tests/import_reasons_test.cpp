// Why a record was skipped, as the import's summary shows it: the rules' English in English, the
// known reasons in Polish, one that names a field or a value with that part kept.
#include "requests/files/import_reasons.h"

#include <gtest/gtest.h>

#include <string>

#include "adif/record.h"
#include "json/language.h"

namespace vantrel::requests {
namespace {

TEST(ImportReasons, KnownReasonsInPolishTheRestAsTheyStand) {
    struct Case {
        std::string english;
        const char* polish;
    };
    const Case cases[] = {
        {std::string(adif::kUnownedMessage),
         "plik nie podaje STATION_CALLSIGN ani OPERATOR; przy imporcie wskaż, czyj to dziennik"},
        {"invalid band", "nieprawidłowe pasmo"},
        {"callsigns must be uppercase ASCII, digits or / (1..32 characters)",
         "znak wywoławczy może mieć tylko wielkie litery ASCII, cyfry i / (od 1 do 32 znaków)"},
        {"frequency is not a number: 14.07x", "częstotliwość nie jest liczbą: 14.07x"},
        {"COMMENT is 5000 bytes, over the limit of 4 KiB", "COMMENT ma 5000 bajtów, ponad limit 4 KiB"},
        {"QSO_DATE 20240230 with TIME_ON 1200 is not a real date and time",
         "QSO_DATE 20240230 z TIME_ON 1200 to nie jest prawdziwa data i godzina"},
        {"time must be HHMM or HHMMSS, got 12:00", "godzina musi mieć postać GGMM lub GGMMSS, a jest 12:00"},
        {"CALL is already a field of this record; it cannot also be an extra field",
         "CALL to już pole tego rekordu; nie może być też polem dodatkowym"},
        {"invalid value for extra field APP_X", "nieprawidłowa wartość dodatkowego pola APP_X"},
        // Not one of the rules' texts: as it stands, never cut.
        {"something else went wrong", "something else went wrong"},
        {"invalid bandwidth", "invalid bandwidth"},
    };
    set_interface_language(Language::Polish);
    for (const Case& c : cases) EXPECT_EQ(import_reason_text(c.english), c.polish) << c.english;
    set_interface_language(Language::English);
    for (const Case& c : cases) EXPECT_EQ(import_reason_text(c.english), c.english);
    set_interface_language(Language::Polish);
}

}  // namespace
}  // namespace vantrel::requests
