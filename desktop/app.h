#pragma once

namespace vantrel::desktop {

// The program: opens the window with the interface, serves it, answers its commands, and
// returns the process's exit status when the window has closed.
int run_desktop();

}  // namespace vantrel::desktop
