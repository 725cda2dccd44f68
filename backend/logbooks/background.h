#pragma once
// Background synchronisation: every open logbook that is not active has one thread that wakes
// from time to time and synchronises the logbook with its peers as its preferences say.
#include <chrono>
#include <cstdint>
#include <functional>

#include "logbooks/state.h"
#include "logbooks/thread.h"

namespace vantrel::logbooks {

inline constexpr std::string_view kBackgroundThreadName = "vantrel-logbook-background";
inline constexpr std::chrono::seconds kFirstBackgroundWait{15};
inline constexpr uint64_t kIdleTickSeconds = 300;  // not set up, or a failed tick
inline constexpr std::chrono::milliseconds kStopPollInterval{250};

// One pass: reads the preferences and, when they ask for it, starts the Internet listener (its
// failure never stops a tick) and runs "sync", both through the state's request port. The next
// wait in whole seconds; throws on a failed pass.
uint64_t background_tick(DesktopState& state);

// The thread body: waits (looking at the flag every 250 ms), ticks, and waits again for what
// the tick answered (300 s after a failure), until the flag is raised.
void run_logbook_background(const StopFlag& stop, const StateHandle& state, std::chrono::milliseconds first_wait);

// Starts the thread and returns its stop flag. A thread that cannot be started leaves its
// reason in the state's `background_error` (and the flag is returned all the same).
StopFlag spawn_background_thread(const StateHandle& state, std::chrono::milliseconds first_wait);

}  // namespace vantrel::logbooks
