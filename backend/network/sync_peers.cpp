/*
 * Joins three sources by device: the grants, the remembered peers and the current route records.
 * The grants drive the loop, so a remembered address or route whose device has no grant never
 * reaches the result.
 */
#include "network/sync_peers.h"

#include <algorithm>
#include <map>

#include "network/messages.h"
#include "network/sync_records.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/settings.h"
#include "store/tables.h"

namespace vantrel::network {

std::vector<SyncPeer> list_sync_peers(store::Store& store) {
    store::Connection& c = store.connection();
    const Uuid own = store::load_identity(c).device.id;
    std::map<Uuid, std::string> remembered;
    // A later record for the same device would replace an earlier one, leaving one remembered
    // address per device.
    for (Peer& p : load_peers(c)) remembered[p.device] = std::move(p.address);
    const std::map<Uuid, std::string> routes = store::load_current_routes(c);
    std::vector<SyncPeer> out;
    for (const store::SignedGrant& grant : store::load_grants(c)) {
        const Uuid& device = grant.body.device.id;
        if (device == own) continue;
        try {
            // The check answers by throwing; any failure in it drops this device alone and the
            // loop goes on.
            store::check_device_standing(store, grant, grant.body.device.transport_key);
        } catch (const std::exception&) {
            continue;
        }
        SyncPeer peer{device, {}};
        auto add = [&](const std::string& address) {
            if (std::find(peer.addresses.begin(), peer.addresses.end(), address) == peer.addresses.end())
                peer.addresses.push_back(address);
        };
        // Example: remembered LAN address A and current route R give {A, R}; if R itself is the
        // remembered address, `add` keeps it once.
        const auto stored = remembered.find(device);
        const bool stored_is_route = stored != remembered.end() && stored->second.starts_with(kRoutePrefix);
        if (stored != remembered.end() && !stored_is_route) add(stored->second);
        if (stored_is_route) add(stored->second);
        if (const auto route = routes.find(device); route != routes.end()) add(route->second);
        if (!peer.addresses.empty()) out.push_back(std::move(peer));
    }
    return out;
}

}  // namespace vantrel::network
