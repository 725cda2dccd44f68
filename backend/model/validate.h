#pragma once
// The rules every contact meets before it enters the log, and the one normalisation step.
#include <cstddef>

#include "model/qso.h"

namespace vantrel::model {

// The contact's bounds, in bytes, for its texts.
inline constexpr size_t kMaxCommentBytes = 4096;
inline constexpr size_t kMaxBandBytes = 16;
// Mode, submode and the signal reports.
inline constexpr size_t kMaxShortTextBytes = 32;

// Throws vantrel::Error with the message of the first rule the contact breaks; changes nothing.
void validate_qso(const Qso& q);

// Moves the "IOTA" (remote) and "MY_IOTA" (local) extra fields into `references` and sorts the
// reference list by program, code, then remote before local (stable). Cannot fail.
void normalize_iota_references(Qso& q);

}  // namespace vantrel::model
