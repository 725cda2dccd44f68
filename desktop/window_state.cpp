/*
 * Keeps each window's geometry and flags as a record under its label in one JSON object. A read
 * goes from the file to the label's record and then field by field: a bad width or height rejects
 * the record, while other fields fall back to a default. A write loads the document again,
 * replaces one record and hands the whole text over to take the old file's place.
 */
#include "window_state.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "base/error.h"
#include "base/file_write.h"
#include "base/kept_file.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vantrel::desktop {
namespace {

// A few windows' places and sizes: anything larger is not this file.
constexpr uint64_t kMaxWindowStateBytes = 64 * 1024;

// Each return gives an object: no text, text that does not parse and a root such as [] all become
// {}, so both callers can look up or set a label without checking. Writing over a damaged file
// therefore starts afresh with one record.
json::Value read_document(const std::string& path) {
    // A pipe or a device in its place must not hold the window's start: it opens at its
    // default size instead.
    const KeptFile file = read_kept_file(path, kMaxWindowStateBytes);
    if (!file.text) return json::Value::object();
    try {
        json::Value root = json::parse_value(*file.text);
        return root.is_object() ? root : json::Value::object();
    } catch (const Error&) {
        return json::Value::object();
    }
}

std::optional<int64_t> integer(const json::Value& record, std::string_view key) {
    const json::Value* v = record.find(key);
    if (!v) return std::nullopt;
    if (v->type == json::Type::I64) return v->i64;
    // An unsigned value above the int64_t maximum matches no branch and ends as nothing, instead
    // of wrapping to a negative number.
    if (v->type == json::Type::U64 && v->u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(v->u64);
    }
    // The bounds come before the cast because converting a double outside int64_t's range is
    // undefined; NaN fails both comparisons. The cast drops the fraction: 1280.7 gives 1280.
    if (v->type == json::Type::F64 && v->f64 > -1e15 && v->f64 < 1e15) return static_cast<int64_t>(v->f64);
    return std::nullopt;
}

// A missing or wrongly typed flag leaves `out` alone, so the default in WindowState stands:
// without "visible" the window is visible.
void read_flag(const json::Value& record, std::string_view key, bool& out) {
    const json::Value* v = record.find(key);
    if (v && v->type == json::Type::Bool) out = v->boolean;
}

}  // namespace

std::optional<WindowState> read_window_state(const std::string& path, const std::string& label) {
    const json::Value root = read_document(path);
    const json::Value* record = root.find(label);
    if (!record || !record->is_object()) return std::nullopt;
    const auto width = integer(*record, "width");
    const auto height = integer(*record, "height");
    // A size that no screen has is a damaged record, not a window to open.
    static constexpr int64_t kLargest = 1 << 16;
    if (!width || !height || *width <= 0 || *height <= 0 || *width > kLargest || *height > kLargest) {
        return std::nullopt;
    }
    WindowState state;
    state.width = *width;
    state.height = *height;
    // A position is pulled into range, not refused: 70000 becomes 65536, and -1920 stays.
    const auto clamp = [](int64_t v) { return std::max<int64_t>(-kLargest, std::min<int64_t>(kLargest, v)); };
    state.x = clamp(integer(*record, "x").value_or(0));
    state.y = clamp(integer(*record, "y").value_or(0));
    // Falls back to the position already clamped above, so x and y must be read first.
    state.prev_x = clamp(integer(*record, "prev_x").value_or(state.x));
    state.prev_y = clamp(integer(*record, "prev_y").value_or(state.y));
    read_flag(*record, "maximized", state.maximized);
    read_flag(*record, "visible", state.visible);
    read_flag(*record, "decorated", state.decorated);
    read_flag(*record, "fullscreen", state.fullscreen);
    return state;
}

void write_window_state(const std::string& path, const WindowState& state, const std::string& label) {
    json::Value record = json::Value::object();
    record.add("width", json::Value::from_i64(state.width));
    record.add("height", json::Value::from_i64(state.height));
    record.add("x", json::Value::from_i64(state.x));
    record.add("y", json::Value::from_i64(state.y));
    record.add("prev_x", json::Value::from_i64(state.prev_x));
    record.add("prev_y", json::Value::from_i64(state.prev_y));
    record.add("maximized", json::Value::from_bool(state.maximized));
    record.add("visible", json::Value::from_bool(state.visible));
    record.add("decorated", json::Value::from_bool(state.decorated));
    record.add("fullscreen", json::Value::from_bool(state.fullscreen));

    json::Value root = read_document(path);
    root.set(label, std::move(record));

    namespace fs = std::filesystem;
    const fs::path target(path);
    std::error_code ignored;
    // An error here is dropped; the replacement's own code decides whether the write failed.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ignored);
    // In the target's own folder, so that the move stays within one file system.
    const std::string temporary = path + ".new";
    if (const int code = replace_file_whole(target, temporary, json::indented(root) + "\n", 0666); code != 0)
        throw Error("cannot replace " + path + ": " + std::generic_category().message(code));
}

std::string choose_data_folder(const char* vantrel_data, const std::string& user_data_dir) {
    if (vantrel_data) return vantrel_data;
    return (std::filesystem::path(user_data_dir) / "vantrel").string();
}

}  // namespace vantrel::desktop
