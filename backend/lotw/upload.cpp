// The LoTW upload: one temporary ADIF file per station callsign, TQSL run on it as a child
// process, and the contacts TQSL took marked sent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "adif/writer.h"
#include "base/error.h"
#include "base/language.h"
#include "base/utf8.h"
#include "lotw/lotw.h"
#include "model/text.h"
#include "projection/local_changes.h"
#include "store/meta.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn, so TQSL sees the same
// HOME and TQSLDIR that station_data_path reads.
extern char** environ;

namespace vantrel::lotw {
namespace fs = std::filesystem;
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Takes the error number as an argument because posix_spawn returns its error, while pipe2 leaves
// it in errno.
[[noreturn]] void cannot_run(int error) {
    throw Error(bilingual("Nie można uruchomić TQSL: ", "Cannot run TQSL: ") + system_text(error));
}

// Owns one descriptor; -1 means none, so reset may be called again without harm. It must not be
// copied, as both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

fs::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

// Created new with mode 0600 and written whole; a file whose writing failed is removed too.
fs::path write_temp_file(const std::string& content) {
    // The random name together with O_EXCL means that an existing file or link is never opened or
    // overwritten.
    const fs::path path = temp_folder() / ("vantrel-lotw-" + Uuid::random_v4().str() + ".adi");
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(system_text(errno));
    size_t at = 0;
    while (at < content.size()) {
        // A write may take only a part, so the loop goes on from the byte reached; a call broken
        // off by a signal is tried again.
        const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Kept before close and unlink, which may change errno. A write of zero bytes sets no
            // errno, so it is reported as an I/O error.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            throw Error(system_text(error));
        }
        at += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close. The close is not repeated, because on
    // Linux the descriptor is released even when close fails.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw Error(system_text(error));
    }
    return path;
}

// Codes 8 and 9 are missing here because tqsl_verdict deals with them before asking for this text.
// A negative code, which run_tqsl stores for death by a signal, falls to the default.
std::string error_for_code(int32_t code) {
    switch (code) {
        case 1:
            return bilingual("TQSL przerwał — może czeka na hasło certyfikatu albo potwierdzenie; wyślij raz z samego TQSL",
                             "TQSL stopped — it may be waiting for the certificate's password or a question; send once "
                             "from TQSL itself");
        case 2: return bilingual("LoTW odrzucił plik", "LoTW rejected the file");
        case 3: return bilingual("nieoczekiwana odpowiedź serwera LoTW", "unexpected answer from the LoTW server");
        case 6:
        case 7: return bilingual("TQSL nie mógł odczytać albo zapisać pliku", "TQSL could not read or write the file");
        case 10:
            return bilingual("TQSL nie zrozumiał polecenia — sprawdź nazwę lokalizacji stacji",
                             "TQSL did not understand the command — check the station location's name");
        case 11: return bilingual("brak połączenia z LoTW", "no connection to LoTW");
        default: return bilingual("błąd TQSL", "TQSL error");
    }
}

// Lines end at a line feed; a carriage return before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive the result.
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // May step one past the end, which ends the loop: "a\n" gives one line, not a second empty
        // one. Blank lines in the middle are kept.
        at = end + 1;
    }
    return out;
}

// Merges the used locations into a fresh read of the settings, keeping the stored program.
void save_locations(store::Store& store, const std::map<std::string, std::string>& used) {
    store::Connection& c = store.connection();
    // The transaction begins before the read, so that reading, merging and writing back are one
    // unit. Callsigns that were not used keep their saved location.
    store::Transaction tx(c, store::Transaction::Begin::Immediate);
    Upload upload = get_lotw_upload(c).value_or(Upload{});
    for (const auto& [call, name] : used) upload.locations[call] = name;
    put_lotw_upload(c, upload);
    tx.commit();
}

}  // namespace

// Each entry becomes one argument of the child with no shell between, so a location name with
// spaces needs no quotes. The name must directly follow -l. With "-a compliant" TQSL signs the
// contacts it accepts and leaves out the rest, which it reports through exit codes 8 and 9.
std::vector<std::string> tqsl_arguments(const std::string& location, const std::string& file) {
    return {"-d", "-q", "-u", "-a", "compliant", "-l", location, file};
}

// The order and the line layout matter: tqsl_verdict turns a line number reported by TQSL back
// into an index in this same list. Each contact must therefore take exactly one line, and
// kFirstContactLine must agree with the two header lines.
std::string tqsl_file_content(const std::vector<eqsl::WaitingContact>& contacts) {
    // ADIF takes the start of a file as a header only if it does not begin with "<", hence the
    // plain text in front.
    std::string out = "vantrel → LoTW\n<PROGRAMID:7>vantrel<EOH>\n";
    for (const eqsl::WaitingContact& w : contacts) {
        const model::Qso& q = w.qso;
        eqsl::write_service_record_head(out, q);
        adif::write_adif_field(out, "PROP_MODE", eqsl::qso_extra(q, "PROP_MODE"));
        adif::write_adif_field(out, "SAT_NAME", eqsl::qso_extra(q, "SAT_NAME"));
        adif::write_adif_field(out, "BAND_RX", eqsl::qso_extra(q, "BAND_RX"));
        // Split and satellite contacts: TQSL signs the receive frequency too.
        adif::write_adif_field(out, "FREQ_RX", eqsl::qso_extra(q, "FREQ_RX"));
        out += "<EOR>\n";
    }
    return out;
}

// Gives an empty string when there is no such line. The result is a copy, so it does not depend on
// the argument's lifetime.
std::string last_nonblank_line(std::string_view text) {
    std::string_view last;
    for (std::string_view line : lines_of(text))
        if (const std::string_view trimmed = model::trim_unicode_whitespace(line); !trimmed.empty()) last = trimmed;
    return std::string(last);
}

// A stopped run is told by its flag and not by its code, which then only reflects how the child
// ended. The limit is just printed here; run_tqsl works with its own, so the caller should pass
// the same number.
std::string tqsl_error_text(const TqslRun& run, int64_t limit_s) {
    std::string text = run.stopped
                           ? bilingual("TQSL nie skończył pracy w ciągu " + std::to_string(limit_s) + " s i został zatrzymany",
                                       "TQSL did not finish within " + std::to_string(limit_s) + " s and was stopped")
                           : error_for_code(run.exit_code);
    const std::string line = last_nonblank_line(run.stderr_text);
    if (!line.empty()) text += " (" + line + ")";
    return text;
}

namespace {

// The needle must already be in lower case, since only the text is folded. Folding covers ASCII
// letters alone and leaves the other bytes as they are.
bool contains_folded(std::string_view text, std::string_view lower_needle) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded.find(lower_needle) != std::string::npos;
}

// The line of TQSL's standard error that says the location's callsign has no certificate it
// can sign with: none at all, only an expired one, or a signing that stopped before any contact.
std::optional<std::string_view> certificate_problem(const std::vector<std::string_view>& lines) {
    // Two passes, so that a line about the certificate wins even when "signing aborted" stands
    // before it. The view returned points into the text the lines were cut from.
    for (std::string_view line : lines)
        if (contains_folded(line, "no valid callsign certificate") ||
            (contains_folded(line, "certificate") && contains_folded(line, "expired")))
            return model::trim_unicode_whitespace(line);
    for (std::string_view line : lines)
        if (contains_folded(line, "signing aborted")) return model::trim_unicode_whitespace(line);
    return std::nullopt;
}

// The file line a report of TQSL names ("... on line N"), or none.
std::optional<uint64_t> reported_line(std::string_view line) {
    static constexpr std::string_view kOnLine = "on line ";
    // The last occurrence counts, so the same words earlier in the message do not mislead the
    // search.
    const size_t at = line.rfind(kOnLine);
    if (at == std::string_view::npos) return std::nullopt;
    uint64_t n = 0;
    size_t i = at + kOnLine.size(), digits = 0;
    // Twelve digits at most keep the number below 10^12, far from overflowing 64 bits.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 12; ++i, ++digits)
        n = n * 10 + static_cast<uint64_t>(line[i] - '0');
    if (digits == 0) return std::nullopt;
    return n;
}

bool says_already_uploaded(std::string_view line) {
    return contains_folded(line, "already uploaded") || contains_folded(line, "duplicate");
}

}  // namespace

// Decides for each contact whether it may be marked sent. Code 0 takes all of them; a stopped run
// or a code other than 0, 8 and 9 takes none and sets the error; 8 and 9 are settled from standard
// error. The taken list has one entry per contact on every path, so send_to_lotw can index it
// directly.
TqslVerdict tqsl_verdict(const TqslRun& run, size_t contacts, std::string_view call, int64_t limit_s) {
    TqslVerdict verdict;
    verdict.taken.assign(contacts, false);
    const bool partial = run.exit_code == 8 || run.exit_code == 9;
    if (run.stopped || (run.exit_code != 0 && !partial)) {
        verdict.error = tqsl_error_text(run, limit_s);
        return verdict;
    }
    if (run.exit_code == 0) {
        verdict.taken.assign(contacts, true);
        return verdict;
    }
    const std::vector<std::string_view> lines = lines_of(run.stderr_text);
    // Must come before the lines are counted: with code 9, contacts that no line names are taken
    // as signed, and a certificate message need not name one.
    if (const std::optional<std::string_view> problem = certificate_problem(lines)) {
        const std::string who(call);
        verdict.error = bilingual("TQSL nie ma ważnego certyfikatu dla " + who + " — najpierw dodaj go w TQSL",
                                  "TQSL has no valid certificate for " + who + " — add it in TQSL first") +
                        " (" + std::string(*problem) + ")";
        return verdict;
    }
    // 8: TQSL signed nothing; 9: it signed all but the contacts it reports. Of the reported
    // ones, those it says are already on LoTW count as sent.
    std::vector<bool> reported(contacts, false), uploaded_before(contacts, false);
    bool all_uploaded_before = false;
    for (std::string_view line : lines) {
        if (contains_folded(line, "all qsos are already uploaded")) all_uploaded_before = true;
        const std::optional<uint64_t> n = reported_line(line);
        // The lower bound is tested first, so the unsigned subtraction cannot wrap. A number in
        // the header or past the last contact is ignored; kFirstContactLine + 2 means index 2.
        if (!n || *n < kFirstContactLine || *n - kFirstContactLine >= contacts) continue;
        const size_t i = static_cast<size_t>(*n - kFirstContactLine);
        reported[i] = true;
        if (says_already_uploaded(line)) uploaded_before[i] = true;
    }
    bool any = false;
    for (size_t i = 0; i < contacts; ++i) {
        // Example with four contacts, where index 1 is reported for its date and index 2 as a
        // duplicate: code 9 takes 0, 2 and 3, while code 8 takes only 2.
        verdict.taken[i] = all_uploaded_before || uploaded_before[i] || (run.exit_code == 9 && !reported[i]);
        any = any || verdict.taken[i];
    }
    verdict.skipped = true;
    // With nothing taken the result is an error and not a partial success, and the last line of
    // TQSL's output is added as the reason.
    if (!any) {
        verdict.skipped = false;
        std::string text = bilingual("TQSL nie podpisał żadnej z tych łączności", "TQSL signed none of these contacts");
        const std::string last = last_nonblank_line(run.stderr_text);
        if (!last.empty()) text += " (" + last + ")";
        verdict.error = std::move(text);
    }
    return verdict;
}

// Starts TQSL in a process group of its own, then loops: read both pipes, look whether the child
// has ended, enforce the time limit. Throws only when the pipes or the child cannot be made; what
// happens after that is told through the returned run.
TqslRun ProcessTqslRunner::run_tqsl(const fs::path& program, const std::string& location, const fs::path& file) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies that
    // dup2 makes as descriptors 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) cannot_run(errno);
    Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) cannot_run(errno);
    Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With standard input at /dev/null, a read by TQSL ends at once instead of waiting for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec and a blocked one stays blocked, so SIGPIPE is
    // set back to its default and the mask is emptied for the child.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child the leader of a new group numbered by its own pid. The kill calls on
    // -pid below thus reach the processes it starts as well, and not this program.
    posix_spawnattr_setpgroup(&attr, 0);
    // An attribute set above takes effect only if its flag is named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program_text = program.string();
    std::vector<std::string> args = tqsl_arguments(location, file.string());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_text.c_str()));
    // The pointers lead into args and program_text, so both must stay unchanged until posix_spawn
    // has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) cannot_run(spawned);
    // The parent has to close its own write ends: while one stays open, the read ends never report
    // end of file.
    out_write.reset();
    err_write.reset();

    using Clock = std::chrono::steady_clock;
    // A steady clock, so that a change of the system time neither shortens nor lengthens the
    // limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limit_s_);
    std::optional<Clock::time_point> kill_at;
    TqslRun run;
    std::string err;
    bool exited = false;
    int status = 0;
    char buffer[8192];
    while (true) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_read.fd >= 0) fds[n++] = {out_read.fd, POLLIN, 0};
        if (err_read.fd >= 0) fds[n++] = {err_read.fd, POLLIN, 0};
        if (n > 0) {
            // Waits 100 ms at most, so the child's end and the deadline are checked even when TQSL
            // prints nothing.
            const int ready = ::poll(fds, n, 100);
            if (ready < 0 && errno != EINTR) break;
            for (nfds_t i = 0; ready > 0 && i < n; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                const bool is_err = fds[i].fd == err_read.fd;
                // End of file or a read error closes this pipe, and the next round no longer polls
                // it.
                if (got <= 0) {
                    (is_err ? err_read : out_read).reset();
                    continue;
                }
                // Standard output is read too but dropped, since a full pipe would block TQSL. Of
                // standard error only the last kStderrKept bytes remain, which bounds the memory
                // and keeps the closing lines.
                if (is_err) {
                    err.append(buffer, static_cast<size_t>(got));
                    if (err.size() > kStderrKept) err.erase(0, err.size() - kStderrKept);
                }
            }
        } else {
            ::usleep(50'000);
        }
        if (!exited) {
            // Does not block. Once the child has been collected its pid may be given to another
            // process, which is why the waiting and the signals all depend on exited being false.
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) exited = true;
        }
        // Done once the child is gone and its pipes are closed (or nothing is left in them).
        if (exited && (n == 0 || (out_read.fd < 0 && err_read.fd < 0))) break;
        if (exited) {
            // Whatever a left-over process of the group still holds open is not waited for.
            pollfd rest[2];
            nfds_t m = 0;
            if (out_read.fd >= 0) rest[m++] = {out_read.fd, POLLIN, 0};
            if (err_read.fd >= 0) rest[m++] = {err_read.fd, POLLIN, 0};
            // A zero timeout only asks whether something is ready. If so, the loop takes another
            // round and reads it.
            if (::poll(rest, m, 0) == 0) break;
        }
        const Clock::time_point now = Clock::now();
        // The stop has two steps: with a limit of 60 s the group gets SIGTERM at 60 s and, if the
        // child still runs, SIGKILL at 65 s. The stopped flag keeps the first step from repeating,
        // and clearing kill_at does so for the second.
        if (!exited && !run.stopped && now >= deadline) {
            run.stopped = true;
            ::kill(-pid, SIGTERM);
            kill_at = now + std::chrono::seconds(5);
        }
        if (!exited && kill_at && now >= *kill_at) {
            ::kill(-pid, SIGKILL);
            kill_at.reset();
        }
    }
    // Reached with a running child only when poll itself failed; the child is still collected, so
    // that no zombie is left and status is filled in.
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A signal is stored as a negative number: death by SIGKILL gives -9, which cannot be taken
    // for TQSL's own code 9.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.exit_code = -WTERMSIG(status);
    // Cutting the text to its last bytes may split a character, so it is made valid UTF-8 here.
    run.stderr_text = utf8_lossy(err);
    return run;
}

json::Value to_value(const std::vector<SendResult>& rows) {
    using json::Value;
    Value list = Value::array();
    for (const SendResult& r : rows) {
        Value row = Value::object();
        row.add("call", Value::string(r.call));
        row.add("location", Value::string(r.location));
        row.add("sent", Value::from_u64(r.sent));
        row.add("skipped", Value::from_bool(r.skipped));
        row.add("error", r.error ? Value::string(*r.error) : Value::null());
        list.push(std::move(row));
    }
    return list;
}

// Runs TQSL once for each callsign group that has a location and gathers the sent marks, which are
// saved together at the end. A bad verdict becomes a row with its error and the next group still
// goes; an Error thrown while writing the file or starting TQSL ends the sending.
std::vector<SendResult> send_to_lotw(store::Store& store, TqslRunner& runner, const std::map<std::string, std::string>& locations,
                                     std::string_view today, const store::Progress& progress, store::ProjectionPort& projection,
                                     int64_t limit_s) {
    const Upload upload = get_lotw_upload(store.connection()).value_or(Upload{});
    const std::optional<fs::path> program = find_tqsl(upload.tqsl);
    if (!program)
        throw Error(bilingual("Nie znaleziono TQSL. Zainstaluj go ze strony ARRL albo wskaż program w Ustawieniach → LoTW.",
                              "TQSL was not found. Install it from the ARRL website or choose the program in Settings "
                              "→ LoTW."));
    const std::string date = eqsl::adif_date(today);
    const WaitingGroups groups = lotw_waiting_contacts(store);
    std::vector<SendResult> rows;
    std::map<std::string, std::string> used;
    std::vector<projection::Correction> marks;
    // What TQSL already uploaded is kept even when a later group cannot go: otherwise those
    // contacts would be sent a second time.
    auto keep_finished = [&] {
        save_locations(store, used);
        if (!marks.empty()) projection::save_corrections(store, marks, progress, projection);
    };
    for (const auto& [call, contacts] : groups) {
        const auto it = locations.find(call);
        // A callsign with no location chosen is passed over without a row, and its contacts go on
        // waiting.
        if (it == locations.end() || model::trim_unicode_whitespace(it->second).empty()) continue;
        const std::string& location = it->second;
        // Noted before the run, so the choice is remembered even if TQSL then fails.
        used[call] = location;
        TqslRun run;
        try {
            const fs::path file = write_temp_file(tqsl_file_content(contacts));
            try {
                run = runner.run_tqsl(*program, location, file);
            } catch (...) {
                // The temporary file goes on failure as well as on success. The error_code form
                // keeps a failed removal from replacing the exception under way.
                std::error_code ec;
                fs::remove(file, ec);
                throw;
            }
            std::error_code ec;
            fs::remove(file, ec);
        } catch (const Error&) {
            const std::exception_ptr failure = std::current_exception();
            keep_finished();
            std::rethrow_exception(failure);
        }
        const TqslVerdict verdict = tqsl_verdict(run, contacts.size(), call, limit_s);
        SendResult row{call, location, 0, verdict.skipped, verdict.error};
        // Works because the file was written in the order of this list, so index i in the verdict
        // is contact i here.
        for (size_t i = 0; i < contacts.size(); ++i) {
            if (!verdict.taken[i]) continue;
            const eqsl::WaitingContact& w = contacts[i];
            model::Qso q = w.qso;
            // This is the field lotw_waiting_contacts looks at; once the mark is saved, the next
            // sending leaves the contact out.
            q.fields["LOTW_QSL_SENT"] = "Y";
            q.fields["LOTW_QSLSDATE"] = date;
            marks.push_back({w.heads, w.id, store::Change::put(std::move(q))});
            ++row.sent;
        }
        rows.push_back(std::move(row));
    }
    keep_finished();
    return rows;
}

}  // namespace vantrel::lotw
