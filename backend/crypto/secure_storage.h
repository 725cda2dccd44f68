#pragma once
// The one way into the system credential store: identity secrets and the secrets of service
// accounts, each kept as opaque bytes under a UUID of its own. There is no plaintext fallback:
// when the store cannot take a secret, the operation fails.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "base/uuid.h"

namespace vantrel::crypto {

// Every entry lives under this service; the user name is the entry's UUID.
inline constexpr std::string_view kIdentityService = "org.vantrel.identity";
// The largest value an entry may hold (the Windows credential blob limit, kept everywhere so
// that a logbook never depends on a platform that happens to take more).
inline constexpr size_t kMaxStoredValueBytes = 2560;

namespace storage_messages {
inline constexpr std::string_view kLockFailed = "secure storage lock failed";
inline constexpr std::string_view kCannotAccess = "cannot access system secure storage";
inline constexpr std::string_view kAlreadyExists = "identity already exists in secure storage";
inline constexpr std::string_view kCannotSave = "cannot save identity in system secure storage; no plaintext fallback";
inline constexpr std::string_view kUnavailable = "secure storage unavailable; unlock the system credential store";
inline constexpr std::string_view kMissing =
    "identity keys missing from system secure storage; do not reuse this profile; pair a new "
    "device with a replica that can enroll peers";
inline constexpr std::string_view kCannotRemove = "cannot remove identity from system secure storage";
}  // namespace storage_messages

// How one entry is addressed in the credential store.
struct IdentityEntry {
    std::string service;    // kIdentityService
    std::string user_name;  // the UUID, canonical lower-case hyphenated text
    // "<uuid>.org.vantrel.identity" (57 characters): the entry's name as the store shows it.
    std::string target_name() const { return user_name + "." + service; }
};

// Builds the address of an entry; makes no call into the store.
IdentityEntry identity_entry(const Uuid& id);

// Messages are English only and never carry the store's own error detail or any secret byte.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // Creates the entry; never replaces one that exists.
    virtual void put(const Uuid& secret_id, std::string_view value) = 0;
    // The entry's bytes; the caller's buffer wipes them when released.
    virtual SecretBuffer get(const Uuid& secret_id) = 0;
    // Succeeds also when there is no such entry.
    virtual void remove(const Uuid& secret_id) = 0;
};

// The lock that serialises every call into one store. After an operation ended abnormally
// inside it (an exception out of the platform call), it is broken for good and every later
// operation fails with "secure storage lock failed" without touching the store.
struct StorageLock {
    std::mutex mutex;
    bool broken = false;
};

// The rules common to every implementation (lock, check-then-write, size limit, message for
// each outcome) over three raw platform calls.
class CredentialStore : public SecureStorage {
public:
    void put(const Uuid& secret_id, std::string_view value) final;
    SecretBuffer get(const Uuid& secret_id) final;
    void remove(const Uuid& secret_id) final;

protected:
    explicit CredentialStore(StorageLock& lock) : lock_(lock) {}

    enum class Found { Value, Missing, Failed };
    enum class Removed { Done, Missing, Failed };
    // Reads the entry's value into `out` (only when Value is returned).
    virtual Found read_entry(const IdentityEntry& entry, SecretBuffer& out) = 0;
    // Writes a new entry; false on any failure. Must leave no entry behind when it fails.
    virtual bool write_entry(const IdentityEntry& entry, std::string_view value) = 0;
    virtual Removed delete_entry(const IdentityEntry& entry) = 0;

private:
    StorageLock& lock_;
};

// The system store: the Secret Service (GNOME Keyring, KWallet) through libsecret, in the
// default collection, the entry found by its service and user-name attributes. All instances
// share one process-wide lock.
std::shared_ptr<SecureStorage> system_secure_storage();

}  // namespace vantrel::crypto
