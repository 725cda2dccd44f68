#pragma once
// Checking chosen contacts against the QRZ logbook, optionally uploading those it lacks, and
// writing a receipt for each contact that reached a definite state. Contacts are never changed.
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"
#include "qrz/matching.h"
#include "store/store.h"
#include "web/web.h"

namespace vantrel::qrz {

struct QrzConfirmRow {
    Uuid id;
    std::string call;
    std::string status;                // "confirmed", "waiting", "missing" or "error"
    std::optional<std::string> error;  // with "error"
};

json::Value to_value(const QrzConfirmRow& row);

// 1 to 250 ids (duplicates counted); one row per distinct id in ascending id order.
std::vector<QrzConfirmRow> confirm_with_qrz(store::Store& store, web::QrzTransport& transport, const std::vector<Uuid>& ids,
                                            bool upload);
// Uploads in chunks of 250 through confirm_with_qrz; the first failing chunk fails the call.
std::vector<QrzConfirmRow> send_missing_to_qrz(store::Store& store, web::QrzTransport& transport, const std::vector<Uuid>& ids);

}  // namespace vantrel::qrz
