#pragma once
// Which devices a synchronisation talks to, and where.
#include <vector>

#include "network/sync.h"
#include "store/store.h"

namespace vantrel::network {

// Every other device in good standing that has an address, in grant order: its remembered LAN
// address, then a remembered route address, then its current route record; no address twice.
std::vector<SyncPeer> list_sync_peers(store::Store& store);

}  // namespace vantrel::network
