/*
 * Checks how an internet route picks its relay: from a comma-separated default list in the
 * environment when no setting is given, or from the setting alone. A relay run inside the test
 * answers on one loopback address, while another address with no listener plays a dead relay. A
 * DefaultRelays object puts the list in place and has to be alive while the route is started. A
 * setting that cannot be used must fail with its own message before a relay is tried.
 */
#include "route/internet_route.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/language.h"
#include "route/relay_server.h"
#include "store/route_address.h"
#include "testing/scoped_environment.h"

namespace vantrel::route {
namespace {

const std::string kSecret(64, '5');

EndpointOptions loopback() {
    EndpointOptions options;
    // Port 0 lets the system choose a free port, so endpoints of tests running side by side do not
    // collide.
    options.bind = "127.0.0.1:0";
    return options;
}

struct DefaultRelays {
    // env is declared below but is built before this body runs, so it can be used here.
    explicit DefaultRelays(const std::string& list) { env.set(kDefaultRelaysVariable, list); }
    vantrel::testing::ScopedEnvironment env;
};

TEST(InternetRoute, DefaultRelaysAreTriedInTurnAndOnlyTheSettingWhenGiven) {
    RelayServer relay("127.0.0.7:0");
    const std::string url = "http://127.0.0.7:" + std::to_string(relay.port()) + "/";
    {
        // Nothing listens on the first; the second becomes the home relay.
        DefaultRelays defaults("http://127.0.0.9:9/, " + url);
        // The blank after the comma is dropped and the order is kept, which decides who is tried
        // first.
        EXPECT_EQ(default_relays(), (std::vector<std::string>{"http://127.0.0.9:9/", url}));
        auto route = start_internet_route(kSecret, std::nullopt, loopback());
        EXPECT_EQ(route->relay(), url);
        store::EndpointAddress own = store::parse_route_address(route->address());
        EXPECT_EQ(own.id, route->id());
        std::vector<std::string> relays;
        // The address may also carry direct entries, so just the relay entries are compared; the
        // dead relay must not be among them.
        for (const store::AddressEntry& e : own.entries)
            if (e.kind == store::EntryKind::relay) relays.push_back(e.text);
        EXPECT_EQ(relays, std::vector<std::string>{url});
        route->stop();
    }
    {
        // A setting is the one relay used, written as a browser writes it; the defaults are not tried.
        DefaultRelays defaults(url);
        // The outer blanks are trimmed and "/x/../" resolves to "/", which makes the setting equal
        // to url.
        auto route = start_internet_route(kSecret, "  http://127.0.0.7:" + std::to_string(relay.port()) + "/x/../ ", loopback());
        EXPECT_EQ(route->relay(), url);
    }
    DefaultRelays defaults(" ,  ");
    // A list of nothing but separators and blanks counts as no list, so default_relays() still has
    // entries to give.
    EXPECT_FALSE(default_relays().empty());
    EXPECT_NE(default_relays().front().rfind("https://", 0), std::string::npos);
}

TEST(InternetRoute, ABadSettingStartsNothing) {
    // The messages compared below depend on the interface language, so it is set to English here
    // and put back at the end.
    const Language before = interface_language();
    set_interface_language(Language::English);
    for (const auto& [setting, message] : std::vector<std::pair<std::string, std::string>>{
             {"ftp://x", "a relay address must start with https:// or http://"},
             {"http://x/" + std::string(504, 'a'), "a relay address may have at most 512 characters"},
         }) {
        try {
            start_internet_route(kSecret, setting, loopback());
            ADD_FAILURE() << setting;
        } catch (const RelayUnreachable&) {
            // This error would mean the setting was accepted and a relay was tried. Its handler
            // stands before the one for Error so that it is not mistaken for the expected refusal.
            ADD_FAILURE() << "started: " << setting;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
    set_interface_language(before);
}

}  // namespace
}  // namespace vantrel::route
