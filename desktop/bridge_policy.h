#pragma once
// What the window may show and who may call the shell: only the application's own pages,
// served from the executable under vantrel://app/, ever load in the web view or reach the
// command bridge.
#include <string>
#include <string_view>

namespace vantrel::desktop {

inline constexpr std::string_view kScheme = "vantrel";
inline constexpr std::string_view kAppOrigin = "vantrel://app";
inline constexpr std::string_view kStartPage = "vantrel://app/index.html";
// The script-message handler's name: window.webkit.messageHandlers.vantrel.
inline constexpr std::string_view kBridgeHandler = "vantrel";

// Sent with every page. The bridge is WebKit's script-message channel, not a network origin,
// so the page may connect nowhere at all.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'none'; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; frame-src 'none'";
// For pages loaded from the development server, which talks to the page over a WebSocket.
inline constexpr std::string_view kDevelopmentContentSecurityPolicy =
    "default-src 'self'; connect-src ws://127.0.0.1:1420; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; frame-src 'none'";

// True for vantrel://app itself and every path, query or fragment under it; false for any
// other scheme, host, port, user part or letter case.
bool is_app_uri(std::string_view uri);

// The bridge answers a message only while the web view's main frame shows one of our pages.
// (WebKit hands the UI process no frame with a script message; subframes cannot hold foreign
// content because every navigation elsewhere is refused and the policy forbids frames.)
inline bool bridge_accepts(std::string_view main_frame_uri) { return is_app_uri(main_frame_uri); }

// Every navigation, in any frame, and a file dropped on the window, which WebKit turns into a
// navigation to its file: address.
inline bool navigation_allowed(std::string_view uri) { return is_app_uri(uri); }

// The asset path for a request path: "/" is the page itself.
std::string asset_path(std::string_view request_path);

// The files under "/assets/" are named by their content, so a page reuses what it already has
// (a module preloaded, then imported, is read once); the page itself is asked for anew each time.
std::string_view cache_control_for(std::string_view path);

// The bare MIME type by the file name's extension (WebKit compares it as it stands; the files
// are UTF-8, as the page declares); unknown ones are served as opaque bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace vantrel::desktop
