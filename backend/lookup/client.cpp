/*
 * Talks to the two XML services: signs in, queries a callsign and turns the reply into a profile.
 * A lookup takes the client's saved session key or signs in for one, then sends the query and acts
 * on the outcome. A rejected session leads to one new sign-in and one repeat. The client's mutex
 * guards just the session slot and is not held during a request. Addresses and key copies are
 * wiped as soon as they have been used.
 */
#include "http/fetch.h"
#include "http/url.h"
#include "base/error.h"
#include "base/language.h"
#include "lookup/lookup.h"
#include "model/text.h"

namespace vantrel::lookup {
namespace {

using http::percent_encode;

std::string label_text(Provider p) { return std::string(provider_label(p)); }

// A fetch whose address is wiped afterwards; a failure becomes "could not connect to <label>"
// over the fetch's own text, which never names the address. A service that was reached but
// answered too slowly is told as that instead.
std::string fetch_wiping(const LookupClient& client, std::string url) {
    // The address comes in by value, so the copy wiped on each path is this function's own;
    // callers move theirs in.
    try {
        // An empty fetch function is reported through the Error handler below, so it reads like
        // any other failed connection.
        if (!client.fetch()) throw Error("the HTTP client is not available");
        std::string body = client.fetch()(url);
        wipe(url);
        return body;
    } catch (const http::LateAnswer& e) {
        wipe(url);
        throw Error(http::late_answer_text(label_text(client.provider), e.limit()));
    } catch (const Error& e) {
        // The reply shows one text, so the fetch's own reason (never the address) goes into it.
        wipe(url);
        throw Error(bilingual("nie udało się połączyć z ", "could not connect to ") + label_text(client.provider) + ": " +
                    e.what());
    } catch (const std::exception&) {
        wipe(url);
        throw Error(bilingual("nie udało się połączyć z ", "could not connect to ") + label_text(client.provider) + ": " +
                    bilingual("zapytanie do usługi zostało przerwane", "the request to the service was interrupted"));
    }
}

std::string text_or_empty(std::string_view xml, std::string_view tag) { return xml_tag_text(xml, tag).value_or(""); }

}  // namespace

LookupClient::LookupClient(Provider provider_in, std::string username_in, std::string password_in, Fetch fetch_in)
    : provider(provider_in), username(std::move(username_in)), password_(std::move(password_in)), fetch_(std::move(fetch_in)) {}

LookupClient::~LookupClient() {
    // No lock is taken, since no other thread may still be using a client that is being destroyed.
    wipe(password_);
    if (session_) wipe(*session_);
}

std::optional<std::string> LookupClient::session_key() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a caller can wipe its key without touching the saved
    // one.
    return session_;
}

void LookupClient::set_session_key(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (session_) wipe(*session_);
    session_ = key;
}

std::string lookup_login(LookupClient& client) {
    std::string url = service_endpoint(client.provider);
    // Percent-encoding keeps a password containing "&", ";" or "=" from being read as further
    // parameters. The first service's parameters are separated by ";" here, the other's by "&".
    if (client.provider == Provider::qrz)
        url += "?username=" + percent_encode(client.username) + ";password=" + percent_encode(client.password()) +
               ";agent=" + std::string(kAgent);
    else url += "?u=" + percent_encode(client.username) + "&p=" + percent_encode(client.password());
    std::string body = fetch_wiping(client, std::move(url));
    // The service's own error text is checked before the key, so a refused sign-in is reported in
    // its words and not as a missing session key.
    if (auto error = xml_tag_text(body, "error")) throw Error(label_text(client.provider) + ": " + *error);
    std::optional<std::string> key = xml_tag_text(body, client.provider == Provider::qrz ? "key" : "session_id");
    // The reply contained the session key, so it is wiped once the key has been copied out.
    wipe(body);
    if (!key) throw Error(label_text(client.provider) + bilingual(" nie zwróciło klucza sesji", " did not return a session key"));
    client.set_session_key(*key);
    return std::move(*key);
}

// Sorts the reply into an outcome instead of throwing for a failed fetch or a service error, which
// lets the caller tell a dead session, worth a new sign-in, from a failure that ends the lookup.
LookupOutcome lookup_query(LookupClient& client, const std::string& key, const std::string& call,
                           const std::string& observed_at) {
    LookupOutcome out;
    const bool qrz = client.provider == Provider::qrz;
    std::string url = service_endpoint(client.provider);
    if (qrz) url += "?s=" + percent_encode(key) + "&callsign=" + percent_encode(call);
    else url += "?id=" + percent_encode(key) + "&callsign=" + percent_encode(call) + "&prg=" + std::string(kAgent);
    std::string body;
    try {
        body = fetch_wiping(client, std::move(url));
    } catch (const Error& e) {
        out.kind = OutcomeKind::Failed;
        out.error = e;
        return out;
    }
    const std::string label = label_text(client.provider);
    if (auto error = xml_tag_text(body, "error")) {
        // The services are told apart by wording, not codes, so matching ignores case and the
        // first match wins. "Session Timeout" becomes SessionInvalid, while a text containing "not
        // found" becomes NotFound before the later tests are tried.
        const std::string lower = unicode_lower(*error);
        if (lower.find("not found") != std::string::npos || lower.find("nie znaleziono") != std::string::npos) {
            out.kind = OutcomeKind::NotFound;
        } else if (lower.find("session") != std::string::npos || lower.find("timeout") != std::string::npos) {
            out.kind = OutcomeKind::SessionInvalid;
        } else if (lower.find("subscription") != std::string::npos) {
            out.kind = OutcomeKind::Failed;
            out.error = Error(label + bilingual(" udostępnia te dane tylko w płatnej subskrypcji XML; możesz zamiast "
                                                "tego wybrać HamQTH",
                                                " offers this data only with a paid XML subscription; you can choose "
                                                "HamQTH instead"));
        } else {
            out.kind = OutcomeKind::Failed;
            out.error = Error(label + ": " + *error);
        }
        return out;
    }
    // A reply with neither an error nor a record element counts as an unknown callsign. An empty
    // element still counts as a record, and its fields then stay blank.
    const std::optional<std::string> record = xml_element_inner(body, qrz ? "callsign" : "search");
    if (!record) {
        out.kind = OutcomeKind::NotFound;
        return out;
    }
    Profile& p = out.profile;
    if (qrz) {
        // Falls back to the callsign that was asked for, so the profile has a callsign even when
        // the record leaves it out.
        p.call = xml_tag_text(*record, "call").value_or(call);
        p.name = text_or_empty(*record, "fname");
        p.qth = text_or_empty(*record, "addr2");
        p.dxcc = text_or_empty(*record, "dxcc");
        p.cq_zone = text_or_empty(*record, "cqzone");
        p.itu_zone = text_or_empty(*record, "ituzone");
        p.state = text_or_empty(*record, "state");
        p.county = text_or_empty(*record, "county");
        // The message is read from the whole reply, not the record. One that mentions a
        // subscription marks the profile as incomplete, though the lookup still succeeds.
        const std::optional<std::string> message = xml_tag_text(body, "message");
        p.incomplete = message && unicode_lower(*message).find("subscription") != std::string::npos;
    } else {
        const std::optional<std::string> sign = xml_tag_text(*record, "callsign");
        p.call = sign ? unicode_upper(*sign) : call;
        p.name = text_or_empty(*record, "nick");
        p.qth = text_or_empty(*record, "qth");
        p.dxcc = text_or_empty(*record, "adif");
        p.cq_zone = text_or_empty(*record, "cq");
        p.itu_zone = text_or_empty(*record, "itu");
        p.state = text_or_empty(*record, "us_state");
        p.county = text_or_empty(*record, "us_county");
    }
    // From here on both services use the same tag names; the branches above cover those that
    // differ.
    p.gridsquare = model::locator_case(text_or_empty(*record, "grid"));
    p.country = text_or_empty(*record, "country");
    p.email = text_or_empty(*record, "email");
    p.iota = text_or_empty(*record, "iota");
    p.provider = label;
    p.observed_at = observed_at;
    out.kind = OutcomeKind::Found;
    return out;
}

std::optional<Profile> lookup_callsign(LookupClient& client, std::string_view call_in, const std::string& observed_at) {
    const std::string call = unicode_upper(trim(call_in));
    if (call.empty()) throw Error("podaj znak do wyszukania");
    std::optional<std::string> key = client.session_key();
    if (!key) key = lookup_login(client);
    // Two passes at most. With a saved key that has expired, the first query gives SessionInvalid,
    // a sign-in follows and the second query uses the new key. Without a saved key there is a
    // sign-in before the loop too, so the limit is two sign-ins and two queries.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LookupOutcome outcome = lookup_query(client, *key, call, observed_at);
        // This copy is finished with after the query; a second pass gets its key from the sign-in
        // below.
        wipe(*key);
        switch (outcome.kind) {
            case OutcomeKind::Found: return std::move(outcome.profile);
            case OutcomeKind::NotFound: return std::nullopt;
            case OutcomeKind::Failed: throw *outcome.error;
            // Leaves the switch but not the loop, so control reaches the sign-in below.
            case OutcomeKind::SessionInvalid: break;
        }
        // Skipped after the second pass, when no query would be left to use a new key.
        if (attempt == 0) key = lookup_login(client);
    }
    throw Error(label_text(client.provider) +
                bilingual(" odrzuca sesję mimo logowania", " rejects the session despite signing in"));
}

void verify_lookup_login(LookupClient& client) {
    // Success means that no error was thrown. The client keeps its session key, and just the
    // returned copy is wiped.
    std::string key = lookup_login(client);
    wipe(key);
}

}  // namespace vantrel::lookup
