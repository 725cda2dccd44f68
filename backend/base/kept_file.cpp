/*
 * Reads a file at a fixed place under a size bound and turns the reader's failures into a refusal
 * in the interface's language, so that the caller branches on a value rather than on an exception.
 */
#include "base/kept_file.h"

#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"

namespace vantrel {

KeptFile read_kept_file(const std::filesystem::path& path, uint64_t max_bytes) {
    const std::string shown = path_shown(path.native());
    const auto refused = [&](const std::string& reason) {
        return KeptFile{std::nullopt, bilingual("nie można odczytać ", "cannot read ") + shown + ": " + reason};
    };
    try {
        std::optional<ReadableFile> file = ReadableFile::open_if_present(path);
        if (!file) return {};
        // The size is the one taken at the open, so an oversized file is refused before read_all;
        // exactly max_bytes still passes.
        if (file->size() > max_bytes) {
            const FileTooLarge too_large(path.string(), file->size(), max_bytes);
            return refused(too_large.cause()->what());
        }
        return KeptFile{file->read_all(), std::nullopt};
    } catch (const NotRegularFile& e) {
        // The specific types are caught ahead of Error, their base, which would otherwise take
        // them.
        return refused(file_kind_reason(e.kind()));
    } catch (const UnreadableFile& e) {
        return refused(system_failure_text(e.code()));
    } catch (const Error& e) {
        // A path holding a NUL: its own text is already the whole refusal.
        return KeptFile{std::nullopt, e.what()};
    }
}

}  // namespace vantrel
