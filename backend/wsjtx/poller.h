#pragma once
// The radio poller of one logbook: the thread "vantrel-rig" that reads frequency and mode from
// rigctld once a second and carries what the radio changed into the operating context, and its
// start and restart under the rig service lock.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "logbooks/state.h"
#include "store/service_records.h"
#include "store/store.h"
#include "wsjtx/rigctld.h"

namespace vantrel::wsjtx {

inline constexpr std::chrono::seconds kPollPause{1};
inline constexpr std::chrono::seconds kRetryPause{3};
inline constexpr std::chrono::milliseconds kWaitSlice{100};

using RigStoreOpener = std::function<store::Store()>;

struct PollerContext {
    RigEndpoint endpoint;
    RigStoreOpener open_store;
    std::shared_ptr<logbooks::Guarded<logbooks::RigStatus>> status;
    logbooks::StopFlag stop;
    logbooks::StatusHandle shared;
};

// Sleeps `total` in slices of at most 100 ms, testing the stop flag before each; false when
// the flag ended it.
bool wait_unless_stopped(const logbooks::StopFlag& stop, std::chrono::milliseconds total);

// What a reading changes in the stored context: only what the radio itself changed since
// `previous`. One transaction; answers whether it stored a change.
bool apply_rig_reading(store::Store& store, const std::optional<RigReading>& previous, const RigReading& reading);

void run_rig_poller(PollerContext& context);

// "Enter the rigctld address and port." in the interface language.
std::string rig_address_missing();

// Trims each radio's name and host; keeps those with both non-empty, in order.
std::vector<model::Radio> normalize_radios(const std::vector<model::Radio>& radios);
// The endpoint for the context's rig text: the first choice naming a radio, else the
// settings' own host and port; `enabled` copied, no radios.
store::RigSettings effective_rig_settings(const store::RigSettings& settings, std::string_view rig_text);

logbooks::ServiceHandle start_rig_poller(const store::RigSettings& connection, logbooks::DesktopState& state);
// Stops the running poller, resets the status and, when enabled, starts one on the endpoint the
// operating context's rig selects; moving to another endpoint empties the stored frequency.
void apply_rig_settings(logbooks::DesktopState& state, store::Store& store, const store::RigSettings& settings);

}  // namespace vantrel::wsjtx
