/*
 * Answers one callsign lookup, from the cache when the stored profile is fresh and otherwise from
 * the configured services in account order. Clients are found or created under the shared map's
 * lock, and the requests run after it is released. Profiles are merged until name, town and
 * locator are filled, then cached. When no service gives a profile, a "not known" reply comes
 * before an out-of-date cached profile, and that before the first error.
 */
#include <chrono>

#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "lookup/lookup.h"
#include "model/text.h"

namespace vantrel::lookup {
namespace {

const char* const kLockText[] = {"blokada wyszukiwania znaków", "callsign lookup lock"};

[[noreturn]] void lock_failure() { throw Error(bilingual(kLockText[0], kLockText[1])); }

json::Value answer(const std::optional<Profile>& profile, bool cached) {
    json::Value v = json::Value::object();
    v.add("cached", json::Value::from_bool(cached));
    v.add("profile", profile ? to_value(*profile) : json::Value::null());
    return v;
}

// Decides whether further services are asked: a first profile with a name and town but a blank
// locator still leads to the next account.
bool complete(const Profile& p) {
    return !model::trim_unicode_whitespace(p.name).empty() && !model::trim_unicode_whitespace(p.qth).empty() &&
           !model::trim_unicode_whitespace(p.gridsquare).empty();
}

}  // namespace

void clear_lookup_clients(LookupClients& clients) {
    // Declared outside the locked block, so the clients are released after the mutex. A lookup
    // already running holds its own shared pointers and finishes with them.
    std::map<Uuid, std::shared_ptr<LookupClient>> dropped;
    {
        std::lock_guard lock(clients.mutex);
        if (clients.broken) lock_failure();
        dropped.swap(clients.clients);
    }
}

json::Value answer_lookup(store::Store& store, LookupClients& clients, const Fetch& fetch, std::string_view call) {
    const std::string main = main_callsign(model::trim_unicode_whitespace(call));
    if (main.empty()) throw Error("podaj znak do wyszukania");
    store::Connection& c = store.connection();
    const std::optional<Profile> cached = load_cached_profile(c, main);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // The part of the current time below one second, in nanoseconds; the remainder is under
    // 1,000,000,000 and so fits 32 bits.
    const auto now_ns = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000);
    if (cached && is_fresh(cached->observed_at, now_s, now_ns)) return answer(cached, true);
    const std::vector<LookupAccount> accounts = store::load_lookup_accounts(c);
    if (accounts.empty()) throw Error(bilingual("nie skonfigurowano uzupełniania danych", "data lookup is not set up"));

    // Shared pointers keep these clients alive through the requests, even if the map is cleared
    // meanwhile.
    std::vector<std::shared_ptr<LookupClient>> asked;
    {
        std::unique_lock lock(clients.mutex);
        if (clients.broken) lock_failure();
        try {
            for (const LookupAccount& account : accounts) {
                // The secret id is the key, and setting an account again gives it a new id, so a
                // changed password gets a new client instead of an old session.
                auto found = clients.clients.find(account.secret);
                if (found == clients.clients.end()) {
                    auto client = std::make_shared<LookupClient>(account.provider, account.username,
                                                                 reveal_lookup_secret(store.storage(), account), fetch);
                    found = clients.clients.emplace(account.secret, std::move(client)).first;
                }
                asked.push_back(found->second);
            }
        } catch (const Error&) {
            throw;  // the map is whole: nothing was half-inserted
        } catch (...) {
            // An exception of another kind leaves the map in doubt, so this lookup and later uses
            // are refused with the lock error.
            clients.broken = true;
            lock_failure();
        }
    }

    const std::string observed_at = format_utc_seconds(now_s);
    std::optional<Profile> result;
    std::optional<Error> first_error;
    bool not_known = false;
    for (const std::shared_ptr<LookupClient>& client : asked) {
        try {
            std::optional<Profile> profile = lookup_callsign(*client, main, observed_at);
            if (!profile) {
                not_known = true;
            } else if (!result) {
                result = std::move(profile);
            } else {
                // The profile from the earlier account comes first, so its filled fields win and
                // the later one fills blanks.
                result = merge_profiles(std::move(*result), *profile);
            }
        } catch (const Error& e) {
            // One failing service does not end the lookup; its error matters only if no account
            // gives a profile or a "not known".
            if (!first_error) first_error = e;
        }
        if (result && complete(*result)) break;
    }
    if (result) {
        store_cached_profile(c, *result);
        return answer(result, false);
    }
    if (not_known) return answer(std::nullopt, false);
    if (cached) return answer(cached, true);
    // Reached only when every account threw. The account list is not empty here, so an error has
    // been kept.
    throw *first_error;
}

}  // namespace vantrel::lookup
