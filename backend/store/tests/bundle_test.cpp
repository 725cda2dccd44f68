/*
 * Applies bundles of records to SQLite stores in temporary directories and checks what was kept,
 * refused, rolled back or rebuilt. The fixture creates an admin store that owns a collection and a
 * laptop store that joins it; tests pass records between them with `everything` and `apply`, or
 * turn a failure into text with `apply_outcome`. FakeProjection takes the events and notes how it
 * was called, so its flags must be cleared before a call whose flags are compared. Row counts and
 * the views version show whether a step changed anything. The last test, built under a macro, uses
 * the projection library instead of the fake.
 */
#include "store/bundle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "crypto/base64.h"
#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "json/writer.h"
#include "records_fixtures.h"
#include "store/checkpoint.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/record_checks.h"
#include "store/settings.h"
#include "store/tables.h"

// Built only where the test binary also links the projection library.
#ifdef VANTREL_STORE_TESTS_LINK_PROJECTION
#include "projection/local_changes.h"
#include "projection/port.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"
#endif

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;
using testing::outcome;

using vantrel::testing::TempDir;

// Stands in for the projection: stores the events it is given (all but those it is told to
// defer), and rebuilds by giving the views a new version, as the real one does.
class FakeProjection : public ProjectionPort {
public:
    // Holds nothing back by default; tests replace it to pick out an event by its sequence number.
    std::function<bool(const SignedEvent&)> defer = [](const SignedEvent&) { return false; };
    // Runs inside the bundle's open transaction, which lets a test change the connection after the
    // apply has started but before it commits.
    std::function<void(Connection&)> during_prepare;
    // Gets one entry per prepare_events call. An empty vector means the projection was never
    // reached, and a single false means one call that asked for no rebuild.
    std::vector<bool> rebuild_flags;
    std::vector<bool> trusted_flags;
    int rebuilds = 0;
    int sweeps = 0;

    void rebuild_projection(Connection& c, const Context&) override {
        ++rebuilds;
        // A fresh random id makes each rebuild visible: if the views version is the same before
        // and after a step, this did not run.
        put_views_version(c, Uuid::random_v4());
    }
    IngestOutcome prepare_events(Connection& c, const Context& context, std::vector<SignedEvent> events, bool trusted,
                                 bool force_rebuild, const Progress&) override {
        // Checked on each call, because events stored outside the transaction would survive a
        // rollback of the rest of the bundle.
        EXPECT_TRUE(c.in_transaction());
        rebuild_flags.push_back(force_rebuild);
        trusted_flags.push_back(trusted);
        // The guard is needed because calling an empty std::function throws
        // std::bad_function_call.
        if (during_prepare) during_prepare(c);
        IngestOutcome out;
        for (SignedEvent& e : events) {
            if (defer(e)) {
                out.deferred.push_back(std::move(e));
                continue;
            }
            const std::string text = crypto::write_signed_canonical(e);
            // The id is the digest of the canonical text, so an event sent twice arrives under the
            // same id and OR IGNORE passes over the repeat. The count below goes up either way, so
            // `ordered` means accepted, not newly written.
            execute_sql(c, "INSERT OR IGNORE INTO events(id,json) VALUES (?,?)", record_digest(text), text);
            ++out.ordered;
        }
        // Comes after the inserts, so a rebuild happens with the new events already in the table.
        if (force_rebuild) rebuild_projection(c, context);
        return out;
    }
    IngestOutcome ingest_events(Connection&, const Context&, std::vector<PreparedEvent>, bool, bool, const Progress&) override {
        // A test that strayed onto this path would fail with this text instead of passing
        // unnoticed.
        throw Error("not used");
    }
    std::optional<DeviceHead> device_head(Connection&, const Uuid&) override { return std::nullopt; }
    // Erases nothing and only counts the calls; the claims test reads `sweeps` to see which kinds
    // of record ask for a purge.
    uint64_t purge_erased_records(Connection&) override {
        ++sweeps;
        return 0;
    }
    void bump_views_version(Connection& c) override { put_views_version(c, Uuid::random_v4()); }
};

class FixedStateHash : public StateHashPort {
public:
    int calls = 0;
    // Kept so the test can compare the context handed over with the one loaded from the store.
    std::optional<Context> context;
    std::string refresh_state_hash(Connection&, const Context& c) override {
        ++calls;
        context = c;
        return std::string(64, 'f');
    }
};

// Claim and proof checks that accept everything, so the store's own part can be seen.
class AcceptForeign : public ForeignRecordChecks {
public:
    // The returned text is what the store keeps: the claims test finds the row under the digest of
    // this same compact form.
    std::string check_local_claim(const json::Value& claim, const Context&) const override { return json::compact(claim); }
    std::string check_peer_claim(const json::Value& claim, const Context&) const override { return json::compact(claim); }
    void check_proof(const ForeignSigned&, const Context&) const override {}
    void verify_rule_pack(const ForeignSigned&) const override {}
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the address as a prefix and the base64 of a small JSON object, in the URL-safe alphabet
// without padding. For example, an encoded text of "a+b/cA==" loses its two trailing signs and
// becomes "a-b_cA".
std::string route_address_with_relay(const std::string& id_hex, const std::string& relay) {
    std::string body = crypto::base64_encode("{\"id\":\"" + id_hex + "\",\"addrs\":[{\"Relay\":\"" + relay + "\"}]}");
    while (!body.empty() && body.back() == '=') body.pop_back();
    for (char& c : body) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return "route:" + body;
}

// Members are built in the order written and destroyed in reverse, and the fixture depends on it.
// `laptop` is made by `join`, which uses `dir`, `storage` and `admin`, so those three must come
// first; `dir` being first also means the directory outlives the stores inside it.
struct BundleTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    Store admin = create_profile(dir.path / "admin", "Shack PC", true, storage);
    Store laptop = join("laptop");
    FakeProjection projection;
    Context context = load_context(admin.connection());

    Store join(const std::string& name) {
        // Created with false, the new store belongs to no collection until save_join below; the
        // empty-bundle test shows that such a store refuses even an empty bundle.
        Store other = create_profile(dir.path / name, name, false, storage);
        // The admin enrolls the device from its public identity and returns the grants the new
        // store has to save. Stores that joined earlier are not told, so they lack this device's
        // grant until a bundle brings it.
        const std::vector<SignedGrant> grants = enroll_peer(admin, load_identity(other.connection()).device, std::nullopt);
        save_join(other, load_context(admin.connection()), grants);
        return other;
    }

    static Operating station() {
        Operating o;
        o.station_callsign = "SP1ABC";
        return o;
    }

    // Everything a store holds of the replicated kinds, as a peer would be sent it.
    static Bundle everything(Store& from) {
        // Events, packs, claims, peer claims and proofs are not filled in; a test that needs them
        // adds them to the bundle itself.
        Connection& c = from.connection();
        Bundle b;
        b.grants = load_grants(c);
        b.revocations = load_revocations(c);
        b.links = load_links(c);
        b.presets = load_preset_records(c);
        b.settings = load_setting_records(c);
        b.routes = load_route_records(c);
        return b;
    }

    AppliedBundle apply(Store& to, Bundle b) { return apply_bundle(to, std::move(b), projection, Progress{}); }

    // Gives "ok" when nothing is thrown and the error's text otherwise. Claims and proofs are
    // refused unless the test passes its own checks.
    std::string apply_outcome(Store& to, Bundle b, const ForeignRecordChecks& foreign = refuse_foreign_records()) {
        return outcome([&] { apply_bundle(to, std::move(b), projection, Progress{}, foreign); });
    }

    // A device outside the store, with its grant signed by the collection's authority.
    struct Outsider {
        Device device;
        SignedGrant grant;
    };
    // The grant is returned but stored nowhere, so the device stays unknown to each store until a
    // bundle carries the grant there.
    Outsider outsider(const std::string& secret, std::string name = "Outsider") {
        // Both public keys come from the one secret, so a record signed with that secret matches
        // the device named in the grant.
        Device d{Uuid::random_v4(), std::move(name), crypto::public_key_of_secret(secret),
                 crypto::x25519_public_key_of_secret(secret)};
        const DeviceKeys keys = load_device_keys(admin);
        // Copies the device into the grant, which leaves `d` whole for the move in the return
        // below.
        SignedGrant g = crypto::sign_record(Grant{context.collection, d}, keys.authority_secret->view(), crypto::tag::kGrant);
        return Outsider{std::move(d), std::move(g)};
    }

    // Returns a copy, because the loaded keys are a temporary that is gone once this statement
    // ends.
    std::string secret_of(Store& s) { return std::string(load_device_keys(s).signing_secret.view()); }
    Uuid id_of(Store& s) { return load_identity(s.connection()).device.id; }

    // Counts rows only, so a row replaced in place does not show here. Tests where that can happen
    // also compare the stored record or the views version.
    std::map<std::string, int64_t> row_counts(Store& s) {
        std::map<std::string, int64_t> out;
        for (const char* table : {"grants", "revocations", "events", "packs", "links", "presets", "settings", "routes", "claims",
                                  "peer_claims", "proofs", "meta"}) {
            Statement q = s.connection().prepare(std::string("SELECT count(*) FROM ") + table);
            // The result of the step is not checked, since a count without grouping yields one row
            // even for an empty table.
            q.step();
            out[table] = q.integer(0);
        }
        return out;
    }
};

TEST_F(BundleTest, OversizedListIsRefusedBeforeTheDatabaseIsTouched) {
    const fs::path db = dir.path / "admin" / "vantrel.sqlite3";
    const fs::path wal = dir.path / "admin" / "vantrel.sqlite3-wal";
    // Both files are compared because in WAL mode a commit goes to the -wal file first, and the
    // main file alone could look untouched after a write.
    const std::string db_before = file_bytes(db);
    const std::string wal_before = file_bytes(wal);

    const SignedGrant grant = load_grants(admin.connection()).front();
    Bundle b;
    // Every entry is a copy of a grant the store already holds, so the length of the list is the
    // only ground for refusing it.
    b.grants.assign(65, grant);
    EXPECT_EQ(apply_outcome(admin, b), "bundle too large");

    // Each case overfills one list and leaves the others empty, so the index printed on failure
    // names the list. The added entries are default-made and would not pass as signed records;
    // getting the size error shows that lengths are checked before contents.
    const std::vector<std::function<void(Bundle&)>> one_too_many = {
        [](Bundle& b) { b.revocations.resize(65); }, [](Bundle& b) { b.packs.resize(65); },
        [](Bundle& b) { b.links.resize(257); },      [](Bundle& b) { b.presets.resize(8193); },
        [](Bundle& b) { b.settings.resize(4097); },  [](Bundle& b) { b.routes.resize(4097); },
        [](Bundle& b) { b.claims.resize(10001); },   [](Bundle& b) { b.peer_claims.resize(10001); },
        [](Bundle& b) { b.proofs.resize(10001); },
    };
    for (size_t i = 0; i < one_too_many.size(); ++i) {
        Bundle big;
        one_too_many[i](big);
        EXPECT_EQ(apply_outcome(admin, std::move(big)), "bundle too large") << i;
    }
    EXPECT_TRUE(projection.rebuild_flags.empty());
    EXPECT_EQ(file_bytes(db), db_before);
    EXPECT_EQ(file_bytes(wal), wal_before);
}

TEST_F(BundleTest, EmptyBundleNeedsACollection) {
    const AppliedBundle applied = apply(admin, Bundle{});
    EXPECT_TRUE(applied.deferred.empty());
    // Even an empty bundle reaches the projection once, asking for no rebuild and not marked as
    // trusted.
    EXPECT_EQ(projection.rebuild_flags, std::vector<bool>{false});
    EXPECT_EQ(projection.trusted_flags, std::vector<bool>{false});

    TempDir other;
    // Made with false and never joined, so there is no collection to check records against.
    Store lone = create_profile(other.path / "log", "Lone", false, storage);
    EXPECT_EQ(apply_outcome(lone, Bundle{}), "device has not joined a collection");
}

TEST_F(BundleTest, PeerRecordsAreStoredAndSendingThemAgainChangesNothing) {
    // Gives the laptop one preset, one setting and one route, so three kinds of record travel to
    // the admin.
    save_preset(laptop, "Portable", station());
    put_setting(laptop, "logbook_name", "Laptop log");
    ASSERT_TRUE(put_route(laptop, route_address_with_relay("58" + std::string(62, '6'), "https://relay.example/")));
    // A revoked third device, so the first delivery carries a revocation the laptop lacks.
    Store third = join("third");
    // Done before the admin's bundle is gathered, so that bundle holds the third device's grant
    // and its revocation, neither of which the laptop has.
    revoke_device(admin, id_of(third), projection);

    Bundle to_admin = everything(laptop);
    apply(admin, to_admin);
    EXPECT_EQ(load_presets(admin).front().name, "Portable");
    EXPECT_EQ(get_logbook_name(admin), "Laptop log");
    EXPECT_EQ(load_current_routes(admin).count(id_of(laptop)), 1u);

    // Gathered after the admin took the laptop's records, so it brings these back to the laptop as
    // well; they must pass as already known.
    Bundle to_laptop = everything(admin);
    // Applying to the admin left an entry, and the comparison below expects exactly one.
    projection.rebuild_flags.clear();
    apply(laptop, to_laptop);
    EXPECT_EQ(projection.rebuild_flags, std::vector<bool>{true});  // a new revocation: rebuild

    // The same records again, in both directions: no row, no views version, no rebuild.
    for (Store* s : {&admin, &laptop}) {
        const auto counts = row_counts(*s);
        // FakeProjection writes a random version at each rebuild, so an equal version afterwards
        // rules out a rebuild that left the counts alone.
        const auto version = get_views_version(s->connection());
        projection.rebuild_flags.clear();
        // Each store gets the very bundle it took the first time, not one gathered anew.
        apply(*s, s == &admin ? to_admin : to_laptop);
        EXPECT_EQ(row_counts(*s), counts);
        EXPECT_EQ(get_views_version(s->connection()), version);
        EXPECT_EQ(projection.rebuild_flags, std::vector<bool>{false});
    }
}

TEST_F(BundleTest, ACollisionRollsBackTheWholeBundle) {
    const Outsider newcomer = outsider(testing::kOtherSecret);
    // The laptop's id under a grant that differs from the stored one.
    const DeviceKeys keys = load_device_keys(admin);
    // Keeps the laptop's id and keys and changes only the name. The authority signs the result
    // properly, so the signature holds and the clash with the stored text is what fails.
    Device renamed = load_identity(laptop.connection()).device;
    renamed.name = "Renamed";
    Bundle b;
    // The newcomer's grant is valid and stands ahead of the colliding one. Its absence at the end
    // shows that the failure takes back the whole bundle and not just the bad record.
    b.grants = {newcomer.grant,
                crypto::sign_record(Grant{context.collection, renamed}, keys.authority_secret->view(), crypto::tag::kGrant)};
    const auto counts = row_counts(admin);
    EXPECT_EQ(apply_outcome(admin, b), "immutable object collision in grants");
    EXPECT_EQ(row_counts(admin), counts);
    EXPECT_FALSE(get_grant(admin.connection(), newcomer.device.id).has_value());
}

// Two key holders revoked the third device, each up to what it had seen of its chain: the
// larger frontier takes the row on every device; the other one is passed over, and the rest of
// its bundle is taken.
TEST_F(BundleTest, ASecondRevocationOfADeviceMergesInsteadOfColliding) {
    Store third = join("third");
    const Uuid victim = id_of(third);
    const DeviceKeys keys = load_device_keys(admin);
    // The hash is the same in both revocations, so `through` is the only thing that can decide
    // between them.
    auto revocation = [&](uint64_t through) {
        return crypto::sign_record(Revocation{context.collection, victim, through, std::string(64, 'c')},
                                   keys.authority_secret->view(), crypto::tag::kRevocation);
    };
    // The names do not follow the numbers: `later` reaches sequence 5 and `earlier` reaches 9. The
    // one with 9 must win both when it arrives second and when it is already stored.
    const SignedRevocation later = revocation(5), earlier = revocation(9);
    Bundle first;
    first.revocations = {later};
    // The laptop was never sent the third device's grant, and it takes the revocation all the
    // same.
    apply(laptop, first);

    Bundle prevailing;
    prevailing.revocations = {earlier};
    projection.rebuild_flags.clear();
    EXPECT_EQ(apply_outcome(laptop, prevailing), "ok");
    // The stored 5 has given way to 9, which the unchanged row count alone could not show.
    EXPECT_EQ(get_revocation(laptop.connection(), victim), earlier);
    EXPECT_EQ(projection.rebuild_flags, std::vector<bool>{true});  // the views follow the new frontier

    put_setting(admin, "logbook_name", "Admin log");
    Bundle giving_way = everything(admin);
    // Puts the losing revocation in a bundle that also carries the admin's new setting, to show
    // that passing over one record does not stop the others.
    giving_way.revocations = {later};
    projection.rebuild_flags.clear();
    EXPECT_EQ(apply_outcome(laptop, giving_way), "ok");
    EXPECT_EQ(get_revocation(laptop.connection(), victim), earlier);
    EXPECT_EQ(get_logbook_name(laptop), "Admin log");
    // The stored frontier stays at 9, so nothing in the views has to be worked out again.
    EXPECT_EQ(projection.rebuild_flags, std::vector<bool>{false});
    // The winner replaced the row of the same device instead of adding a second one.
    EXPECT_EQ(row_counts(laptop)["revocations"], 1);
}

TEST_F(BundleTest, AGrantEarlierInTheBundleAdmitsItsDevicesRecords) {
    // Unknown to the laptop at this point, since the grant has not been sent to any store.
    const Outsider d = outsider(testing::kOtherSecret);
    SettingRecord r{context.collection, "listener", d.device.id, "2026-01-01T00:00:00.000Z", "yes"};
    Bundle b;
    b.settings = {sign_setting(r, testing::kOtherSecret)};
    EXPECT_EQ(apply_outcome(laptop, b), "setting from a device this collection does not know");
    // The setting is unchanged between the two tries; only the grant is new. It is accepted
    // because grants are taken before the settings that depend on them are checked.
    b.grants = {d.grant};
    EXPECT_EQ(apply_outcome(laptop, b), "ok");
    EXPECT_TRUE(is_listener_log(laptop));
}

TEST_F(BundleTest, ReceivedRecordChecks) {
    const std::string laptop_secret = secret_of(laptop);
    const std::string admin_secret = secret_of(admin);
    const Uuid laptop_id = id_of(laptop);
    // This body and the three below are well formed and serve as patterns: a refused case copies
    // one and spoils a single point, or signs it with the wrong key.
    const PresetRecord preset{context.collection, Uuid::random_v4(), laptop_id, "2026-01-01T00:00:00.000Z", false,
                              "Portable",         station()};
    const SettingRecord setting{context.collection, "listener", laptop_id, "2026-01-01T00:00:00.000Z", "yes"};
    const std::string address = route_address_with_relay("58" + std::string(62, '6'), "https://relay.example/");
    // Carries an offset of +02:00, which routes accept; the link cases further down show that
    // links do not.
    const RouteRecord route{context.collection, laptop_id, "2026-01-01T00:00:00+02:00", address};
    const PeerLinkRecord link{std::string(kPeerLinkFormat), context.collection, std::string(64, 'd'), "SP9XYZ",
                              "2026-01-01T00:00:00Z"};
    auto sign_link = [](PeerLinkRecord r, const std::string& secret) {
        return crypto::sign_record(std::move(r), secret, crypto::tag::kPeerLink);
    };
    const DeviceKeys admin_keys = load_device_keys(admin);
    auto revocation = [&](Uuid collection) {
        // Names a random device with no frontier. The collection is the argument, so the case can
        // pass a foreign one under a proper authority signature.
        return crypto::sign_record(Revocation{collection, Uuid::random_v4(), 0, std::nullopt},
                                   admin_keys.authority_secret->view(), crypto::tag::kRevocation);
    };

    struct Case {
        const char* what;
        std::function<void(Bundle&)> fill;
        std::string expected;
    };
    // The lambdas refer to the local records and secrets by reference, so the list must not
    // outlive this test body.
    const std::vector<Case> cases = {
        {"preset from the laptop", [&](Bundle& b) { b.presets = {sign_preset(preset, laptop_secret)}; }, "ok"},
        {"preset signer in capitals",
         [&](Bundle& b) {
             SignedPreset p = sign_preset(preset, laptop_secret);
             // Changes only the case of the key's hex letters, so it still spells the same key.
             // The refusal shows that the signer is compared as text. The cast to unsigned char is
             // there because toupper is undefined for negative values.
             for (char& c : p.signer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             b.presets = {p};
         },
         "preset not signed by the device that claims to have written it"},
        {"preset of the laptop signed by the admin", [&](Bundle& b) { b.presets = {sign_preset(preset, admin_secret)}; },
         "preset not signed by the device that claims to have written it"},
        {"preset of another collection",
         [&](Bundle& b) {
             PresetRecord p = preset;
             // Changed before signing, so the signature is good and the collection is the only
             // thing wrong.
             p.collection = Uuid::random_v4();
             b.presets = {sign_preset(p, laptop_secret)};
         },
         "preset belongs to another collection"},
        {"preset of an unknown device",
         [&](Bundle& b) {
             PresetRecord p = preset;
             p.device = Uuid::random_v4();
             b.presets = {sign_preset(p, laptop_secret)};
         },
         "preset from a device this collection does not know"},
        {"preset altered after signing",
         [&](Bundle& b) {
             SignedPreset p = sign_preset(preset, laptop_secret);
             // The opposite order from the cases above: the change comes after signing, so the
             // signature no longer covers the body.
             p.body.name = "Changed";
             b.presets = {p};
         },
         "signature error: Verification equation was not satisfied"},
        {"preset with a blank name",
         [&](Bundle& b) {
             PresetRecord p = preset;
             // Two spaces are not an empty string, so a check for length alone would let this
             // through.
             p.name = "  ";
             b.presets = {sign_preset(p, laptop_secret)};
         },
         "invalid preset name"},
        {"setting signed by the admin", [&](Bundle& b) { b.settings = {sign_setting(setting, admin_secret)}; },
         "setting not signed by the device that claims to have written it"},
        {"route with an offset time", [&](Bundle& b) { b.routes = {sign_route(route, laptop_secret)}; }, "ok"},
        {"route signed by the admin", [&](Bundle& b) { b.routes = {sign_route(route, admin_secret)}; },
         "route not signed by the device it describes"},
        {"route of another collection",
         [&](Bundle& b) {
             RouteRecord r = route;
             r.collection = Uuid::random_v4();
             b.routes = {sign_route(r, laptop_secret)};
         },
         "route belongs to another collection"},
        {"route with a bad time",
         [&](Bundle& b) {
             RouteRecord r = route;
             r.updated_at = "yesterday";
             b.routes = {sign_route(r, laptop_secret)};
         },
         "invalid route timestamp"},
        {"revocation of another collection", [&](Bundle& b) { b.revocations = {revocation(Uuid::random_v4())}; },
         "wrong revocation collection"},
        {"revocation signed by a device",
         [&](Bundle& b) {
             // The body is in order and the laptop is a member, but a revocation needs the
             // authority's key rather than a device's.
             b.revocations = {crypto::sign_record(Revocation{context.collection, Uuid::random_v4(), 0, std::nullopt},
                                                  laptop_secret, crypto::tag::kRevocation)};
         },
         "unexpected signing key"},
        {"link from the laptop", [&](Bundle& b) { b.links = {sign_link(link, laptop_secret)}; }, "ok"},
        {"link signed by no member", [&](Bundle& b) { b.links = {sign_link(link, testing::kOtherSecret)}; },
         "unexpected signing key"},
        {"link with a long label",
         [&](Bundle& b) {
             PeerLinkRecord l = link;
             // The label is made 65 characters long, and the link is signed afterwards, so length
             // is the one fault.
             l.label = std::string(65, 'x');
             b.links = {sign_link(l, laptop_secret)};
         },
         "label too long"},
        {"link with an offset time",
         [&](Bundle& b) {
             PeerLinkRecord l = link;
             // 01:00 at +01:00 is 00:00 in UTC, the same instant as in the valid link, so it is
             // refused for its form and not for its value.
             l.linked_at = "2026-01-01T01:00:00+01:00";
             b.links = {sign_link(l, laptop_secret)};
         },
         "timestamps must end in Z"},
        {"link of another format",
         [&](Bundle& b) {
             PeerLinkRecord l = link;
             l.format = "vantrel.peer-link/2";
             b.links = {sign_link(l, laptop_secret)};
         },
         "unsupported link format"},
        {"link of another collection",
         [&](Bundle& b) {
             PeerLinkRecord l = link;
             l.collection = Uuid::random_v4();
             b.links = {sign_link(l, laptop_secret)};
         },
         "link belongs to another collection"},
    };
    for (const Case& c : cases) {
        Bundle b;
        c.fill(b);
        // Taken anew for each case, because the cases share one admin store and those that end in
        // "ok" leave rows behind.
        const auto counts = row_counts(admin);
        EXPECT_EQ(apply_outcome(admin, std::move(b)), c.expected) << c.what;
        if (c.expected != "ok") {
            EXPECT_EQ(row_counts(admin), counts) << c.what;
        }
    }
}

TEST_F(BundleTest, RevokingADeviceKeepsItsEarlierVersionsCurrent) {
    save_preset(admin, "Home", station());
    // The laptop must hold the preset before it can write a new version of it.
    apply(laptop, everything(admin));
    // Presets are matched by this id on both devices, so the update below continues the admin's
    // preset instead of starting another.
    const Uuid home = load_presets(laptop).front().id;
    update_preset(laptop, home, "Laptop's", station());
    put_setting(laptop, "logbook_name", "Laptop log");
    ASSERT_TRUE(put_route(laptop, route_address_with_relay("58" + std::string(62, '6'), "https://relay.example/")));
    // From here the laptop's versions are the current ones on the admin, which the two assertions
    // below secure before the revocation is tried.
    apply(admin, everything(laptop));
    ASSERT_EQ(load_presets(admin).front().name, "Laptop's");
    ASSERT_EQ(get_logbook_name(admin), "Laptop log");

    // Revoking the old laptop does not undo what it set before.
    revoke_device(admin, id_of(laptop), projection);
    EXPECT_EQ(load_presets(admin).front().name, "Laptop's");
    EXPECT_EQ(get_logbook_name(admin), "Laptop log");
    EXPECT_EQ(load_current_routes(admin).count(id_of(laptop)), 1u);

    // The admin's own next version follows every stored version and becomes current.
    put_setting(admin, "logbook_name", "Admin log");
    EXPECT_EQ(get_logbook_name(admin), "Admin log");
    // Comes after a version from a device that is now revoked, and must still be ordered behind it
    // to become current.
    update_preset(admin, home, "Admin's", station());
    EXPECT_EQ(load_presets(admin).front().name, "Admin's");
}

TEST_F(BundleTest, DeferredEventsReturnAndImportRefusesThem) {
    // The fixture event carries a collection of its own, so it is replaced with this store's.
    Event first = testing::created_event();
    first.collection_id = context.collection;
    Event second = first;
    second.event_id = Uuid::random_v4();
    // The second event differs from the first in id and sequence; the filter below tells them
    // apart by the sequence, 1 against 2 not being judged by the fake itself.
    second.sequence = 2;
    const SignedEvent a = testing::sign_event(first);
    const SignedEvent b = testing::sign_event(second);
    projection.defer = [](const SignedEvent& e) { return e.body.sequence == 2; };

    Bundle bundle;
    bundle.events = {a, b};
    AppliedBundle applied = apply(admin, bundle);
    ASSERT_EQ(applied.deferred.size(), 1u);
    EXPECT_EQ(applied.deferred.front(), b);
    // Neither event is a purge, so no checkpoint was tried and there is no error to report.
    EXPECT_FALSE(applied.checkpoint_error.has_value());

    // import_bundle commits what it could and then reports the gap.
    put_setting(laptop, "listener", "yes");
    // Adds a record whose arrival can be seen from outside, to tell a commit followed by an error
    // from a rollback.
    bundle.settings = load_setting_records(laptop.connection());
    // apply_bundle returns deferred events to its caller, while import_bundle turns them into an
    // error. The next line shows the setting was committed before that error was raised.
    EXPECT_EQ(outcome([&] { import_bundle(admin, bundle, projection); }), "missing previous event; retry complete sync");
    EXPECT_TRUE(is_listener_log(admin));
    projection.defer = [](const SignedEvent&) { return false; };
    // The same bundle goes through once nothing is held back; the event and the setting stored
    // earlier do not get in its way.
    EXPECT_EQ(outcome([&] { import_bundle(admin, bundle, projection); }), "ok");
}

int refuse_checkpoint(void*, int action, const char* name, const char*, const char*, const char*) {
    return action == SQLITE_PRAGMA && name && std::strcmp(name, "wal_checkpoint") == 0 ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(BundleTest, AFailedCheckpointAfterAPurgeKeepsTheDeferredEvents) {
    Event purge = testing::created_event();
    purge.collection_id = context.collection;
    // A purge is what makes the apply run a checkpoint after its commit; the second half of the
    // test shows that an ordinary event does not.
    purge.event_type = EventType::QsoPurged;
    purge.payload = Change::purge({});
    Event waiting = purge;
    waiting.event_id = Uuid::random_v4();
    // Sequence 9 marks the event the filter holds back. It is copied from the purge, so its type
    // is the same.
    waiting.sequence = 9;
    projection.defer = [](const SignedEvent& e) { return e.body.sequence == 9; };
    // Set from within prepare_events, so the refusal is in force by the time the checkpoint is
    // tried after the commit.
    projection.during_prepare = [](Connection& c) { sqlite3_set_authorizer(c.raw(), refuse_checkpoint, nullptr); };

    Bundle bundle;
    bundle.events = {testing::sign_event(purge), testing::sign_event(waiting)};
    const AppliedBundle applied = apply(admin, bundle);
    // A null callback lifts the refusal, so it cannot affect the statements that follow.
    sqlite3_set_authorizer(admin.connection().raw(), nullptr, nullptr);
    ASSERT_EQ(applied.deferred.size(), 1u);
    EXPECT_EQ(applied.deferred.front().body.sequence, 9u);
    // The failure is handed back in the result rather than thrown; an exception would have lost
    // the list of deferred events.
    ASSERT_TRUE(applied.checkpoint_error.has_value());
    EXPECT_EQ(applied.checkpoint_error->message(), "not authorized");
    // One row, the purge; the waiting event was deferred and not stored.
    EXPECT_EQ(row_counts(admin)["events"], 1);  // committed all the same

    // Without a purge no checkpoint runs.
    Bundle plain;
    plain.events = {testing::sign_event(testing::created_event())};
    // The checkpoint is refused here too, so the missing error below means that none was tried,
    // not that one succeeded.
    projection.during_prepare = [](Connection& c) { sqlite3_set_authorizer(c.raw(), refuse_checkpoint, nullptr); };
    const AppliedBundle quiet = apply(admin, plain);
    sqlite3_set_authorizer(admin.connection().raw(), nullptr, nullptr);
    EXPECT_FALSE(quiet.checkpoint_error.has_value());
}

TEST_F(BundleTest, AReceivedPurgeEmptiesTheLogOrSaysWhyNot) {
    Event purge = testing::created_event();
    purge.collection_id = context.collection;
    purge.event_type = EventType::QsoPurged;
    purge.payload = Change::purge({});
    Bundle bundle;
    bundle.events = {testing::sign_event(purge)};

    // Another connection keeps a snapshot open: the log cannot be cut while it reads, and the
    // checkpoint gives up after its bounded tries with the erasure's own text.
    Connection reader = Connection::open(dir.path / "admin" / "vantrel.sqlite3", Connection::Mode::ReadOnly);
    // BEGIN alone takes no snapshot in SQLite; the SELECT does, and the transaction then holds it
    // until the COMMIT further down.
    reader.exec("BEGIN; SELECT COUNT(*) FROM events;");
    const AppliedBundle blocked = apply(admin, bundle);
    ASSERT_TRUE(blocked.checkpoint_error.has_value());
    EXPECT_EQ(blocked.checkpoint_error->message(), kCheckpointBusyMessage);
    EXPECT_EQ(row_counts(admin)["events"], 1);  // committed all the same
    // Ends the snapshot, so the next checkpoint has no reader in its way.
    reader.exec("COMMIT");

    // A new id and sequence make this a different event from the one already stored.
    purge.event_id = Uuid::random_v4();
    purge.sequence = 2;
    bundle.events = {testing::sign_event(purge)};
    EXPECT_FALSE(apply(admin, bundle).checkpoint_error.has_value());
    // A size of zero shows that the log was cut, and not merely copied back into the main file.
    EXPECT_EQ(fs::file_size(dir.path / "admin" / "vantrel.sqlite3-wal"), 0u);
}

TEST_F(BundleTest, ClaimsAndProofsNeedTheirCheckers) {
    json::Value claim = json::Value::object();
    claim.add("qso_id", json::Value::string(Uuid::random_v4().str()));
    Bundle b;
    b.claims = {claim};
    // No checks were passed, so the default ones refuse the claim.
    EXPECT_EQ(apply_outcome(admin, b), "received claims cannot be checked here");
    EXPECT_EQ(row_counts(admin)["claims"], 0);

    const AcceptForeign accept;
    EXPECT_EQ(apply_outcome(admin, b, accept), "ok");
    // The row's id is the digest of the text that the check returned.
    EXPECT_EQ(load_ids(admin.connection(), SignedTable::claims), IdSet{record_digest(json::compact(claim))});
    // One sweep from the accepted claim; the refused try before it added none.
    EXPECT_EQ(projection.sweeps, 1);

    Bundle peer;
    peer.peer_claims = {claim};
    EXPECT_EQ(apply_outcome(admin, peer, accept), "ok");
    EXPECT_EQ(projection.sweeps, 1);  // a peer claim alone sweeps nothing

    Bundle proofs;
    proofs.proofs = {crypto::sign_record(claim, testing::kOtherSecret, crypto::tag::kPeerMatchProof)};
    // Fails although the foreign checks accept everything, so the store itself requires a member's
    // signature on a proof.
    EXPECT_EQ(apply_outcome(admin, proofs, accept), "unexpected signing key");
    proofs.proofs = {crypto::sign_record(claim, secret_of(laptop), crypto::tag::kPeerMatchProof)};
    EXPECT_EQ(apply_outcome(admin, proofs, accept), "ok");
    // The accepted proof adds one sweep to the earlier one; the refused proof added none.
    EXPECT_EQ(projection.sweeps, 2);
}

TEST_F(BundleTest, StateHashComesFromTheProjectionUnderTheContext) {
    FixedStateHash state;
    EXPECT_EQ(compute_state_hash(admin, state), std::string(64, 'f'));
    EXPECT_EQ(state.context, context);

    TempDir other;
    Store lone = create_profile(other.path / "log", "Lone", false, storage);
    EXPECT_EQ(outcome([&] { compute_state_hash(lone, state); }), "device has not joined a collection");
    // Still one, from the admin's call: the store without a collection is refused before the port
    // is asked.
    EXPECT_EQ(state.calls, 1);
}

#ifdef VANTREL_STORE_TESTS_LINK_PROJECTION
// Two devices of one collection: the log one of them wrote, sent as a bundle, gives the other
// the same state hash; sending it again changes nothing.
TEST_F(BundleTest, AppliedLogGivesThePeerTheSameStateHash) {
    projection::Projection real;
    std::vector<model::Qso> qsos;
    for (int i = 0; i < 100; ++i) {
        model::Qso q = testing::valid_qso();
        // Gives each contact its own call sign, from DL0XYZ to DL99XYZ, so no two of them are
        // alike.
        q.call = "DL" + std::to_string(i) + "XYZ";
        qsos.push_back(q);
    }
    projection::append_events(admin, qsos, Progress{}, real);
    save_preset(admin, "Home", station());

    Bundle bundle = everything(admin);
    // `everything` leaves events out, so they are read here, with stored_text because the events
    // table keeps its texts packed.
    Statement rows = admin.connection().prepare("SELECT json FROM events ORDER BY id");
    while (rows.step()) bundle.events.push_back(read_signed_event_json(rows.stored_text(0)));
    // Guards the comparison that follows: two logs that were both empty could agree on a hash
    // without proving anything.
    ASSERT_EQ(bundle.events.size(), 100u);

    const AppliedBundle applied = apply_bundle(laptop, bundle, real, Progress{});
    EXPECT_TRUE(applied.deferred.empty());
    // Each store works out its own hash from its own rows, so equality shows that both arrived at
    // the same state.
    const std::string hash = compute_state_hash(admin, real);
    EXPECT_EQ(compute_state_hash(laptop, real), hash);
    EXPECT_EQ(hash.size(), 64u);

    const auto version = get_views_version(laptop.connection());
    const auto counts = row_counts(laptop);
    // import_bundle throws when events are left deferred, so passing also means that the repeat
    // left no gap.
    EXPECT_NO_THROW(import_bundle(laptop, bundle, real));
    EXPECT_EQ(get_views_version(laptop.connection()), version);
    EXPECT_EQ(row_counts(laptop), counts);
    EXPECT_EQ(compute_state_hash(laptop, real), hash);
}
#endif

}  // namespace
}  // namespace vantrel::store
