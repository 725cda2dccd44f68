/*
 * Turns selected contacts into claims and writes them as .qsl files of indented JSON. export_qsl
 * makes the text for one correspondent, reusing a stored claim where it still fits the contact and
 * issuing a new one otherwise. export_qsl_folder splits a selection by call, then makes, names and
 * writes one file for each group. Claims are committed before the file is written, so a failed
 * write does not undo them.
 */
#include <fcntl.h>
#include "base/file_read.h"
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"
#include "projection/view_read.h"
#include "qsl_file/qsl_file.h"
#include "store/sqlite.h"
#include "base/file_write.h"

namespace vantrel::qsl_file {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Takes the code as an argument because a later call, such as close, may change errno before the
// error is built.
Error os_error(int code) { return Error(system_failure_text(code)); }

}  // namespace

Value to_value(const File& file) { return json::write_record(file_record(), file); }

std::string file_text(const File& file) { return json::indented(to_value(file)); }

// The commitment is recomputed from the claim's own salt, the id and the present content. An
// edited contact therefore no longer fits its old claim and gets a new one, while an unchanged
// contact keeps the claim it has.
claim::LocalClaim claim_for_qso(store::Store& store, const Uuid& qso_id, const std::vector<claim::LocalClaim>& claims) {
    const store::QsoView view = projection::get_view(store, qso_id);
    if (view.deleted || view.conflict)
        throw Error(bilingual("Najpierw rozwiąż konflikt lub przywróć QSO.", "Resolve the conflict or restore the QSO first."));
    if (view.variants.empty() || !view.variants[0].change.carries_qso()) throw Error("Brak QSO.");
    const model::Qso& qso = view.variants[0].change.qso;
    for (const claim::LocalClaim& c : claims)
        if (c.qso_id == qso_id && claim::qso_commitment(c.salt, qso_id, qso) == c.envelope.claim.body.source_qso_commitment)
            return c;
    return claim::issue_claim(store, qso_id, std::nullopt);
}

std::string export_qsl(store::Store& store, const std::vector<Uuid>& ids) {
    // The limit applies to the ids as given, before the set below removes duplicates.
    if (ids.empty() || ids.size() > kMaxClaims) throw Error("Wybierz od 1 do 250 QSO.");
    // The set also puts the claims in order of id, so the file does not depend on the order of
    // selection.
    const std::set<Uuid> ordered(ids.begin(), ids.end());
    std::optional<std::string> correspondent;
    for (const Uuid& id : ordered) {
        const store::QsoView view = projection::get_view(store, id);
        const model::Qso* qso = claim::live_qso(view);
        if (!qso) throw Error("Brak QSO.");
        // Calls are compared as exact text, so Q1AA and Q1AA/P count as two correspondents.
        if (correspondent && *correspondent != qso->call) throw Error("Wybierz QSO z jednym korespondentem.");
        correspondent = qso->call;
    }
    // What is checked is what is signed: no other writer comes between.
    store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
    const std::vector<claim::LocalClaim> claims = claim::list_local_claims(store.connection());
    File file{std::string(kFileFormat), {}};
    // Each view is read again inside the transaction, so a contact trashed since the loop above is
    // still refused.
    for (const Uuid& id : ordered) file.claims.push_back(claim_for_qso(store, id, claims).envelope);
    std::string text = file_text(file);
    // Checked before the commit, so a text that is too large never reaches it.
    if (text.size() > kMaxFileBytes) throw Error("Plik przekracza 2 MiB; wybierz mniej QSO.");
    tx.commit();
    return text;
}

// Reduces a callsign to capital letters, digits and hyphens, since a slash would split the file
// name into directories: "dl1xyz/p" becomes "DL1XYZ-P". Other characters are dropped, so the
// result can be empty.
std::string qsl_name_part(std::string_view text) {
    std::string out;
    for (char c : ascii_upper(model::trim_unicode_whitespace(text))) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
        else if (c == '/' || c == '-') out.push_back('-');
    }
    return out;
}

// Joins stations, calls and dates with underscores, for example
// SP1ABC_Q1AA_2024-03-01_2024-03-05.qsl. The sets remove repeats and sort, so the order of the ids
// has no effect.
std::string qsl_file_name(store::Store& store, const std::vector<Uuid>& ids) {
    std::set<std::string> stations, calls, dates;
    for (const Uuid& id : ids) {
        const store::QsoView view = projection::get_view(store, id);
        const model::Qso* qso = claim::live_qso(view);
        if (!qso) throw Error("Brak QSO.");
        stations.insert(qsl_name_part(qso->station_callsign));
        calls.insert(qsl_name_part(qso->call));
        dates.insert(qso->start_utc.substr(0, 10));
    }
    auto joined = [](const std::set<std::string>& parts) {
        std::string out;
        for (const std::string& p : parts) {
            if (p.empty()) continue;
            if (!out.empty()) out += '+';
            out += p;
        }
        return out;
    };
    std::string date;
    // Dates written as year, month and day sort by time as text, so the two ends of the set are
    // the first and last day.
    if (!dates.empty()) date = *dates.begin() == *dates.rbegin() ? *dates.begin() : *dates.begin() + "_" + *dates.rbegin();
    std::string name;
    for (const std::string& part : {joined(stations), joined(calls), date}) {
        // Empty parts are skipped so that no stray underscore appears.
        if (part.empty()) continue;
        if (!name.empty()) name += '_';
        name += part;
    }
    return name.empty() ? "potwierdzenia.qsl" : name + ".qsl";
}

// The last dot decides, and case matters: "a.b.qsl" passes, while "a.QSL" and a bare ".qsl" are
// refused.
void check_qsl_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "qsl")
        throw Error(bilingual("Wybierz nazwę z rozszerzeniem .qsl.", "Choose a name with the .qsl extension."));
}

// Creates the file, writes it, flushes it to disk and closes it, and returns normally only if all
// four succeed. The given message is used only when creating fails; later failures carry the
// system's own text.
void write_new_file(const fs::path& path, std::string_view text, const std::string& cannot_create) {
    // O_EXCL also refuses a symbolic link at the path, dangling or not.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw Error(cannot_create, os_error(errno));
    if (const int code = write_all(fd, text); code != 0) {
        ::close(fd);
        throw os_error(code);
    }
    if (::fsync(fd) != 0) {
        // Saved first, because the close that follows may overwrite errno.
        const int code = errno;
        ::close(fd);
        throw os_error(code);
    }
    // Closing can still report a write error, so its result counts as well.
    if (::close(fd) != 0) throw os_error(errno);
}

std::vector<std::string> export_qsl_folder(store::Store& store, const std::vector<Uuid>& ids, const fs::path& directory) {
    // Grouped by the exact call text: a group export_qsl would refuse as two correspondents
    // must not come out of the grouping.
    std::map<std::string, std::vector<Uuid>> groups;
    // All ids are looked up before anything is written, so a missing or trashed contact stops the
    // export with no file created.
    for (const Uuid& id : ids) {
        const store::QsoView view = projection::get_view(store, id);
        const model::Qso* qso = claim::live_qso(view);
        if (!qso) throw Error("QSO nie istnieje albo jest w koszu");
        groups[qso->call].push_back(id);
    }
    std::vector<std::string> written;
    // Each group is committed and written before the next begins, so an error in a later group
    // leaves the earlier files in place.
    for (const auto& [call, group] : groups) {
        const std::string text = export_qsl(store, group);
        // The extension is taken off so that a number can go before it: a second file becomes
        // "name-2.qsl".
        std::string stem = qsl_file_name(store, group);
        while (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".qsl") == 0) stem.resize(stem.size() - 4);
        fs::path candidate = directory / (stem + ".qsl");
        std::error_code ec;
        // The link itself is examined, not its target, so a dangling link counts as a taken name.
        // If the name is taken after this check, write_new_file fails instead of overwriting.
        for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
            candidate = directory / (stem + "-" + std::to_string(n) + ".qsl");
        write_new_file(candidate, text,
                       bilingual("Nie można zapisać pliku. Wybierz katalog z prawem zapisu.",
                                 "Cannot save the file. Choose a folder you can write to."));
        written.push_back(candidate.string());
    }
    return written;
}

}  // namespace vantrel::qsl_file
