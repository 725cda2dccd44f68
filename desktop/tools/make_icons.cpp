// Draws the program's icon from its one SVG source: the packaging images (PNG sizes, the
// Windows icon with six images, the macOS icon) and the 32 × 32 window icon as a C++ table of
// RGBA bytes, so the running program reads nothing from disk for it.
//
//   make_icons <source.svg> <output folder> <window_icon.cpp>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string png_of(const fs::path& svg, int size, GdkPixbuf** decoded) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(svg.c_str(), size, size, &error);
    if (!pixbuf) {
        const std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error(svg.string() + ": " + why);
    }
    if (gdk_pixbuf_get_width(pixbuf) != size || gdk_pixbuf_get_height(pixbuf) != size || !gdk_pixbuf_get_has_alpha(pixbuf) ||
        gdk_pixbuf_get_n_channels(pixbuf) != 4)
        throw std::runtime_error(svg.string() + ": not drawn as a square RGBA image of " + std::to_string(size));
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr)) {
        const std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("cannot encode PNG: " + why);
    }
    std::string out(buffer, length);
    g_free(buffer);
    if (decoded) *decoded = pixbuf;
    else g_object_unref(pixbuf);
    return out;
}

void put_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
void put_be(std::string& out, uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// ICO with PNG images, in the given order.
std::string ico(const std::vector<std::pair<int, std::string>>& images) {
    std::string out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);  // icon
    put_le(out, static_cast<uint32_t>(images.size()), 2);
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const auto& [size, png] : images) {
        out.push_back(static_cast<char>(size >= 256 ? 0 : size));
        out.push_back(static_cast<char>(size >= 256 ? 0 : size));
        out.push_back(0);  // no palette
        out.push_back(0);
        put_le(out, 1, 2);   // colour planes
        put_le(out, 32, 2);  // bits per pixel
        put_le(out, static_cast<uint32_t>(png.size()), 4);
        put_le(out, offset, 4);
        offset += static_cast<uint32_t>(png.size());
    }
    for (const auto& [size, png] : images) out += png;
    return out;
}

// ICNS with PNG entries.
std::string icns(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body;
    for (const auto& [type, png] : entries) {
        body += type;
        put_be(body, static_cast<uint32_t>(png.size() + 8));
        body += png;
    }
    std::string out = "icns";
    put_be(out, static_cast<uint32_t>(body.size() + 8));
    return out + body;
}

void write_if_changed(const fs::path& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == bytes) return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icons <source.svg> <output folder> <window_icon.cpp>\n");
        return 2;
    }
    try {
        const fs::path svg = argv[1], folder = argv[2], table = argv[3];
        fs::create_directories(folder);
        std::map<int, std::string> png;
        GdkPixbuf* window = nullptr;
        for (int size : {16, 24, 32, 48, 64, 128, 256}) png[size] = png_of(svg, size, size == 32 ? &window : nullptr);

        // Every size drawn, as the desktop's icon theme folders want them.
        for (const auto& [size, image] : png)
            write_if_changed(folder / (std::to_string(size) + "x" + std::to_string(size) + ".png"), image);
        write_if_changed(folder / "icon.ico",
                         ico({{32, png[32]}, {16, png[16]}, {24, png[24]}, {48, png[48]}, {64, png[64]}, {256, png[256]}}));
        write_if_changed(folder / "icon.icns", icns({{"icp5", png[32]}, {"ic07", png[128]}, {"ic08", png[256]}}));

        // The window icon: 32 rows of 32 pixels, red, green, blue, alpha, top row first.
        const guchar* pixels = gdk_pixbuf_read_pixels(window);
        const int stride = gdk_pixbuf_get_rowstride(window);
        std::string code =
            "// Generated by make_icons from desktop/icons/vantrel.svg; do not edit.\n"
            "#include \"window_icon.h\"\n\nnamespace vantrel::desktop {\n\n"
            "const std::array<unsigned char, kWindowIconBytes> kWindowIcon = {\n";
        char hex[8];
        for (int y = 0; y < 32; ++y) {
            code += "   ";
            for (int x = 0; x < 32 * 4; ++x) {
                std::snprintf(hex, sizeof hex, " %u,", static_cast<unsigned>(pixels[y * stride + x]));
                code += hex;
            }
            code += "\n";
        }
        code += "};\n\n}  // namespace vantrel::desktop\n";
        g_object_unref(window);
        write_if_changed(table, code);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_icons: %s\n", e.what());
        return 1;
    }
    return 0;
}
