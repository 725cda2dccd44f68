#pragma once
// The spare copies of a contact that QRZ holds once: in each group of contact ids that are
// live and share one exact match key, every contact but the one created first.
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "store/store.h"

namespace vantrel::qrz {

struct Spare {
    Uuid id;
    std::vector<std::string> heads;  // the current heads, as the expected heads of the trashing
};

// A group id without a view fails the call; groups that do not qualify are skipped.
std::vector<Spare> trash_qrz_spares(store::Store& store, const std::vector<std::vector<Uuid>>& groups);

}  // namespace vantrel::qrz
