#pragma once
// ".window-state.json": the window's size, position and state when the program last ended,
// kept per window label, so that "main" reopens as it was left.
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::desktop {

inline constexpr const char* kWindowStateFile = ".window-state.json";
inline constexpr int kDefaultWidth = 1280;
inline constexpr int kDefaultHeight = 850;
inline constexpr int kMinimumWidth = 840;
inline constexpr int kMinimumHeight = 640;

struct WindowState {
    // The window's inner size and position while it was neither maximised nor full screen.
    int64_t width = kDefaultWidth;
    int64_t height = kDefaultHeight;
    int64_t x = 0;
    int64_t y = 0;
    // Where the window stood before it was last maximised or made full screen.
    int64_t prev_x = 0;
    int64_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

// The state kept for `label`, or nothing when the file is missing, unreadable or holds no
// usable record for it. A damaged file is never an error: the window just opens as configured.
std::optional<WindowState> read_window_state(const std::string& path, const std::string& label = "main");

// Writes the record for `label` (keeping the records of other labels) through a temporary
// file moved over the old one. Throws vantrel::Error when the file cannot be written.
void write_window_state(const std::string& path, const WindowState& state, const std::string& label = "main");

// VANTREL_DATA when it is set (used as it is, even empty), otherwise `user_data_dir`/vantrel.
std::string choose_data_folder(const char* vantrel_data, const std::string& user_data_dir);

}  // namespace vantrel::desktop
