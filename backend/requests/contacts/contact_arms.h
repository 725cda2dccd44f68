#pragma once
// The arms of the contact-change kinds: save, delete, purge, restore_contacts, purge_contacts,
// empty_trash and history.
#include <map>
#include <string>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/contacts/contact_payloads.h"

namespace vantrel::requests {

void save_arm(logbooks::DesktopState& state, SaveRequest request);
void delete_arm(logbooks::DesktopState& state, const DeleteRequest& request);
void purge_arm(logbooks::DesktopState& state, const PurgeRequest& request);
json::Value restore_contacts_arm(logbooks::DesktopState& state, const RestoreContactsRequest& request);
json::Value purge_contacts_arm(logbooks::DesktopState& state, const PurgeContactsRequest& request);
json::Value empty_trash_arm(logbooks::DesktopState& state);
json::Value history_arm(logbooks::DesktopState& state, const HistoryRequest& request);

}  // namespace vantrel::requests
