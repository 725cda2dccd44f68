#pragma once
// The handle through which the program reaches one logbook, and the three ways to get one:
// starting a new profile, creating a store (also from a recovery kit) and opening an existing
// one.
//
// A Store belongs to one thread at a time and lives for one task; dropping it closes its
// connection. It holds nothing between tasks but what the database and the credential store
// hold.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "crypto/secret.h"
#include "crypto/secure_storage.h"
#include "base/uuid.h"
#include "store/progress.h"
#include "store/projection_hooks.h"
#include "store/sqlite.h"

namespace vantrel::store {

inline constexpr std::string_view kDeviceNameMessage = "device name must contain 1..64 bytes";
inline constexpr std::string_view kSidecarMessage = "existing SQLite sidecar; preserve the profile and use a new data directory";
inline constexpr std::string_view kVerificationMessage = "secure storage verification failed";
inline constexpr std::string_view kOrphanEntryMessage = "initialization failed; remove orphan secure-storage entry ";
inline constexpr std::string_view kCleanupMessage = "could not clean up new profile file ";
inline constexpr std::string_view kNotInitializedMessage = "device not initialized; run init";
inline constexpr std::string_view kIncompleteProfileMessage = "invalid or incomplete profile";

// Device names are measured in bytes of their UTF-8 text.
inline constexpr size_t kMaxDeviceNameBytes = 64;
inline bool valid_device_name(std::string_view name) { return !name.empty() && name.size() <= kMaxDeviceNameBytes; }

class Store {
public:
    // Takes the connection when the store is dropped, instead of closing it (a holder that
    // lends connections to one user at a time). It must not throw.
    using ConnectionKeeper = std::function<void(Connection&&)>;

    Store(std::shared_ptr<crypto::SecureStorage> storage, Connection connection);
    Store(Store&& other) noexcept;
    Store& operator=(Store&& other) noexcept;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    // The connection goes to `keeper` when this store is dropped.
    void keep_connection_with(ConnectionKeeper keeper) { keeper_ = std::move(keeper); }

    // The credential store that holds this device's secrets (shared by every Store).
    crypto::SecureStorage& storage() const { return *storage_; }
    // The read-write connection to the logbook's database.
    Connection& connection() { return connection_; }

private:
    void hand_back() noexcept;

    std::shared_ptr<crypto::SecureStorage> storage_;
    Connection connection_;
    ConnectionKeeper keeper_;
};

// The collection a new store founds: its id and the administrator's secret (64 hex
// characters), wiped when dropped.
struct CollectionSeed {
    Uuid collection;
    crypto::SecretBuffer authority_secret;
};

// A new logbook in `folder`: with `new_collection` this device founds a collection (a fresh
// collection id and administrator secret) and becomes its administrator; otherwise it is
// prepared to join one later.
Store create_profile(const std::filesystem::path& folder, std::string_view device_name, bool new_collection,
                     std::shared_ptr<crypto::SecureStorage> storage);

// Creates "vantrel.sqlite3" in `folder` with the full schema and this device's identity, the
// secrets in the credential store. With a seed the context and this device's grant are written
// too. A failure once the database file exists removes what was made (the files and, once
// stored, the credential-store entry); what could not be removed is named in the error.
Store create_store(const std::filesystem::path& folder, std::string_view device_name, std::optional<CollectionSeed> collection,
                   std::shared_ptr<crypto::SecureStorage> storage);

// Opens an existing logbook read-write, after checking its version and identity on a read-only
// connection, and migrates it to the current schema (`projection` rebuilds the views when the
// last step runs). A migration's long steps are told to `progress` as they go.
Store open_store(const std::filesystem::path& folder, std::shared_ptr<crypto::SecureStorage> storage, ProjectionHooks& projection,
                 const Progress& progress = {});

}  // namespace vantrel::store
