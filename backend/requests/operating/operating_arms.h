#pragma once
// The handlers of the operating room: the operating context and presets, the rig link's share of
// a change of context, and the radio links.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/operating/operating_payloads.h"
#include "requests/operating/radio_payloads.h"
#include "store/service_records.h"
#include "store/store.h"

namespace vantrel::requests {

// The operating context: set_operating, log_entry and the four preset kinds.
void set_operating_arm(logbooks::DesktopState& state, const SetOperatingRequest& request);
void log_entry_arm(logbooks::DesktopState& state, const LogEntryRequest& request);
// The contacts waiting beside the entry, as kept: an array, empty when none wait.
json::Value unsaved_contacts_arm(logbooks::DesktopState& state);
// Keeps the list given in place of the one before; an empty list removes the row.
json::Value keep_unsaved_contacts_arm(logbooks::DesktopState& state, const KeepUnsavedContactsRequest& request);
void save_preset_arm(logbooks::DesktopState& state, const SavePresetRequest& request);
void update_preset_arm(logbooks::DesktopState& state, const UpdatePresetRequest& request);
void activate_preset_arm(logbooks::DesktopState& state, const PresetIdRequest& request);
void delete_preset_arm(logbooks::DesktopState& state, const PresetIdRequest& request);

// After a context change is stored: with rig control on, restarts the rig link when the
// connection the stored context selects differs from the one it watches, so switching between
// profiles that name the same radio keeps the link running. Throws the restart's error.
void apply_operating_rig(logbooks::DesktopState& state, store::Store& store);

// The radio links: rig, rig_identify, wsjtx.
void rig_arm(logbooks::DesktopState& state, const RigRequest& request);
json::Value rig_identify_arm(const RigIdentifyRequest& request);
void wsjtx_arm(logbooks::DesktopState& state, const WsjtxRequest& request);

}  // namespace vantrel::requests
