/*
 * Keeps the two kinds of logbook apart. One function turns away requests that concern two-way
 * contacts, the other edits a contact's field map in place to suit the logbook it goes to. Both
 * signal a refusal by throwing, so a caller that gets control back may go on.
 */
#include "requests/common/listener_logbook.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/error.h"
#include "base/language.h"
#include "store/settings.h"

namespace vantrel::requests {
namespace {

constexpr size_t kMaxSwlWithChars = 32;

void ascii_upper(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

void refuse_listener_logbook(store::Store& store) {
    if (store::is_listener_log(store))
        throw Error(
            bilingual("W dzienniku nasłuchowca tego nie ma: LoTW, Logbook QRZ i plik QSL potwierdzają tylko łączności "
                      "dwustronne. Nasłuch potwierdza karta QSL albo eQSL.",
                      "Not in a listener's logbook: LoTW, the QRZ Logbook and a QSL file confirm two-way contacts only. A "
                      "listening report is confirmed by a QSL card or eQSL."));
}

void apply_listener_fields(std::map<std::string, std::string>& fields, bool listener) {
    if (!listener) {
        fields.erase("SWL");
        fields.erase("APP_VANTREL_SWL_WITH");
        return;
    }
    fields.insert_or_assign("SWL", std::string("Y"));
    auto found = fields.find("APP_VANTREL_SWL_WITH");
    if (found == fields.end()) return;
    std::string with(trim_ascii_blanks(found->second));
    // The entry is removed before the checks, so a blank value leaves no field behind and the
    // cleaned call returns only once it passes: " sp5abc/p " ends up as "SP5ABC/P".
    fields.erase(found);
    ascii_upper(with);
    if (with.empty()) return;
    // Runs after the upper-casing, which is why lower-case letters need no case here.
    const bool valid = with.size() <= kMaxSwlWithChars && std::all_of(with.begin(), with.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '/';
                       });
    if (!valid)
        throw Error(bilingual("Znak korespondenta: litery, cyfry i /.", "The other station's call: letters, digits and /."));
    fields["APP_VANTREL_SWL_WITH"] = std::move(with);
}

}  // namespace vantrel::requests
