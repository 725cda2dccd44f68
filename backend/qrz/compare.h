#pragma once
// The whole log set against every connected QRZ logbook: receipts for the contacts matched
// one-to-one, a report of what is missing or doubtful on either side, and the QRZ records kept
// for a later import (those missing from the log, and those close to a contact QRZ holds).
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "model/qso.h"
#include "store/store.h"
#include "web/web.h"

namespace vantrel::qrz {

struct CloseRecord {
    model::Qso record;
    std::string kind;  // "near", "bare" or "same_day"
};

struct QrzComparisonResult {
    json::Value report;               // the reply of qrz_compare
    std::vector<model::Qso> missing;  // latest start first
    std::vector<CloseRecord> close;   // download order
};

// Fails whole (nothing written) on any download or store error; writes only the receipts row.
QrzComparisonResult compare_with_qrz(store::Store& store, web::QrzTransport& transport);

}  // namespace vantrel::qrz
