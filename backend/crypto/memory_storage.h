#pragma once
// A credential store held in process memory, for unit tests of everything that keeps secrets.
// It follows the same rules and messages as the system store and can be told to fail the way
// a real store does. Nothing is ever written to disk.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "crypto/secure_storage.h"

namespace vantrel::crypto {

class MemoryStorage final : public CredentialStore {
public:
    MemoryStorage() : CredentialStore(lock_) {}

    // The store is locked or unreachable: reads and deletions fail (and so every put).
    std::atomic<bool> unavailable{false};
    // Writes fail (and leave no entry).
    std::atomic<bool> fail_writes{false};
    // Reads return the stored bytes with the last byte flipped, as a store that mangles values.
    std::atomic<bool> alter_reads{false};
    // The platform call throws, as an unexpected fault inside the lock.
    std::atomic<bool> throw_inside{false};

    bool contains(const Uuid& id) const;
    size_t size() const;

protected:
    Found read_entry(const IdentityEntry& entry, SecretBuffer& out) override;
    bool write_entry(const IdentityEntry& entry, std::string_view value) override;
    Removed delete_entry(const IdentityEntry& entry) override;

private:
    StorageLock lock_;  // a store of its own: faults here never break the system store's lock
    mutable std::mutex entries_mutex_;
    std::map<std::string, SecretBuffer> entries_;  // by target name
};

}  // namespace vantrel::crypto
