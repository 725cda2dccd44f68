/*
 * Finds a contact's marks by reference, leaving the map unchanged.
 */
#include "log_index/confirmation_marks.h"

namespace vantrel::log_index {

const std::vector<std::string>& marks_for(const ConfirmationMarks& marks, const Uuid& id) {
    // Static, so the reference returned on a miss outlives the call.
    static const std::vector<std::string> none;
    auto found = marks.find(id);
    return found == marks.end() ? none : found->second;
}

}  // namespace vantrel::log_index
