/*
 * Keeps one logbook's code pairing in SharedStatus: the deadline, the code, the attempt count, the
 * waiting request and the promise that carries the user's answer. Each check and the change that
 * depends on it share one status lock, so two peers cannot both pass it. A peer's thread takes the
 * code, then publishes its request and blocks until an answer, a closed window or the end of the
 * wait releases it.
 */
#include "logbooks/pairing.h"

#include <algorithm>

namespace vantrel::logbooks {

bool pairing_window_open(const SharedStatus& status, SteadyTime now) {
    return status.pairing_deadline && now < *status.pairing_deadline;
}

void wipe_pairing_code(SharedStatus& status) {
    if (status.pairing_code) {
        std::fill(status.pairing_code->begin(), status.pairing_code->end(), '\0');
        status.pairing_code.reset();
    }
}

// The sender leaves the status before it is used, so a request gets at most one answer; a second
// call finds null and returns false.
bool send_pairing_answer(SharedStatus& status, bool answer) {
    std::shared_ptr<std::promise<bool>> sender = std::move(status.pairing_answer);
    status.pairing_answer.reset();
    if (!sender) return false;
    try {
        sender->set_value(answer);
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

void close_pairing_window(SharedStatus& status) {
    status.pairing_deadline.reset();
    wipe_pairing_code(status);
    send_pairing_answer(status, false);
}

std::optional<std::string> PairingHook::take_pairing_code() {
    std::optional<std::string> code;
    const bool counted = status_->with([&](SharedStatus& s) {
        if (!pairing_window_open(s, std::chrono::steady_clock::now()) || s.pairing_attempts >= kMaxPairingAttempts ||
            s.pairing_request)
            return false;
        // Counted when the code is handed out, before the peer has proved anything, so a failed
        // try uses up an attempt too.
        ++s.pairing_attempts;
        code = s.pairing_code;
        return true;
    });
    if (!counted) return std::nullopt;
    notify_changed(status_);
    return code;
}

bool PairingHook::confirm_code_pairing(const PairingRequest& request, const std::string& code) {
    std::future<bool> answer;
    const bool published = status_->with([&](SharedStatus& s) {
        const SteadyTime now = std::chrono::steady_clock::now();
        if (!pairing_window_open(s, now) || s.pairing_request || !s.pairing_code || *s.pairing_code != code) return false;
        auto sender = std::make_shared<std::promise<bool>>();
        answer = sender->get_future();
        s.pairing_answer = std::move(sender);
        s.pairing_request = request;
        s.pairing_deadline = now + answer_wait_;
        return true;
    });
    if (!published) return false;
    notify_changed(status_);

    bool yes = false;
    // The wait runs without the status lock, which the answering thread needs. Running out of time
    // leaves the answer at no.
    if (answer.wait_for(answer_wait_) == std::future_status::ready) {
        try {
            yes = answer.get();
        } catch (const std::future_error&) {
            yes = false;  // the channel was dropped without an answer
        }
    }
    status_->with([&](SharedStatus& s) {
        // The window may have closed after the user said yes; a wiped or replaced code turns that
        // yes into a no.
        yes = yes && s.pairing_code && *s.pairing_code == code;
        s.pairing_request.reset();
        s.pairing_answer.reset();
        wipe_pairing_code(s);
        s.pairing_deadline.reset();
    });
    notify_changed(status_);
    return yes;
}

}  // namespace vantrel::logbooks
