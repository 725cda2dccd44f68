#pragma once
// What a listener's logbook (one that logs stations heard, not contacts made) changes in the
// requests of several rooms.
#include <map>
#include <string>

#include "store/store.h"

namespace vantrel::requests {

// Fails with the bilingual text in a listener's logbook: file, QRZ and LoTW confirmations are
// for two-way contacts only.
void refuse_listener_logbook(store::Store& store);

// A listener's logbook marks the contact "SWL" and checks the other station's call; any other
// logbook drops both fields. Throws the bilingual refusal.
void apply_listener_fields(std::map<std::string, std::string>& fields, bool listener);

}  // namespace vantrel::requests
