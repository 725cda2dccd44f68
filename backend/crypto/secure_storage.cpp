/*
 * Puts the shared rules around the platform's raw read, write and delete. Each operation takes the
 * lock, builds the entry's address, makes its platform calls through `Held::call` and turns a
 * failure into a fixed message. `put` keeps the lock from lookup to write, so two writers sharing
 * it cannot both find an id free.
 */
#include "crypto/secure_storage.h"

#include "base/error.h"

namespace vantrel::crypto {

namespace msg = storage_messages;

IdentityEntry identity_entry(const Uuid& id) { return IdentityEntry{std::string(kIdentityService), id.str()}; }

namespace {

// Holds the store's lock for one operation. An exception that leaves the platform call marks
// the lock broken (the state of the store is then unknown) and goes on to the caller.
class Held {
public:
    explicit Held(StorageLock& lock) : lock_(lock), guard_(lock.mutex) {
        // Read under the mutex; throwing here still unlocks it, because `guard_` is already built.
        if (lock_.broken) throw Error(std::string(msg::kLockFailed));
    }
    // Only an exception out of `f` breaks the lock; a returned Failed or false leaves it usable.
    template <class F>
    auto call(F&& f) {
        try {
            return f();
        } catch (...) {
            lock_.broken = true;
            throw;
        }
    }

private:
    StorageLock& lock_;
    std::lock_guard<std::mutex> guard_;
};

IdentityEntry entry_for(const Uuid& id) {
    try {
        return identity_entry(id);
    } catch (const Error&) {
        throw Error(std::string(msg::kCannotAccess));
    }
}

}  // namespace

void CredentialStore::put(const Uuid& secret_id, std::string_view value) {
    Held held(lock_);
    const IdentityEntry entry = entry_for(secret_id);
    SecretBuffer existing;
    switch (held.call([&] { return read_entry(entry, existing); })) {
        case Found::Value: existing.clear(); throw Error(std::string(msg::kAlreadyExists));
        case Found::Failed: throw Error(std::string(msg::kUnavailable));
        case Found::Missing: break;
    }
    // Comes after the lookup, so an oversized value for a taken id reports kAlreadyExists; 2560
    // bytes pass, 2561 do not.
    if (value.size() > kMaxStoredValueBytes) throw Error(std::string(msg::kCannotSave));
    if (!held.call([&] { return write_entry(entry, value); })) throw Error(std::string(msg::kCannotSave));
}

SecretBuffer CredentialStore::get(const Uuid& secret_id) {
    Held held(lock_);
    const IdentityEntry entry = entry_for(secret_id);
    SecretBuffer value;
    switch (held.call([&] { return read_entry(entry, value); })) {
        case Found::Value: return value;
        case Found::Missing: throw Error(std::string(msg::kMissing));
        case Found::Failed: break;
    }
    throw Error(std::string(msg::kUnavailable));
}

void CredentialStore::remove(const Uuid& secret_id) {
    Held held(lock_);
    const IdentityEntry entry = entry_for(secret_id);
    // Missing counts as success, so a repeated remove does not throw.
    if (held.call([&] { return delete_entry(entry); }) == Removed::Failed) throw Error(std::string(msg::kCannotRemove));
}

}  // namespace vantrel::crypto
