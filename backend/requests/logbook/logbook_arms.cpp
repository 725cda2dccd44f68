/*
 * Carries out the requests that rename a logbook and that make, inspect or restore a recovery kit.
 * Inspecting and restoring share one file reader, which turns each failure it catches into a
 * message in the interface language. Making a kit needs a store that holds the authority secret,
 * whereas restoring creates a store from the secret found in the kit.
 */
#include "requests/logbook/logbook_arms.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/file_read.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/reasons.h"
#include "base/time.h"
#include "model/text.h"
#include "logbooks/store_access.h"
#include "requests/files/file_texts.h"
#include "store/device_keys.h"
#include "store/settings.h"
#include "store/store.h"

namespace vantrel::requests {
namespace {

// A kit is a few hundred bytes; a file far beyond that is no kit, and reading it whole could
// take the memory of the program.
constexpr uint64_t kMaxKitFileBytes = 1024 * 1024;

// Throws in every case, so callers need no return after it.
[[noreturn]] void unreadable(const std::string& path) {
    throw Error(bilingual("nie można odczytać pliku ", "cannot read the file ") + path);
}

// The reason is appended as given, so it should already be in the interface language.
[[noreturn]] void not_a_kit(const std::string& reason) {
    throw Error(bilingual("to nie jest pakiet odzyskiwania Vantrel: ", "this is not a Vantrel recovery kit: ") + reason);
}

}  // namespace

// Checks run from cheap to costly: the kind of file, its size, its bytes as UTF-8, and last the
// kit itself.
crypto::Kit read_kit_file(const std::string& path) {
    // A device or a pipe is never read: /dev/zero would fill the memory, a pipe hold the request
    // until something writes to it.
    std::optional<ReadableFile> file;
    try {
        file.emplace(path);
    } catch (const NotRegularFile& e) {
        // A folder gets the general message; other kinds that are not regular files get a text
        // naming what they are.
        if (e.kind() == FileKind::Folder) unreadable(path);
        throw Error(not_regular_file_text(path, e.kind()), e);
    } catch (const Error&) {
        unreadable(path);
    }
    // Tested before the content is read. A file of exactly 1048576 bytes still passes.
    if (file->size() > kMaxKitFileBytes)
        not_a_kit(bilingual("plik jest większy niż 1 MiB, a pakiet ma kilkaset bajtów",
                            "the file is larger than 1 MiB, and a kit is a few hundred bytes"));
    std::string text;
    try {
        text = file->read_all();
    } catch (const Error&) {
        unreadable(path);
    }
    // Bytes that are not UTF-8 are reported as an unreadable file, not as a bad kit.
    if (!json::valid_utf8(text)) unreadable(path);
    try {
        return crypto::read_kit_json(text);
    } catch (const Error& e) {
        not_a_kit(json::reason_text(e.what()));
    }
}

void rename_logbook_arm(logbooks::DesktopState& state, const RenameLogbookRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    store::rename_logbook(store, request.name);
}

json::Value export_recovery_arm(logbooks::DesktopState& state, const ExportRecoveryRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    const store::Context context = store::require_context(store);
    const store::DeviceKeys keys = store::load_device_keys(store);
    // Checked before any sealing, so a device without the secret leaves the path untouched.
    if (!keys.authority_secret)
        throw Error(
            bilingual("to urządzenie nie ma klucza administratora kolekcji; pakiet tworzy replika, która ten "
                      "log założyła",
                      "this device does not hold the collection's administrator key; the kit is made by the "
                      "replica that created this log"));
    const std::string created_at = format_utc_seconds(now_unix_seconds());
    const crypto::Kit kit =
        crypto::seal_recovery_kit(context.collection, keys.authority_secret->view(), request.passphrase, created_at);
    crypto::write_kit_json(request.path, kit);
    // The reply holds the kit's header, the same form that inspecting the file gives.
    return crypto::kit_header_value(kit);
}

json::Value inspect_recovery_arm(const InspectRecoveryRequest& request) {
    // Opens no store, so it works before a logbook exists.
    return crypto::kit_header_value(read_kit_file(request.path));
}

void restore_recovery_arm(logbooks::DesktopState& state, const RestoreRecoveryRequest& request) {
    // The kit is read and opened before the store is created: an error in either step leaves the
    // data folder without a new store.
    const crypto::Kit kit = read_kit_file(request.path);
    crypto::Secrets secrets = crypto::open_recovery_kit(kit, request.passphrase);
    // A view into the request's own text, which outlives this call.
    const std::string_view name = model::trim_unicode_whitespace(request.name);
    // The secret is moved, not copied, into the seed, and the seed is then moved into the new
    // store.
    store::CollectionSeed seed{kit.header.collection, std::move(secrets.authority_secret)};
    store::Store store = store::create_store(state.folder, name, std::move(seed), state.secure_storage);
}

}  // namespace vantrel::requests
