/*
 * Decides by plain text comparison which addresses are the application's own, and which asset,
 * cache header and MIME type a request path gets. Nothing is decoded or normalized first, so an
 * escaped or differently cased path is simply a different path.
 */
#include "bridge_policy.h"

namespace vantrel::desktop {

bool is_app_uri(std::string_view uri) {
    if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    if (uri.size() == kAppOrigin.size()) return true;
    const char next = uri[kAppOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::string asset_path(std::string_view request_path) {
    if (request_path.empty() || request_path == "/") return "/index.html";
    return std::string(request_path);
}

std::string_view cache_control_for(std::string_view path) {
    return path.rfind("/assets/", 0) == 0 ? "max-age=31536000, immutable" : "no-store";
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},       {".jpg", "image/jpeg"},
        {".webp", "image/webp"},       {".ico", "image/x-icon"},   {".woff2", "font/woff2"},    {".woff", "font/woff"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},
    };
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only in the last segment: in "/a.b/file" the dot is at 2 and the slash at 4, so
    // the file has no extension.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view extension = path.substr(dot);
        for (const Type& t : kTypes) {
            if (t.extension == extension) return t.type;
        }
    }
    return "application/octet-stream";
}

}  // namespace vantrel::desktop
