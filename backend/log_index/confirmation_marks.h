#pragma once
// The confirmation marks of contacts ("QRZ", "Plik") by contact id, as the row filter asks them.
#include <string>
#include <unordered_map>
#include <vector>

#include "base/uuid.h"
#include "log_index/log_news.h"

namespace vantrel::log_index {

// Looked up once per contact by the filters: a hash map.
using ConfirmationMarks = std::unordered_map<Uuid, std::vector<std::string>, UuidHash>;

// The marks of one contact (empty when it has none).
const std::vector<std::string>& marks_for(const ConfirmationMarks& marks, const Uuid& id);

}  // namespace vantrel::log_index
