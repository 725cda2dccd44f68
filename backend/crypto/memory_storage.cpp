/*
 * Keeps credential entries in a map under a mutex and fails on demand. The fault flags are
 * consulted by the three entry operations but not by contains and size, so a test can still look
 * at what is stored while the store plays unavailable.
 */
#include "crypto/memory_storage.h"

#include <stdexcept>

namespace vantrel::crypto {

bool MemoryStorage::contains(const Uuid& id) const {
    std::lock_guard<std::mutex> guard(entries_mutex_);
    return entries_.count(identity_entry(id).target_name()) != 0;
}

size_t MemoryStorage::size() const {
    std::lock_guard<std::mutex> guard(entries_mutex_);
    return entries_.size();
}

CredentialStore::Found MemoryStorage::read_entry(const IdentityEntry& entry, SecretBuffer& out) {
    if (throw_inside) throw std::runtime_error("memory storage fault");
    if (unavailable) return Found::Failed;
    std::lock_guard<std::mutex> guard(entries_mutex_);
    auto it = entries_.find(entry.target_name());
    if (it == entries_.end()) return Found::Missing;
    out = it->second.copy();
    // Flips the lowest bit of the copy handed out, so the stored entry stays intact and reads are
    // right again once the flag is off.
    if (alter_reads && !out.empty()) out[out.size() - 1] ^= 0x01;
    return Found::Value;
}

bool MemoryStorage::write_entry(const IdentityEntry& entry, std::string_view value) {
    if (throw_inside) throw std::runtime_error("memory storage fault");
    // A refused write returns before the map is touched, so an earlier value under the same name
    // survives.
    if (unavailable || fail_writes) return false;
    std::lock_guard<std::mutex> guard(entries_mutex_);
    entries_[entry.target_name()] = SecretBuffer::from(value);
    return true;
}

CredentialStore::Removed MemoryStorage::delete_entry(const IdentityEntry& entry) {
    if (throw_inside) throw std::runtime_error("memory storage fault");
    if (unavailable) return Removed::Failed;
    std::lock_guard<std::mutex> guard(entries_mutex_);
    return entries_.erase(entry.target_name()) ? Removed::Done : Removed::Missing;
}

}  // namespace vantrel::crypto
