/*
 * Runs the callsign lookups and keeps the accounts they log in with. Each arm opens the logbook
 * store for itself, while the lookup clients live in state.lookup_cache and are shared between
 * requests. Because those clients outlast a request, the arms that set or remove an account empty
 * them once the store has changed.
 */
#include "requests/services/service_arms.h"

#include "base/error.h"
#include "lookup/lookup.h"
#include "logbooks/store_access.h"

namespace vantrel::requests {
namespace {

// The first call makes the clients and later calls get the same object, which the cache in `state`
// keeps alive behind the returned reference.
lookup::LookupClients& clients_of(logbooks::DesktopState& state) {
    return *state.lookup_cache.get_or_make<lookup::LookupClients>([] { return std::make_shared<lookup::LookupClients>(); });
}

}  // namespace

json::Value lookup_arm(logbooks::DesktopState& state, const LookupRequest& request) {
    // The blank call is refused before any store is opened.
    if (lookup::main_callsign(request.call).empty()) throw Error("podaj znak do wyszukania");
    store::Store store = logbooks::open_logbook_store(state);
    return lookup::answer_lookup(store, clients_of(state), state.fetch, request.call);
}

void set_lookup_arm(logbooks::DesktopState& state, const SetLookupRequest& request) {
    // The login is tried before the store is opened, so a refusal thrown here leaves the stored
    // account and the cached clients as they were.
    if (request.verify) {
        lookup::LookupClient check(request.provider, lookup::trim(request.username), request.password, state.fetch);
        lookup::verify_lookup_login(check);
    }
    {
        store::Store store = logbooks::open_logbook_store(state);
        lookup::set_lookup_account(store, request.provider, request.username, request.password);
    }
    // Cleared only after the save: emptied earlier, the cache could be filled again by a lookup
    // still reading the old account.
    lookup::clear_lookup_clients(clients_of(state));
}

void move_lookup_arm(logbooks::DesktopState& state, const MoveLookupRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    lookup::move_lookup_account(store, request.provider, request.earlier);
}

void clear_lookup_arm(logbooks::DesktopState& state, const ClearLookupRequest& request) {
    {
        store::Store store = logbooks::open_logbook_store(state);
        lookup::remove_lookup_accounts(store, request.provider);
    }
    lookup::clear_lookup_clients(clients_of(state));
}

}  // namespace vantrel::requests
