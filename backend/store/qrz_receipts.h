#pragma once
// A change of some QRZ logbook receipts in the one `meta` row that holds them all.
//
// The row can hold a receipt for every contact of a large log, and a comparison or a
// confirmation changes only some of them. A row in the form this program writes (compact,
// members in ascending id order, each receipt an object of its three fields) is located member
// by member: the receipts left alone are copied as they stand and only the changed ones are
// written anew. Any other form the reader accepts is read whole and written whole, as
// `get_qrz_receipts` and `put_qrz_receipts` do, so every stored row reads exactly as before.
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "store/service_records.h"
#include "store/sqlite.h"

namespace vantrel::store {

class QrzReceiptUpdate {
public:
    // Reads the row on this connection (absent: no receipts), inside the caller's transaction.
    // A row the reader refuses fails with the reader's message, as `get_qrz_receipts` does.
    explicit QrzReceiptUpdate(Connection& connection);
    QrzReceiptUpdate(const QrzReceiptUpdate&) = delete;
    QrzReceiptUpdate& operator=(const QrzReceiptUpdate&) = delete;

    // A stored receipt's fields, pointing into the row as read: valid until `write`.
    struct Stored {
        std::string_view fingerprint;
        bool confirmed = false;
        std::string_view checked_at;
    };
    // The receipt of a contact as read, before any `set`.
    std::optional<Stored> stored(const Uuid& id) const;
    // Replaces or adds the receipt of a contact; of two for one id the later is kept.
    void set(const Uuid& id, qrz::Receipt receipt);
    // Writes the row once: the receipts as read with those set replacing or joining them.
    void write();

private:
    // One member of a row in the written form: its key (the id's 36 characters), where the
    // whole member ("key":{...}) stands in the text, and its fields.
    struct Member {
        std::string_view key;
        std::string_view text;
        std::string_view fingerprint;
        bool confirmed = false;
        std::string_view checked_at;
    };
    bool scan();

    Connection& connection_;
    std::optional<std::string> text_;
    std::vector<Member> members_;                        // when the row is in the written form
    mutable size_t cursor_ = 0;                          // where the last `stored` ended
    std::optional<std::map<Uuid, qrz::Receipt>> whole_;  // otherwise: the row read whole
    std::vector<std::pair<Uuid, qrz::Receipt>> changes_;
};

// The compact member `"id":{"fingerprint":…,"confirmed":…,"checked_at":…}` appended to `out`,
// the bytes `write_qrz_receipts` gives that member.
void append_qrz_receipt_member(std::string& out, const Uuid& id, const qrz::Receipt& receipt);

}  // namespace vantrel::store
