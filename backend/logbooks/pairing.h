#pragma once
// The desktop's side of pairing, through which the session server asks this device about a
// device that wants to join. Attempts, the open window and the user's answer all live in the
// logbook's SharedStatus.
#include <chrono>
#include <optional>
#include <string>

#include "logbooks/state.h"

namespace vantrel::logbooks {

inline constexpr std::chrono::seconds kPairingAnswerWait{90};

class PairingHook {
public:
    explicit PairingHook(StatusHandle status, std::chrono::milliseconds answer_wait = kPairingAnswerWait)
        : status_(std::move(status)), answer_wait_(answer_wait) {}

    // A request that carries only a check code: this program never admits a device that way.
    bool approve_pair_request(const PairingRequest&) { return false; }
    // The open pairing code for one more attempt (at most five per window), or none.
    std::optional<std::string> take_pairing_code();
    // Publishes the request, waits for the user's answer and closes the window; true only for a
    // yes while the code is still the one the peer proved.
    bool confirm_code_pairing(const PairingRequest& request, const std::string& code);

private:
    StatusHandle status_;
    std::chrono::milliseconds answer_wait_;
};

// Whether the pairing window is open at `now`.
bool pairing_window_open(const SharedStatus& status, SteadyTime now);
// Closes the window, wipes the code and refuses a waiting request (deactivation).
void close_pairing_window(SharedStatus& status);
// Delivers the user's answer to the waiting request; false when none is waiting.
bool send_pairing_answer(SharedStatus& status, bool answer);
// Overwrites the code's characters before it is dropped.
void wipe_pairing_code(SharedStatus& status);

}  // namespace vantrel::logbooks
