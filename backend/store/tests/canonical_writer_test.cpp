// The direct canonical writers (append_canonical) against the generic canonical writer over the
// value form: the stored texts, digests and signatures of events and views depend on the two
// agreeing byte for byte, for every record a peer or a user can make.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "crypto/signed.h"
#include "json/writer.h"
#include "model/qso.h"
#include "store/event.h"
#include "store/view.h"

namespace vantrel::store {
namespace {

// Texts that exercise escapes, bytes around '"', prefixes of one another and non-ASCII.
const std::vector<std::string> kTexts = {
    "",        "a",      "a b",    "a!",       "a\"",      "a\\",     "a#",   "ab",   "A",          "\x01",
    "tab\tx",  "\n",     "\x7f",   "z\xc3\xa9", "\xe2\x82\xac", "\"",  "\\",   "~",    "SP1ABC/P",   "a\x1f",
    "MY_IOTA", "my_iota", "a\"b",  "a\\b",     " ",        "!",       "#",    "aa",   "a a",        "\xf0\x9f\x93\xbb",
};

class Maker {
public:
    explicit Maker(uint32_t seed) : rng_(seed) {}

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }
    const std::string& text() { return kTexts[pick(kTexts.size())]; }
    std::string digest() {
        static const char* hex = "0123456789abcdefABCDEF";
        std::string out;
        for (int i = 0; i < 64; ++i) out += hex[pick(coin() ? 16 : 22)];
        return coin() ? out : text();  // stored digests are texts: any text must write the same
    }
    Uuid uuid() { return Uuid::random_v4(); }
    uint64_t number() {
        switch (pick(4)) {
            case 0: return 0;
            case 1: return UINT64_MAX;
            case 2: return pick(1000);
            default: return static_cast<uint64_t>(rng_()) << 32 | rng_();
        }
    }

    model::Qso qso() {
        model::Qso q;
        q.station_callsign = text();
        q.call = text();
        q.operator_ = text();
        q.start_utc = text();
        if (coin()) q.end_utc = text();
        q.band = text();
        q.mode = text();
        if (coin()) q.submode = text();
        if (coin()) q.frequency_hz = number();
        if (coin()) q.rst_sent = text();
        if (coin()) q.rst_rcvd = text();
        if (coin()) q.gridsquare = text();
        if (coin()) q.my_gridsquare = text();
        for (size_t i = pick(3); i > 0; --i)
            q.references.push_back(model::Reference{text(), text(), coin() ? model::Side::Local : model::Side::Remote});
        q.comment = text();
        for (size_t i = pick(6); i > 0; --i) q.fields[text()] = text();
        return q;
    }

    Change change() {
        switch (pick(4)) {
            case 0: return Change::put(qso());
            case 1: return Change::restore(qso());
            case 2: return Change::deletion();
            default: {
                std::vector<ErasedEvent> erased;
                for (size_t i = pick(3); i > 0; --i) {
                    ErasedEvent e;
                    e.digest = digest();
                    e.event_id = uuid();
                    e.device_id = uuid();
                    e.sequence = number();
                    e.entity_id = uuid();
                    if (coin()) e.previous_event_hash = digest();
                    for (size_t p = pick(3); p > 0; --p) e.parents.push_back(digest());
                    e.kind = static_cast<ErasedKind>(pick(3));
                    erased.push_back(std::move(e));
                }
                return Change::purge(std::move(erased));
            }
        }
    }

    Event event() {
        Event e;
        if (coin()) e.format = text();
        e.event_id = uuid();
        e.collection_id = uuid();
        e.device_id = uuid();
        e.sequence = number();
        e.timestamp = text();
        e.entity_id = uuid();
        e.event_type = static_cast<EventType>(pick(6));
        e.payload = change();
        if (coin()) e.previous_event_hash = digest();
        for (size_t p = pick(3); p > 0; --p) e.parents.push_back(digest());
        return e;
    }

    QsoView view() {
        QsoView v;
        v.id = uuid();
        v.deleted = coin();
        v.conflict = coin();
        for (size_t i = pick(4); i > 0; --i) v.variants.push_back(Variant{digest(), uuid(), change()});
        return v;
    }

private:
    std::mt19937 rng_;
};

template <class T>
std::string direct(const T& value) {
    std::string out = "prefix:";  // appends, never replaces
    append_canonical(out, value);
    return out.substr(7);
}

TEST(CanonicalWriters, EventsAndViewsMatchTheValueForm) {
    Maker make(20261215);
    for (int i = 0; i < 3000; ++i) {
        const Event e = make.event();
        ASSERT_EQ(direct(e), json::canonical(to_value(e))) << "event " << i;
        ASSERT_EQ(canonical_text(e), json::canonical(to_value(e)));
        const QsoView v = make.view();
        ASSERT_EQ(direct(v), json::canonical(to_value(v))) << "view " << i;
        const model::Qso q = make.qso();
        ASSERT_EQ(direct(q), json::canonical(model::to_value(q))) << "qso " << i;
    }
}

TEST(CanonicalWriters, FieldNamesInQuotedKeyOrder) {
    // The map keeps raw byte order ("a" < "a b" < "a!"); the canonical text orders the quoted
    // keys, where the closing '"' sorts after ' ' and '!' but before '#', '\' and letters.
    model::Qso q;
    for (const char* name : {"a", "a b", "a!", "a#", "ab", "a\\", "a\""}) q.fields[name] = "x";
    const std::string text = direct(q);
    EXPECT_EQ(text, json::canonical(model::to_value(q)));
    EXPECT_NE(text.find(R"("fields":{"a b":"x","a!":"x","a":"x","a#":"x","a\"":"x","a\\":"x","ab":"x"})"),
              std::string::npos)
        << text;
}

TEST(CanonicalWriters, BatchSignerGivesTheEnvelopeOfSignRecord) {
    Maker make(7);
    const std::string secret(64, '5');
    crypto::BatchSigner batch(crypto::prepare_event_signer(secret), crypto::tag::kEvent);
    for (int i = 0; i < 50; ++i) {
        const Event e = make.event();
        const SignedEvent expected = crypto::sign_record(e, secret, crypto::tag::kEvent);
        const std::string expected_text = json::canonical(to_value(expected));
        const crypto::SignedText<Event> got = batch.sign(e);
        EXPECT_EQ(got.envelope, expected);
        EXPECT_EQ(got.text, expected_text);
        EXPECT_EQ(got.digest, crypto::sha256(expected_text));
        const crypto::SignedText<Event> single =
            crypto::sign_event_json(crypto::prepare_event_signer(secret), e, crypto::tag::kEvent);
        EXPECT_EQ(single.text, expected_text);
        EXPECT_EQ(single.digest, got.digest);
        EXPECT_NO_THROW(crypto::verify_record(got.envelope, got.envelope.signer, crypto::tag::kEvent));
    }
}

}  // namespace
}  // namespace vantrel::store
