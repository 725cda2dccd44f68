#pragma once
// When two contacts are the same contact, for import and for logging from other programs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/qso.h"

namespace vantrel::adif {

// station_callsign "|" call "|" band in ASCII upper case "|" mode "|" start_utc, as stored.
std::string duplicate_key(const model::Qso& q);
// The same of those texts.
std::string duplicate_key(std::string_view station_callsign, std::string_view call, std::string_view band, std::string_view mode,
                          std::string_view start_utc);

// The duplicate keys of a large import, each with the place (from 0) of the record that brought
// it, in 32 bytes a key or less: a key is held as a 96-bit keyed digest (SipHash under a key
// drawn for this set), so that no file can be made to have two of its keys taken for one.
class DuplicateKeys {
public:
    DuplicateKeys();
    // The place of the record that brought `key` before, or none when it is new (it is then
    // kept with `place`). Places go up to kMaxPlace.
    std::optional<uint32_t> insert(std::string_view key, uint32_t place);
    std::optional<uint32_t> find(std::string_view key) const;
    size_t size() const { return size_; }
    static constexpr uint32_t kMaxPlace = UINT32_MAX - 1;

private:
    struct Slot {
        uint64_t high = 0;
        uint32_t low = 0;
        uint32_t place = 0;  // the record's place plus one; 0: an empty slot
    };
    Slot digest(std::string_view key) const;
    size_t slot_of(const Slot& d) const;
    void grow();

    unsigned char secret_[16] = {};
    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace vantrel::adif
