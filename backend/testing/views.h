#pragma once
// Contacts and stored views for the tests of the log's index and its reads (header-only, never
// linked into the program).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/uuid.h"
#include "model/qso.h"
#include "store/view.h"
#include "testing/contact.h"

namespace vantrel::testing {

// SP1ABC working DL1XYZ at `start` on `band` and `mode`.
inline model::Qso contact(std::string start, std::string band = "20m", std::string mode = "CW",
                          std::map<std::string, std::string> fields = {}) {
    return contact(
        {.start_utc = std::move(start), .band = std::move(band), .mode = std::move(mode), .fields = std::move(fields)});
}

// A stored view of `q` with one variant (a deletion when `deleted`), told apart by its id's last byte.
inline std::shared_ptr<const store::QsoView> live_view(const model::Qso& q, uint8_t id_byte, bool deleted = false) {
    auto v = std::make_shared<store::QsoView>();
    v->id.bytes[15] = id_byte;
    v->deleted = deleted;
    v->variants.push_back(
        store::Variant{std::string(64, 'a'), Uuid{}, deleted ? store::Change::deletion() : store::Change::put(q)});
    return v;
}

}  // namespace vantrel::testing
