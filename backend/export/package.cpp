/*
 * Builds an export and stores it as the logbook's preview, then builds it again from the current
 * log and writes files only when both builds agree. Each step loads views and confirmation labels
 * inside one transaction and hands them to build_export. The second build takes its rule, recipe,
 * selection, creation time and USERDEF list from the stored preview, so just the views and labels
 * are read afresh. Files are written after that transaction has ended.
 */
#include "export/package.h"
#include "base/file_read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adif/userdef.h"
#include "export/build.h"
#include "export/userdefs.h"
#include "base/error.h"
#include "json/writer.h"
#include "qrz/receipts.h"
#include "store/meta.h"
#include "store/sqlite.h"
#include "store/tables.h"
#include "base/file_write.h"

namespace vantrel::exporting {
namespace {

Uuid collection_of(store::Store& store) {
    try {
        return store::load_context(store.connection()).collection;
    } catch (const Error& e) {
        throw Error("device has not joined a collection", e);
    } catch (const std::exception& e) {
        throw Error("device has not joined a collection", e);
    }
}

[[noreturn]] void system_failure(std::string_view what) {
    // Copied first, because building the message or closing a descriptor during unwinding may
    // change errno.
    const int code = errno;
    throw Error(std::string(what) + ": " + system_failure_text(code));
}

// Sole owner of a descriptor; a copy would close the same number twice. It accepts the -1 of a
// failed open, so callers test get() before use.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closing reports a late write error of some file systems.
    void close() {
        const int fd = fd_;
        // Cleared before the close, so that the destructor does not close the number again when
        // system_failure throws.
        fd_ = -1;
        if (::close(fd) != 0) system_failure("cannot close file");
    }

private:
    int fd_;
};

// O_EXCL makes an existing name fail instead of being overwritten. The name is resolved against
// the open folder, not its path. A file that fails midway stays behind, partly written.
void write_new_file_at(int dir, const std::string& name, std::string_view bytes) {
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) system_failure("cannot create " + name);
    if (const int code = write_all(fd.get(), bytes); code != 0)
        throw Error("cannot write " + name + ": " + system_failure_text(code));
    if (::fsync(fd.get()) != 0) system_failure("cannot flush " + name);
    fd.close();
}

}  // namespace

Manifest prepare_export(store::Store& store, const rules::RuleSource& source, std::string_view recipe,
                        const Selection& selection) {
    // Begun IMMEDIATE: the preview is always written, and a deferred read turned into a write
    // fails when another writer commits in between.
    store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
    const Uuid collection = collection_of(store);
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    const ConfirmationLabels labels = qrz::load_qrz_receipts(store);
    const std::string created_at = manifest_time_now();
    const std::vector<adif::UserDefinedField> userdefs = stored_userdefs(store.connection());
    // A build that is not ready is stored and returned as well; publish_export is where it gets
    // refused.
    PreparedExport prepared = build_export({source, recipe, selection, collection, views, created_at, labels, userdefs});
    store::put_meta(store.connection(), store::meta_keys::export_preview, std::string_view(write_prepared_export(prepared)));
    tx.commit();
    return std::move(prepared.manifest);
}

Manifest publish_export(store::Store& store, const Uuid& preview, const std::string& directory) {
    // Deferred is enough for reading, and the preview, views and labels all come from one state of
    // the log.
    store::Transaction tx(store.connection(), store::Transaction::Begin::Deferred);
    const std::optional<std::string> text =
        store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::export_preview);
    if (!text) throw Error("prepare an export preview first");
    PreparedExport stored = read_prepared_export_json(*text);
    const Manifest& m = stored.manifest;
    // Each build draws a new random id, so a preview prepared since the caller saw theirs is
    // caught here.
    if (m.id != preview) throw Error("export preview replaced; prepare again");
    if (!m.ready) throw Error("export has blocking issues or no contacts");
    if (collection_of(store) != m.collection) throw Error("export collection mismatch");
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    const ConfirmationLabels labels = qrz::load_qrz_receipts(store);
    const PreparedExport fresh =
        build_export({stored.rule, m.recipe, m.selection, m.collection, views, m.created_at, labels, stored.userdefs});
    // Tested before the texts, so that an edited log is reported as changed input and not as a
    // failed integrity check.
    if (!fresh.manifest.ready || fresh.manifest.input_digest != m.input_digest)
        throw Error("export input changed; prepare again");
    // The manifests cannot be compared whole, since the fresh one has its own random id.
    if (fresh.contents != stored.contents ||
        canonical_digest(files_value(fresh.manifest.files)) != canonical_digest(files_value(m.files)))
        throw Error("export preview failed integrity check");
    tx.commit();

    // One mkdir: its parent must exist and the folder itself must not.
    if (::mkdir(directory.c_str(), 0755) != 0)
        throw Error("export needs a new directory; existing directories are never overwritten", Error(std::strerror(errno)));
    // From here the folder exists and is left in place on failure, so a retry with the same path
    // would fail at mkdir.
    try {
        write_export_package(m, stored.rule, stored.contents, directory);
    } catch (const Error& e) {
        throw Error("export incomplete at " + directory + ": " + e.chain() + "; choose a new directory to retry");
    }
    return std::move(stored.manifest);
}

void write_export_package(const Manifest& manifest, const rules::RuleSource& rule,
                          const std::map<std::string, std::string>& contents, const std::filesystem::path& directory) {
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) system_failure("cannot open the directory");
    for (const auto& [name, text] : contents) {
        // Names are built from hex digests; anything else never came from a build.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            throw Error("invalid file name in export preview");
        write_new_file_at(dir.get(), name, text);
    }
    write_new_file_at(dir.get(), "rules.json", rules::write_rule_source_pretty(rule));
    // Written last: when this file exists, the ADIF files and the rules were already written and
    // flushed.
    write_new_file_at(dir.get(), "manifest.json", write_manifest_file(manifest));
    // Flushing a file secures its bytes; its new name in the folder needs this separate flush.
    if (::fsync(dir.get()) != 0) system_failure("cannot flush the directory");
}

}  // namespace vantrel::exporting
