#pragma once
// Callsign lookup at the QRZ XML and HamQTH XML services with the operator's own accounts: the
// service clients (one sign-in per session key), the profile and its 30-day cache in `meta`,
// the ordered accounts whose passwords live only in the credential store, and the answer of
// the "lookup" request.
//
// Addresses carry the password or the session key, so no address is ever put in an error, a
// log or a reply; buffers that held one are wiped after use.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secure_storage.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/text.h"
#include "store/preferences.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace vantrel::lookup {

using store::LookupAccount;
using store::Provider;
// One HTTPS GET, the decoded body or a thrown Error (the logbook state's fetch).
using Fetch = std::function<std::string(const std::string& url)>;

inline constexpr std::string_view kAgent = "Vantrel/0.38.0";
inline constexpr const char* kQrzEndpointVariable = "VANTREL_QRZ_XML_ENDPOINT";
inline constexpr const char* kHamqthEndpointVariable = "VANTREL_HAMQTH_ENDPOINT";
inline constexpr std::string_view kQrzEndpoint = "https://xmldata.qrz.com/xml/current/";
inline constexpr std::string_view kHamqthEndpoint = "https://www.hamqth.com/xml.php";
inline constexpr int64_t kFreshSeconds = 2'592'000;  // 30 days

// "qrz.com", "hamqth.com": names the service in messages and in a profile's `provider`.
std::string_view provider_label(Provider provider);
// The variable's https address when set (tests), else the service's own.
std::string service_endpoint(Provider provider);

// ---- Text helpers --------------------------------------------------------------------------

// The trimmed, unescaped text of the first <tag>...</tag> (tag matched ignoring ASCII case);
// none when absent or empty. A small finder, not an XML parser.
std::optional<std::string> xml_tag_text(std::string_view xml, std::string_view tag);
// The raw text between the same tags; present even when empty.
std::optional<std::string> xml_element_inner(std::string_view xml, std::string_view tag);
using model::unicode_lower;
using model::unicode_upper;
std::string trim(std::string_view text);
// The main part of a callsign with "/" parts ("sp1abc/p" -> "SP1ABC").
std::string main_callsign(std::string_view call);
// Overwrites the text's bytes before it is released.
void wipe(std::string& text);

// ---- Profile and cache ---------------------------------------------------------------------

struct Profile {
    std::string call, name, qth, gridsquare, country, dxcc, email, cq_zone, itu_zone, state, county, iota;
    bool incomplete = false;
    std::string provider, observed_at;
    bool operator==(const Profile&) const = default;
};

json::Value to_value(const Profile& profile);
// Undeclared keys skipped; call, provider and observed_at required.
const json::Record<Profile>& profile_record();
Profile read_profile(const json::Value& value);

// The second fills the first's blank fillable fields; `provider` names both when it did.
Profile merge_profiles(Profile first, const Profile& second);

// "lookup_cache/" + the trimmed, upper-cased callsign.
std::string cache_key(std::string_view call);
void store_cached_profile(store::Connection& connection, const Profile& profile);
// None when absent, unreadable or of another version; store errors thrown.
std::optional<Profile> load_cached_profile(store::Connection& connection, std::string_view call);
// Age below 30 days at `now_unix_nanos`; an unreadable time is stale, a future one fresh.
bool is_fresh(std::string_view observed_at, int64_t now_unix_seconds, uint32_t now_nanos = 0);

// ---- Service clients -----------------------------------------------------------------------

class LookupClient {
public:
    LookupClient(Provider provider, std::string username, std::string password, Fetch fetch);
    ~LookupClient();
    LookupClient(const LookupClient&) = delete;
    LookupClient& operator=(const LookupClient&) = delete;

    const Provider provider;
    const std::string username;

    // For the service calls below.
    const std::string& password() const { return password_; }
    const Fetch& fetch() const { return fetch_; }
    // The session slot.
    std::optional<std::string> session_key();
    void set_session_key(const std::string& key);

private:
    std::string password_;
    Fetch fetch_;
    std::mutex mutex_;
    std::optional<std::string> session_;
};

enum class OutcomeKind { Found, NotFound, SessionInvalid, Failed };
struct LookupOutcome {
    OutcomeKind kind = OutcomeKind::NotFound;
    Profile profile;
    std::optional<Error> error;
};

std::string lookup_login(LookupClient& client);
LookupOutcome lookup_query(LookupClient& client, const std::string& key, const std::string& call, const std::string& observed_at);
// A profile, none when the service does not know the callsign; at most two sign-ins and two
// queries.
std::optional<Profile> lookup_callsign(LookupClient& client, std::string_view call, const std::string& observed_at);
void verify_lookup_login(LookupClient& client);

// ---- Accounts ------------------------------------------------------------------------------

// Each reads and writes the list in one BEGIN IMMEDIATE transaction; credential-store removals
// come after it. A new password whose list write fails is removed again.
LookupAccount set_lookup_account(store::Store& store, Provider provider, std::string_view username, const std::string& password);
void move_lookup_account(store::Store& store, Provider provider, bool earlier);
void remove_lookup_accounts(store::Store& store, std::optional<Provider> provider);
std::string reveal_lookup_secret(crypto::SecureStorage& storage, const LookupAccount& account);

// ---- The answer ----------------------------------------------------------------------------

// The clients of a logbook's accounts by their credential entry, kept between lookups.
struct LookupClients {
    std::mutex mutex;
    bool broken = false;
    std::map<Uuid, std::shared_ptr<LookupClient>> clients;
};
// Drops every client (their passwords and session keys go with them).
void clear_lookup_clients(LookupClients& clients);

// {"profile": Profile or null, "cached": bool}.
json::Value answer_lookup(store::Store& store, LookupClients& clients, const Fetch& fetch, std::string_view call);

}  // namespace vantrel::lookup
