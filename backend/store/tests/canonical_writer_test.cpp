// The direct canonical writers (append_canonical) against the generic canonical writer over the
// value form: the stored texts, digests and signatures of events and views depend on the two
// agreeing byte for byte, for every record a peer or a user can make.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "crypto/signed.h"
#include "base/error.h"
#include "json/writer.h"
#include "model/qso.h"
#include "store/event.h"
#include "store/view.h"

namespace vantrel::store {
namespace {

// Texts that exercise escapes, bytes around '"', prefixes of one another and non-ASCII.
const std::vector<std::string> kTexts = {
    "",        "a",       "a b",  "a!",        "a\"",
    "a\\",     "a#",      "ab",   "A",         "\x01",
    "tab\tx",  "\n",      "\x7f", "z\xc3\xa9", "\xe2\x82\xac",
    "\"",      "\\",      "~",    "SP1ABC/P",  "a\x1f",
    "MY_IOTA", "my_iota", "a\"b", "a\\b",      " ",
    "!",       "#",       "aa",   "a a",       "\xf0\x9f\x93\xbb",
};

// Draws records from a seeded mt19937, so a failing round can be approached again with the same
// seed. The ids are the exception: Uuid::random_v4 is given nothing from rng_. Every optional part
// is set by a coin, so the tests meet it both present and absent.
class Maker {
public:
    explicit Maker(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, so n must be at least 1: with 0 the upper bound wraps to the largest
    // size_t and the result is no longer a usable index.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }
    const std::string& text() { return kTexts[pick(kTexts.size())]; }
    std::string digest() {
        static const char* hex = "0123456789abcdefABCDEF";
        std::string out;
        // The first 16 characters are the lower-case digits, all 22 add the capitals. The coin is
        // tossed anew for each character, so one digest mixes both cases.
        for (int i = 0; i < 64; ++i) out += hex[pick(coin() ? 16 : 22)];
        return coin() ? out : text();  // stored digests are texts: any text must write the same
    }
    Uuid uuid() { return Uuid::random_v4(); }
    uint64_t number() {
        switch (pick(4)) {
            case 0: return 0;
            case 1: return UINT64_MAX;
            case 2: return pick(1000);
            // The cast comes before the shift so that it is done in 64 bits even where the
            // generator returns a 32-bit type. With 0 and UINT64_MAX above, both ends of the range
            // come up often.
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
        // Up to five draws, but a text drawn twice only overwrites its entry, so the map may end
        // up smaller than the count drawn.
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
                    // Only the values 0 to 2 are made here. An enumerator added after them is not
                    // exercised until this bound is raised, and the same goes for the 6 used for
                    // event_type.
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
        // The type is drawn apart from the payload, so a purge may sit under any of the six types.
        // Writers and readers must carry such a pair unchanged, without checking that the two
        // agree.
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
        v.unshared = pick(4) == 0;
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
    // The prefix is 7 bytes long. A writer that replaced the buffer would lose the first 7 bytes
    // of its record here and so fail the comparison.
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
    // Written out, the byte after a decides: space 0x20, '!' 0x21, the closing quote 0x22, '#'
    // 0x23, backslash 0x5c, b 0x62. The key a" is written a\" and so moves behind a#, although its
    // raw byte 0x22 comes before 0x23.
    for (const char* name : {"a", "a b", "a!", "a#", "ab", "a\\", "a\""}) q.fields[name] = "x";
    const std::string text = direct(q);
    EXPECT_EQ(text, json::canonical(model::to_value(q)));
    // The order is also spelled out by hand, because the comparison above would still pass if both
    // writers shared the same wrong order.
    EXPECT_NE(text.find(R"("fields":{"a b":"x","a!":"x","a":"x","a#":"x","a\"":"x","a\\":"x","ab":"x"})"), std::string::npos)
        << text;
}

TEST(CanonicalWriters, BatchSignerGivesTheEnvelopeOfSignRecord) {
    Maker make(7);
    const std::string secret(64, '5');
    // One signer serves all fifty events, so anything left in it from an earlier event would show
    // up as a difference in a later one.
    crypto::BatchSigner batch(crypto::prepare_event_signer(secret), crypto::tag::kEvent);
    for (int i = 0; i < 50; ++i) {
        const Event e = make.event();
        // Whole envelopes can be compared, signature included, because Ed25519 is deterministic:
        // the same key and message give the same signature bytes.
        const SignedEvent expected = crypto::sign_record(e, secret, crypto::tag::kEvent);
        const std::string expected_text = json::canonical(to_value(expected));
        const crypto::SignedText<Event> got = batch.sign(e);
        EXPECT_EQ(got.envelope, expected);
        EXPECT_EQ(got.text, expected_text);
        // The digest covers the text of the whole envelope, signer and signature included, not
        // just the event in its body.
        EXPECT_EQ(got.digest, crypto::sha256(expected_text));
        const crypto::SignedText<Event> single =
            crypto::sign_event_json(crypto::prepare_event_signer(secret), e, crypto::tag::kEvent);
        EXPECT_EQ(single.text, expected_text);
        EXPECT_EQ(single.digest, got.digest);
        EXPECT_NO_THROW(crypto::verify_record(got.envelope, got.envelope.signer, crypto::tag::kEvent));
    }
}

// The direct reader of stored envelopes against the general reader: every text it takes must
// read as the general reader reads it and be the canonical text of what it read; every text it
// leaves (any change of form, valid or not) goes to the general reader, so messages stay as
// they were.
std::optional<std::string> general_error(std::string_view text) {
    // No value means the text was read. Otherwise the message comes back, so that callers can
    // compare it word for word; an exception of another type is not caught and fails the test.
    try {
        crypto::read_signed_json(text, event_record());
        return std::nullopt;
    } catch (const Error& e) {
        return std::string(e.what());
    }
}

TEST(CanonicalReader, StoredTextsReadAsTheGeneralReaderReadsThem) {
    Maker make(451215);
    const std::string secret(64, '7');
    size_t taken = 0;
    for (int i = 0; i < 3000; ++i) {
        const SignedEvent envelope = crypto::sign_record(make.event(), secret, crypto::tag::kEvent);
        const std::string text = crypto::write_signed_canonical(envelope);
        const std::optional<SignedEvent> direct = read_canonical_signed_event(text);
        const SignedEvent general = crypto::read_signed_json(text, event_record());
        ASSERT_EQ(general, envelope);
        // This reader must give the envelope whichever way the text went, so it is checked before
        // the test looks at whether the direct reader took it.
        ASSERT_EQ(read_signed_event_json(text), envelope) << text;
        if (direct) {
            ++taken;
            ASSERT_EQ(*direct, envelope) << text;
            ASSERT_EQ(crypto::write_signed_canonical(*direct), text);
        } else {
            // Only texts holding an escape are left to the general reader.
            ASSERT_NE(text.find('\\'), std::string::npos) << text;
        }
    }
    // Requires that more than a tenth of the 3000 texts took the direct path; otherwise the checks
    // inside the branch above could pass while hardly running.
    EXPECT_GT(taken, 300u);
}

TEST(CanonicalReader, AnyOtherFormGoesToTheGeneralReader) {
    Maker make(99);
    const std::string secret(64, '7');
    std::mt19937 rng(5);
    size_t checked = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string text = crypto::write_signed_canonical(crypto::sign_record(make.event(), secret, crypto::tag::kEvent));
        // Edits start only from texts the direct reader takes, so that a later refusal comes from
        // the edit and not from an escape that was there already.
        if (!read_canonical_signed_event(text)) continue;
        // Edits of one byte, cuts and insertions: the direct reader either leaves the text or
        // reads exactly what the general reader reads, and the text is then still canonical.
        std::vector<std::string> edits;
        // k % 4 gives ten edits of each sort: replace, cut, insert and erase.
        for (int k = 0; k < 40; ++k) {
            std::string t = text;
            const size_t at = std::uniform_int_distribution<size_t>(0, t.size() - 1)(rng);
            switch (k % 4) {
                // The list holds 19 bytes, so the modulus must change with it. A byte may be
                // replaced by itself; the text is then unchanged and may rightly be taken.
                case 0: t[at] = "0aA9\"\\ :,{}[]-e.\x01\xc3\xff"[rng() % 19]; break;
                // The position is at most size - 1, so a cut removes at least one byte, and a cut
                // at 0 leaves an empty text.
                case 1: t.resize(at); break;
                case 2: t.insert(at, 1, " \"0,"[rng() % 4]); break;
                default: t.erase(at, 1); break;
            }
            edits.push_back(std::move(t));
        }
        // Forms the general reader takes but the writer never makes.
        edits.push_back(" " + text);
        edits.push_back(text + "\n");
        for (const std::string& t : edits) {
            const std::optional<SignedEvent> direct = read_canonical_signed_event(t);
            const std::optional<std::string> error = general_error(t);
            if (direct) {
                // The message is evaluated only when the assertion fails, which is when error
                // holds a value, so the dereference is valid there.
                ASSERT_FALSE(error) << t << "\n" << *error;
                ASSERT_EQ(*direct, crypto::read_signed_json(t, event_record())) << t;
                ASSERT_EQ(crypto::write_signed_canonical(*direct), t);
            }
            if (error) {
                try {
                    // Falling back must not alter the refusal: callers see the general reader's
                    // own message, not one from the direct attempt.
                    read_signed_event_json(t);
                    FAIL() << "accepted: " << t;
                } catch (const Error& e) {
                    ASSERT_EQ(std::string(e.what()), *error);
                }
            }
            ++checked;
        }
    }
    // Each text taken adds 42 edits, 40 random and 2 fixed, so passing 2000 needs at least 48 of
    // the 400 texts to be taken.
    EXPECT_GT(checked, 2000u);
}

TEST(CanonicalReader, NonCanonicalSpellingsAreLeftToTheGeneralReader) {
    model::Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL1XA";
    q.operator_ = "SP1ABC";
    q.start_utc = "2026-12-15T03:04:05Z";
    q.band = "20m";
    q.mode = "CW";
    q.fields["a"] = "x";
    q.fields["b"] = "y";
    Event e;
    e.event_id = Uuid::random_v4();
    e.collection_id = Uuid::random_v4();
    e.device_id = Uuid::random_v4();
    e.sequence = 12;
    e.timestamp = "2026-12-15T03:04:06Z";
    e.entity_id = Uuid::random_v4();
    e.payload = Change::put(q);
    const std::string text = crypto::write_signed_canonical(crypto::sign_record(e, std::string(64, '7'), crypto::tag::kEvent));
    // The unedited text must be taken first; only then does a refusal below show that the changed
    // spelling caused it.
    ASSERT_TRUE(read_canonical_signed_event(text));
    // Changes the first match only. A missing pattern is reported by the expectation, and replace
    // then throws on npos, so no case can run on unchanged text.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    const std::string upper_id = [&] {
        std::string t = text;
        const std::string id = e.entity_id.str();
        std::string up = id;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return t.replace(t.find(id), id.size(), up);
    }();
    for (const std::string& t : {
             replaced("\"sequence\":12", "\"sequence\":012"),
             replaced("\"sequence\":12", "\"sequence\":1.2e1"),
             replaced("\"mode\":\"CW\"", "\"mode\":\"CW\",\"my_gridsquare\":\"\""),
             replaced("\"mode\":\"CW\"", "\"mode\":\"\\u0043W\""),
             replaced("\"a\":\"x\",\"b\":\"y\"", "\"b\":\"y\",\"a\":\"x\""),
             replaced("\"a\":\"x\",\"b\":\"y\"", "\"a\":\"x\",\"a\":\"y\""),
             replaced("\"previous_event_hash\":null", "\"previous_event_hash\":null "),
             upper_id,
         }) {
        EXPECT_FALSE(read_canonical_signed_event(t)) << t;
        const std::optional<std::string> error = general_error(t);
        if (error) {
            EXPECT_THROW(read_signed_event_json(t), Error) << t;
        } else {
            // The yardstick is the general reader's result and not the original event, because an
            // edit such as the repeated key may change what is read.
            EXPECT_EQ(read_signed_event_json(t), crypto::read_signed_json(t, event_record())) << t;
        }
    }
}

}  // namespace
}  // namespace vantrel::store
