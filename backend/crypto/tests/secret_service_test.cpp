// The system store against a real Secret Service. Run inside tools/with-keyring.sh (a private
// session bus with an unlocked throw-away keyring); skipped when there is no session bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "crypto/secure_storage.h"
#include "base/error.h"
#include "testing/outcome.h"

using namespace vantrel;
using namespace vantrel::crypto;

namespace {

using vantrel::testing::outcome;

// Standard output of a shell command (libsecret-tools gives an independent view of the keyring).
std::string run(const std::string& command) {
    // Returns an empty string both when the shell cannot be started and when the command prints
    // nothing. The exit status from pclose is dropped, so a caller that needs it has the command
    // echo it.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// A missing entry reads as an empty string, because the tool's stderr is thrown away.
std::string lookup_with_secret_tool(const Uuid& id) {
    return run("secret-tool lookup service org.vantrel.identity username " + id.str() + " 2>/dev/null");
}

class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus; run the tests through tools/with-keyring.sh";
        store = system_secure_storage();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp, and store is then still null.
        if (!store) return;
        for (const Uuid& id : made) {
            // Each removal has its own try, so one failure does not keep the rest in the keyring.
            // Ids without an entry do no harm, as removing one succeeds.
            try {
                store->remove(id);
            } catch (const Error&) {
            }
        }
    }
    Uuid fresh() {
        // The id is recorded before the test can store anything under it, so its entry is cleaned
        // up even if a later assertion fails.
        made.push_back(Uuid::random_v4());
        return made.back();
    }
    std::shared_ptr<SecureStorage> store;
    std::vector<Uuid> made;
};

}  // namespace

TEST_F(SecretService, PutGetRemoveFollowTheStoreRules) {
    const Uuid id = fresh();
    store->put(id, "first value");
    EXPECT_EQ(outcome([&] { store->put(id, "second value"); }), "identity already exists in secure storage");
    EXPECT_EQ(store->get(id).view(), "first value");
    // The entry is the keyring's own, under the service and user-name attributes.
    EXPECT_EQ(lookup_with_secret_tool(id), "first value");

    store->remove(id);
    EXPECT_EQ(lookup_with_secret_tool(id), "");
    const std::string missing = outcome([&] { (void)store->get(id); });
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(missing.rfind("identity keys missing from system secure storage", 0), 0u) << missing;
    store->remove(id);
    store->remove(id);
}

TEST_F(SecretService, EntriesAreLabelledWithTheirTargetName) {
    const Uuid id = fresh();
    store->put(id, "labelled");
    const std::string listing = run("secret-tool search --all service org.vantrel.identity username " + id.str() + " 2>&1");
    EXPECT_NE(listing.find("label = " + identity_entry(id).target_name()), std::string::npos) << listing;
}

TEST_F(SecretService, ValueSizeLimitAndBinaryValues) {
    const Uuid fits = fresh();
    const Uuid too_long = fresh();
    const std::string big(2560, 'x');
    store->put(fits, big);
    EXPECT_EQ(store->get(fits).view(), big);
    EXPECT_EQ(outcome([&] { store->put(too_long, std::string(2561, 'x')); }),
              "cannot save identity in system secure storage; no plaintext fallback");
    // A refused value must leave no entry: the store reports it as missing, and the independent
    // tool finds nothing either.
    EXPECT_EQ(outcome([&] { (void)store->get(too_long); }).rfind("identity keys missing", 0), 0u);
    EXPECT_EQ(lookup_with_secret_tool(too_long), "");

    const Uuid binary = fresh();
    // The explicit length is needed because the value starts with a zero byte, where a C string
    // would end.
    const std::string bytes("\0\xff\x80\n{}", 6);
    store->put(binary, bytes);
    EXPECT_EQ(store->get(binary).view(), bytes);
}

TEST_F(SecretService, InstancesShareTheEntries) {
    const Uuid id = fresh();
    store->put(id, "shared");
    auto other = system_secure_storage();
    EXPECT_EQ(other->get(id).view(), "shared");
    EXPECT_EQ(outcome([&] { other->put(id, "again"); }), "identity already exists in secure storage");
}

// Runs in a child process (below) whose session bus address leads nowhere.
TEST(SecretServiceUnreachable, ChildSeesEveryFailureAsUnavailable) {
    if (!std::getenv("VANTREL_UNREACHABLE_BUS_CHILD")) GTEST_SKIP() << "runs only as the child of the test below";
    auto store = system_secure_storage();
    const Uuid id = Uuid::random_v4();
    EXPECT_EQ(outcome([&] { store->put(id, "v"); }), "secure storage unavailable; unlock the system credential store");
    EXPECT_EQ(outcome([&] { (void)store->get(id); }), "secure storage unavailable; unlock the system credential store");
    EXPECT_EQ(outcome([&] { store->remove(id); }), "cannot remove identity from system secure storage");
}

TEST(SecretServiceUnreachable, NoBusIsNotAMissingEntry) {
    // Keeps the child from starting a child of its own, in addition to the filter that selects the
    // other test.
    if (std::getenv("VANTREL_UNREACHABLE_BUS_CHILD")) GTEST_SKIP();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The variables are set for the child alone. Its exit status goes into the output as text
    // because run() does not return it.
    const std::string output =
        run("VANTREL_UNREACHABLE_BUS_CHILD=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus DISPLAY= '" + self +
            "' --gtest_filter=SecretServiceUnreachable.ChildSeesEveryFailureAsUnavailable 2>&1; echo \"exit=$?\"");
    // The exit status alone proves too little: a run in which the test is skipped also ends with
    // 0, but does not count it as passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
}
