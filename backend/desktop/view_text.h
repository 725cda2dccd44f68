#pragma once
// Contact views written straight into reply text, in the reply form (keys ascending), without
// building a value tree: the rows page and the map's stations hold many of them.
#include <string>

#include "json/value.h"
#include "model/qso.h"
#include "store/view.h"

namespace vantrel::desktop {

// Appends exactly json::sorted(store::to_value(view)).
void append_view_text(std::string& out, const store::QsoView& view);
// Appends exactly json::sorted(model::to_value(qso)).
void append_qso_text(std::string& out, const model::Qso& qso);

}  // namespace vantrel::desktop
