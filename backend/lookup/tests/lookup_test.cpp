// The lookup's own pieces: the tag finder, the address encoding, locators and main callsigns,
// cache freshness, the merge of two profiles, and a client's sign-ins against scripted answers.
#include "lookup/lookup.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "http/fetch.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "testing/outcome.h"
#include "testing/scoped_environment.h"

namespace vantrel::lookup {
namespace {

using vantrel::testing::outcome;

// Covers both finders: xml_tag_text trims, unescapes and treats blank text as none, while
// xml_element_inner hands back the raw inside.
TEST(TagFinder, FindsTextIgnoringCaseAndUnescapesInOrder) {
    struct Case {
        const char* xml;
        const char* tag;
        std::optional<std::string> text;
    };
    // The tag must stand exactly as <a>, so an attribute, a space or a self-closing form finds
    // nothing. "&amp;lt;" has to end as "&lt;", which holds only if the ampersand is unescaped
    // last. Of the numeric references only &#39; is known, so &#65; stays as written.
    const Case cases[] = {
        {"<QRZDatabase><Session><Key>abc</Key></Session></QRZDatabase>", "key", "abc"},
        {"<a>  M&amp;M \n</a>", "a", "M&M"},
        {"<a>&amp;lt;</a>", "a", "&lt;"},
        {"<a>&lt;b&gt; &quot;x&quot; &apos;y&#39;</a>", "a", "<b> \"x\" 'y'"},
        {"<a x=\"1\">v</a>", "a", std::nullopt},
        {"<a/>", "a", std::nullopt},
        {"<a >v</a>", "a", std::nullopt},
        {"<a>   </a>", "a", std::nullopt},
        {"<a>v", "a", std::nullopt},
        {"<a>&#65;</a>", "a", "&#65;"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_tag_text(c.xml, c.tag), c.text) << c.xml;
    // An empty element is found and gives an empty string here, where xml_tag_text would give
    // none.
    EXPECT_EQ(xml_element_inner("<Callsign></Callsign>", "callsign"), std::string());
    EXPECT_EQ(xml_element_inner("<x> a </x>", "X"), std::string(" a "));
}

// In EA8/G4ABC/P two parts have a digit and the longer one, G4ABC, wins. AB/CDE has no digit at
// all, so length alone decides. With only slashes there is no part to choose, and the text comes
// back as it is.
TEST(MainCallsign, LongestPartWithADigit) {
    EXPECT_EQ(main_callsign(" sp1abc/p "), "SP1ABC");
    EXPECT_EQ(main_callsign("DL/SP1ABC"), "SP1ABC");
    EXPECT_EQ(main_callsign("EA8/G4ABC/P"), "G4ABC");
    EXPECT_EQ(main_callsign("AB/CDE"), "CDE");
    EXPECT_EQ(main_callsign("//"), "//");
    EXPECT_EQ(main_callsign("   "), "");
}

TEST(Freshness, UnderThirtyDaysFutureFreshUnreadableStale) {
    const int64_t now = 1'800'000'000;
    auto text = [](int64_t s) { return format_utc_seconds(s); };
    // One second inside the limit is fresh, and the limit itself, in the next line, is not.
    EXPECT_TRUE(is_fresh(text(now - kFreshSeconds + 1), now));
    EXPECT_FALSE(is_fresh(text(now - kFreshSeconds), now));
    // The third argument adds nanoseconds to the present time, which makes the entry older still.
    EXPECT_FALSE(is_fresh(text(now - kFreshSeconds), now, 1));
    EXPECT_TRUE(is_fresh(text(now + 3600), now));
    EXPECT_FALSE(is_fresh("yesterday", now));
    EXPECT_FALSE(is_fresh("", now));
    // One stray character after a good time makes the whole text unreadable, and unreadable means
    // stale.
    EXPECT_FALSE(is_fresh(text(now) + "x", now));
}

// Builds a profile with a fixed call and time. Name and qth are blank unless given, so a merge has
// gaps to fill.
Profile profile(std::string provider, std::string name = "", std::string qth = "") {
    Profile p;
    p.call = "SP1ABC";
    p.name = std::move(name);
    p.qth = std::move(qth);
    p.provider = std::move(provider);
    p.observed_at = "2026-12-15T08:00:00Z";
    return p;
}

// The second profile differs in call, time and the incomplete flag too, to show that none of these
// cross over.
TEST(MergeProfiles, FillsBlanksOnlyAndNamesBothServices) {
    Profile second = profile("hamqth.com", "Jan", " Gdańsk ");
    second.call = "OTHER";
    second.observed_at = "2000-01-01T00:00:00Z";
    second.incomplete = true;
    Profile merged = merge_profiles(profile("qrz.com", "  "), second);
    EXPECT_EQ(merged.name, "Jan");
    // Trimming only decides whether a value is blank. What is copied keeps its spaces.
    EXPECT_EQ(merged.qth, " Gdańsk ");
    EXPECT_EQ(merged.provider, "qrz.com + hamqth.com");
    EXPECT_EQ(merged.call, "SP1ABC");
    EXPECT_EQ(merged.observed_at, "2026-12-15T08:00:00Z");
    EXPECT_FALSE(merged.incomplete);

    const Profile first = profile("qrz.com", "Ann");
    // A name of one space counts as blank, so nothing is copied and the result equals the first
    // profile in full, provider included.
    EXPECT_EQ(merge_profiles(first, profile("hamqth.com", " ")), first) << "a service that adds nothing is not named";
    EXPECT_EQ(merge_profiles(first, profile("hamqth.com", "Jan")).name, "Ann");
}

TEST(ProfileRecord, SkipsUnknownKeysRequiresTheThree) {
    json::Value v = to_value(profile("qrz.com"));
    v.add("later", json::Value::from_u64(1));
    EXPECT_EQ(read_profile(v).provider, "qrz.com");
    // The call and the provider are there, so the missing observed_at is what makes the reading
    // fail.
    json::Value missing = json::Value::object();
    missing.add("call", json::Value::string("X"));
    missing.add("provider", json::Value::string("qrz.com"));
    EXPECT_THROW(read_profile(missing), Error);
}

// A service that answers from a queue and records every address.
struct Scripted {
    std::deque<std::string> answers;
    std::vector<std::string> asked;
    // The returned function holds a pointer to this object, so the Scripted must outlive the
    // client that uses it.
    Fetch fetch() {
        return [this](const std::string& url) {
            // The address is noted before anything can fail, so asked also counts the requests
            // that end in an error.
            asked.push_back(url);
            // This is not an Error, so a test that scripts too few answers is not mistaken for one
            // where the service failed.
            if (answers.empty()) throw std::runtime_error("no answer scripted");
            std::string a = answers.front();
            answers.pop_front();
            // FAIL and LATE are marks in the queue and are never returned as answers. They stand
            // for a refused request and for one that ran out of time.
            if (a == "FAIL") throw Error("the service answered 404 Not Found");
            if (a == "LATE") throw http::LateAnswer("the service did not answer within 8 s", std::chrono::seconds(8));
            return a;
        };
    }
};

const std::string kKey1 = "<QRZDatabase><Session><Key>k1</Key></Session></QRZDatabase>";
const std::string kKey2 = "<QRZDatabase><Session><Key>k2</Key></Session></QRZDatabase>";
const std::string kExpired = "<QRZDatabase><Session><Error>Session Timeout</Error></Session></QRZDatabase>";
// Carries a full record together with a subscription message, so the profile has data and is still
// marked incomplete.
const std::string kRecord =
    "<QRZDatabase><Callsign><call>sp1abc</call><fname>Jan</fname><name>Kowalski</name><addr2>Gdańsk</addr2>"
    "<grid>jo94ab</grid><country>Poland</country><dxcc>269</dxcc><cqzone>15</cqzone><ituzone>28</ituzone>"
    "</Callsign><Session><Key>k1</Key><Message>A subscription is required</Message></Session></QRZDatabase>";

// Gives each test English messages and its own queue of answers.
class Client : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::English);
        // A set variable would replace the built-in qrz.com address, and the addresses compared in
        // the tests would no longer match.
        env.unset(kQrzEndpointVariable);
    }
    vantrel::testing::ScopedEnvironment env;
    Scripted service;
};

// Two lookups cost three requests: one sign-in and two queries, since the key from the sign-in is
// kept.
TEST_F(Client, OneSignInThenQueriesWithTheKey) {
    LookupClient client(Provider::qrz, "sp1abc", "p w+", service.fetch());
    service.answers = {kKey1, kRecord, kRecord};
    auto p = lookup_callsign(client, " sp1abc ", "2026-12-15T08:00:00Z");
    ASSERT_TRUE(p);
    // The call is the one in the service's record, in its small letters, although the query was
    // sent in capitals.
    EXPECT_EQ(p->call, "sp1abc");
    EXPECT_EQ(p->name, "Jan");
    EXPECT_EQ(p->qth, "Gdańsk");
    // The record says jo94ab: the field part is put in capitals and the last two letters stay
    // small.
    EXPECT_EQ(p->gridsquare, "JO94ab");
    EXPECT_EQ(p->dxcc, "269");
    EXPECT_TRUE(p->incomplete);
    EXPECT_EQ(p->provider, "qrz.com");
    ASSERT_TRUE(lookup_callsign(client, "SP1ABC", "t"));
    ASSERT_EQ(service.asked.size(), 3u);
    // The space and the plus sign in "p w+" must be encoded, as %20 and %2B, to reach the service
    // unchanged.
    EXPECT_EQ(service.asked[0], "https://xmldata.qrz.com/xml/current/?username=sp1abc;password=p%20w%2B;agent=Vantrel/0.38.0");
    EXPECT_EQ(service.asked[1], "https://xmldata.qrz.com/xml/current/?s=k1&callsign=SP1ABC");
}

TEST_F(Client, ExpiredKeyGivesOneNewSignInAndASecondRefusalFails) {
    LookupClient client(Provider::qrz, "u", "p", service.fetch());
    // The answers are used in the order sign-in, expired query, second sign-in, repeated query.
    service.answers = {kKey1, kExpired, kKey2, kRecord};
    EXPECT_TRUE(lookup_callsign(client, "SP1ABC", "t"));
    // The fourth request is the repeated query, and it must carry the new key k2 instead of the
    // expired k1.
    EXPECT_EQ(service.asked[3], "https://xmldata.qrz.com/xml/current/?s=k2&callsign=SP1ABC");
    // The client still holds k2, so this lookup begins with a query. It is refused, one new
    // sign-in follows, and a second refusal ends the attempt: three more requests, seven in all.
    service.answers = {kExpired, kKey1, kExpired};
    EXPECT_EQ(outcome([&] { lookup_callsign(client, "SP1ABC", "t"); }), "qrz.com rejects the session despite signing in");
    EXPECT_EQ(service.asked.size(), 7u);
}

// An error text can match several rules, so the order of the checks decides. "Not found" comes
// before the session, and the session before the subscription. A text that matches none is passed
// on with the service's name in front.
TEST_F(Client, ErrorTextsInTheirOrder) {
    struct Case {
        std::string error;
        std::string outcome;
    };
    const Case cases[] = {
        {"Not found: SP1ABC", "none"},
        {"nie znaleziono; session", "none"},
        {"Session and subscription", "qrz.com rejects the session despite signing in"},
        {"A subscription is required",
         "qrz.com offers this data only with a paid XML subscription; you can choose HamQTH instead"},
        {"Something Else", "qrz.com: Something Else"},
    };
    for (const Case& c : cases) {
        Scripted s;
        LookupClient client(Provider::qrz, "u", "p", s.fetch());
        const std::string err = "<QRZDatabase><Session><Error>" + c.error + "</Error></Session></QRZDatabase>";
        // Four answers are enough for the longest path, where a session error leads to a new
        // sign-in and a second query. The other cases leave some of them unused.
        s.answers = {kKey1, err, kKey2, err};
        std::string got;
        try {
            got = lookup_callsign(client, "X1X", "t") ? "profile" : "none";
        } catch (const Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.outcome) << c.error;
    }
}

// Follows a sign-in through three failures: an error from the service, an answer without a key,
// and a request that fails.
TEST_F(Client, SignInFailuresNameTheServiceNeverThePassword) {
    LookupClient client(Provider::qrz, "u", "secret-pw", service.fetch());
    // The answer holds both an error and a key, and the error must win.
    service.answers = {
        "<QRZDatabase><Session><Error>Username/password incorrect</Error><Key>k</Key></Session>"
        "</QRZDatabase>"};
    EXPECT_EQ(outcome([&] { verify_lookup_login(client); }), "qrz.com: Username/password incorrect");
    service.answers = {"<QRZDatabase></QRZDatabase>"};
    EXPECT_EQ(outcome([&] { verify_lookup_login(client); }), "qrz.com did not return a session key");
    service.answers = {"FAIL"};
    try {
        verify_lookup_login(client);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "could not connect to qrz.com: the service answered 404 Not Found");
        // The sign-in address contains the password, so the whole chain of causes is searched, not
        // just the outer message.
        EXPECT_EQ(e.chain().find("secret-pw"), std::string::npos);
    }
    EXPECT_EQ(outcome([&] { lookup_callsign(client, "  ", "t"); }), "podaj znak do wyszukania");
}

// A late answer must have its own message at sign-in as well as at the query, for both services.
// The plain failure in the last case shows the message it must not be confused with.
TEST_F(Client, AServiceThatBeganToAnswerTooSlowlyIsNotToldAsOutOfReach) {
    struct Case {
        Provider provider;
        std::deque<std::string> answers;  // sign-in, then query
        Language language;
        std::string message;
    };
    const std::string ham_session = "<HamQTH><session><session_id>s1</session_id></session></HamQTH>";
    const Case cases[] = {
        {Provider::qrz, {"LATE"}, Language::English, "qrz.com did not answer within 8 s. Try again."},
        {Provider::qrz, {kKey1, "LATE"}, Language::Polish, "qrz.com nie odpowiedział w ciągu 8 s. Spróbuj ponownie."},
        {Provider::ham_qth, {ham_session, "LATE"}, Language::English, "hamqth.com did not answer within 8 s. Try again."},
        {Provider::qrz, {"FAIL"}, Language::English, "could not connect to qrz.com: the service answered 404 Not Found"},
    };
    for (const Case& c : cases) {
        // The language is set before the lookup because the message is built when the error is
        // raised.
        set_interface_language(c.language);
        Scripted s;
        s.answers = c.answers;
        LookupClient client(c.provider, "u", "p", s.fetch());
        EXPECT_EQ(outcome([&] { lookup_callsign(client, "SP1ABC", "t"); }), c.message) << c.message;
    }
    // The language outlives the loop, so it is set back for whatever runs next.
    set_interface_language(Language::English);
}

// The second lookup takes the third answer, so the session s1 serves both queries without a new
// sign-in.
TEST_F(Client, HamqthFieldsAndAddresses) {
    LookupClient client(Provider::ham_qth, "u", "p", service.fetch());
    service.answers = {"<HamQTH><session><session_id>s1</session_id></session></HamQTH>",
                       "<HamQTH><search><callsign>sp1abc</callsign><nick>Jan</nick><qth>Gdańsk</qth>"
                       "<adif>269</adif><cq>15</cq><itu>28</itu></search></HamQTH>",
                       "<HamQTH><search></search></HamQTH>"};
    auto p = lookup_callsign(client, "sp1abc", "t");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->call, "SP1ABC");
    EXPECT_EQ(p->name, "Jan");
    EXPECT_EQ(p->cq_zone, "15");
    EXPECT_FALSE(p->incomplete);
    EXPECT_EQ(service.asked[0], "https://www.hamqth.com/xml.php?u=u&p=p");
    EXPECT_EQ(service.asked[1], "https://www.hamqth.com/xml.php?id=s1&callsign=SP1ABC&prg=Vantrel/0.38.0");
    auto empty = lookup_callsign(client, "n0call", "t");
    // An empty search element still counts as an answer: the profile has the call that was asked
    // for, in capitals, and a blank name.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->call, "N0CALL");
    EXPECT_EQ(empty->name, "");
}

}  // namespace
}  // namespace vantrel::lookup
