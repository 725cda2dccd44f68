/*
 * Checks how a contact is reduced to a fingerprint and how receipts become marks. The first test
 * fixes the exact text that is hashed; the second passes receipts together with a lookup for the
 * current contacts. A mark needs a confirmed receipt, a contact the lookup still finds, and a
 * fingerprint equal to that of its present content.
 */
#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "qrz/receipts.h"

namespace vantrel::qrz {
namespace {

// The letter case is mixed on purpose, so the expected hash is reached only after normalising.
model::Qso contact() {
    model::Qso q;
    q.station_callsign = "sp1abc";
    q.call = "dl1xyz/p";
    q.operator_ = "SP1ABC";
    q.start_utc = "2026-01-01T10:00:00Z";
    q.band = "20M";
    q.mode = "cw";
    return q;
}

TEST(Fingerprint, OfTheMatchingFieldsOnly) {
    model::Qso q = contact();
    // The hashed text is a compact JSON array, with null for a frequency that is not set. Changing
    // its order or spacing would invalidate stored receipts.
    EXPECT_EQ(qso_fingerprint(q), crypto::sha256_hex(R"(["SP1ABC","DL1XYZ/P","2026-01-01T10:00:00Z","20m","CW","",null])"));
    q.frequency_hz = 14025000;
    EXPECT_EQ(qso_fingerprint(q), crypto::sha256_hex(R"(["SP1ABC","DL1XYZ/P","2026-01-01T10:00:00Z","20m","CW","",14025000])"));
    model::Qso edited = q;
    edited.comment = "x";
    edited.gridsquare = "JO91";
    edited.fields["QSL_RCVD"] = "Y";
    // Edits outside the matching fields must not cost a contact its confirmation.
    EXPECT_EQ(qso_fingerprint(edited), qso_fingerprint(q));
    edited.band = "40m";
    EXPECT_NE(qso_fingerprint(edited), qso_fingerprint(q));
}

TEST(Marks, OnlyConfirmedCurrentLiveContacts) {
    const Uuid live = Uuid::parse("00000000-0000-4000-8000-000000000001"),
               stale = Uuid::parse("00000000-0000-4000-8000-000000000002"),
               unconfirmed = Uuid::parse("00000000-0000-4000-8000-000000000003"),
               gone = Uuid::parse("00000000-0000-4000-8000-000000000004");
    const model::Qso q = contact();
    model::Qso changed = q;
    changed.band = "40m";
    std::map<Uuid, store::qrz::Receipt> receipts{
        {live, {qso_fingerprint(q), true, "2026-01-02T00:00:00Z"}},
        {stale, {qso_fingerprint(q), true, "2026-01-02T00:00:00Z"}},
        {unconfirmed, {qso_fingerprint(q), false, "2026-01-02T00:00:00Z"}},
        {gone, {qso_fingerprint(q), true, "2026-01-02T00:00:00Z"}},
    };
    // Returns null for a contact that is no longer live, and the edited contact for the stale id,
    // whose receipt was made for the 20m version.
    auto content = [&](const Uuid& id) -> const model::Qso* {
        if (id == gone) return nullptr;
        return id == stale ? &changed : &q;
    };
    EXPECT_EQ(marks_from_receipts(receipts, nullptr, content), (Marks{{live, {"QRZ"}}}));
    // A null set means no restriction, while an empty set lets no id through.
    const std::set<Uuid> none;
    EXPECT_TRUE(marks_from_receipts(receipts, &none, content).empty());
}

}  // namespace
}  // namespace vantrel::qrz
