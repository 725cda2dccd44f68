#pragma once
// WSJT-X sends each logged contact twice: as a QSO Logged message (its texts in UTF-8) and as
// a Logged ADIF text (in Latin-1, with "?" for every letter Latin-1 lacks). The texts of the
// first give back the letters the second lost.
#include <cstddef>
#include <string>
#include <string_view>

#include "adif/reader.h"
#include "wsjtx/datagram.h"

namespace vantrel::wsjtx {

// A text as WSJT-X writes it into its Latin-1 ADIF: each UTF-16 unit past U+00FF becomes "?"
// (so a letter outside the Basic Multilingual Plane becomes two); the rest stays as UTF-8.
std::string latin1_form(std::string_view utf8);

// Whether the record is the contact of the message: the same call, the same start (to the
// second, or to the minute when the record's TIME_ON has four digits), and the same band (or,
// where neither gives one, a frequency within a kilohertz).
bool same_contact(const adif::AdifRecord& record, const QsoLogged& qso);

// Whether any record of a Logged ADIF text is the contact of the message.
bool text_has_contact(std::string_view adif, const QsoLogged& qso);

// Every value of the record that holds "?" where a text of the message held a letter Latin-1
// lacks takes that text: the message's own field of that name first (NAME, COMMENT, OPERATOR,
// the exchanges, …), otherwise the one text of the message whose Latin-1 form it is. A value
// that differs from the text in anything but those letters is left as it is. Gives how many
// values were taken.
size_t restore_letters(adif::AdifRecord& record, const QsoLogged& qso);

}  // namespace vantrel::wsjtx
