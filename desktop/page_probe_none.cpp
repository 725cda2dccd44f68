/*
 * Satisfies the page_probe declaration with a function that returns null.
 */
#include "page_probe.h"

namespace vantrel::desktop {

const PageProbe* page_probe() { return nullptr; }

}  // namespace vantrel::desktop
