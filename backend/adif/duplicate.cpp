/*
 * Recognises a contact met before: its identifying fields are joined into one text, and a digest
 * of that text is kept in a hash table with linear probing. insert and find walk from the same
 * slot until a match or an empty slot, which works because no entry is ever removed.
 */
#include "adif/duplicate.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "base/ascii.h"

namespace vantrel::adif {

std::string duplicate_key(const model::Qso& q) { return duplicate_key(q.station_callsign, q.call, q.band, q.mode, q.start_utc); }

std::string duplicate_key(std::string_view station_callsign, std::string_view call, std::string_view band, std::string_view mode,
                          std::string_view start_utc) {
    std::string key;
    key.reserve(station_callsign.size() + call.size() + band.size() + mode.size() + start_utc.size() + 4);
    key.append(station_callsign).append("|").append(call).append("|").append(ascii_upper(band));
    key.append("|").append(mode).append("|").append(start_utc);
    return key;
}

// The slot count must stay a power of two, since slot_of masks with size - 1.
DuplicateKeys::DuplicateKeys() : slots_(1024) {
    // libsodium must be started before its random bytes are drawn; a repeated start returns 1, not
    // an error.
    if (sodium_init() < 0) throw std::runtime_error("cannot start libsodium");
    randombytes_buf(secret_, sizeof secret_);
}

DuplicateKeys::Slot DuplicateKeys::digest(std::string_view key) const {
    unsigned char out[crypto_shorthash_siphashx24_BYTES];
    crypto_shorthash_siphashx24(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret_);
    Slot s;
    std::memcpy(&s.high, out, sizeof s.high);
    std::memcpy(&s.low, out + sizeof s.high, sizeof s.low);
    return s;
}

// The digest is uniform already: its high bits choose the slot.
size_t DuplicateKeys::slot_of(const Slot& d) const { return static_cast<size_t>(d.high) & (slots_.size() - 1); }

// The first record keeps its place: a repeated key returns that place and changes nothing.
std::optional<uint32_t> DuplicateKeys::insert(std::string_view key, uint32_t place) {
    // A larger place would wrap to 0 when one is added, and 0 marks an empty slot.
    if (place > kMaxPlace) throw std::length_error("too many records for one import");
    // Half full at most, so that a search stays short.
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot d = digest(key);
    for (size_t i = slot_of(d);; i = (i + 1) & (slots_.size() - 1)) {
        Slot& s = slots_[i];
        if (s.place == 0) {
            d.place = place + 1;
            s = d;
            ++size_;
            return std::nullopt;
        }
        if (s.high == d.high && s.low == d.low) return s.place - 1;
    }
}

std::optional<uint32_t> DuplicateKeys::find(std::string_view key) const {
    const Slot d = digest(key);
    for (size_t i = slot_of(d);; i = (i + 1) & (slots_.size() - 1)) {
        const Slot& s = slots_[i];
        if (s.place == 0) return std::nullopt;
        if (s.high == d.high && s.low == d.low) return s.place - 1;
    }
}

void DuplicateKeys::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
        if (s.place == 0) continue;
        // The mask has grown, so each entry is placed anew from its stored digest. This first
        // happens when a key is inserted with 512 held: 2 * 513 exceeds 1024.
        size_t i = slot_of(s);
        while (slots_[i].place != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
    }
}

}  // namespace vantrel::adif
