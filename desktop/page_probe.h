#pragma once
// A benchmark build's look into its own window: a script added to every page of ours, whose
// posted notes go to `note`, and the window's own moments. The program and the window tests link
// page_probe_none.cpp, which gives none; bench/window_marks.cpp gives the window benchmark's.
#include <string_view>

namespace vantrel::desktop {

struct PageProbe {
    std::string_view script;              // runs at document start in the top frame
    void (*note)(std::string_view text);  // on the GTK thread: each posted text, and "window"
};

// Null in the program.
const PageProbe* page_probe();

}  // namespace vantrel::desktop
