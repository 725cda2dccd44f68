#include "wsjtx/listener.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/words.h"
#include "base/language.h"
#include "logbooks/store_access.h"
#include "model/text.h"
#include "store/sqlite.h"
#include "store/sqlite_error.h"
#include "store/write_turn.h"
#include "wsjtx/datagram.h"
#include "wsjtx/pairing.h"
#include "base/time.h"

namespace vantrel::wsjtx {
namespace {

// A socket's failure in words; the spool's words for the file-system ones.
std::string socket_failure_text(int code) {
    switch (code) {
        case EADDRINUSE: return bilingual("adres jest już w użyciu", "the address is already in use");
        case EADDRNOTAVAIL: return bilingual("tego adresu nie ma na tym komputerze", "this computer has no such address");
        case ENODEV: return bilingual("brak takiego interfejsu sieciowego", "there is no such network interface");
        default: return spool_system_text(code);
    }
}

[[noreturn]] void system_error(int code) {
    throw WordedError(in_both_languages([&] { return socket_failure_text(code); }));
}

std::string dotted(const std::array<uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// The IPv4 addresses of the interfaces that are up, in network order.
std::vector<in_addr> up_interface_addresses() {
    std::vector<in_addr> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return out;
}

// A join on the default interface alone does not hear datagrams sent through loopback, so the
// group is joined on every interface; one that refuses is skipped.
void join_group(int fd, const std::array<uint8_t, 4>& group) {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, group.data(), 4);
    int joined = 0, last_error = 0;
    for (const in_addr& address : up_interface_addresses()) {
        request.imr_interface = address;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) ++joined;
        else last_error = errno;
    }
    if (joined == 0) system_error(last_error ? last_error : ENODEV);
}

// The CALL of a Logged ADIF text's first record, for the status of a text not read yet.
std::string first_call(std::string_view adif) {
    for (size_t at = 0; (at = adif.find('<', at)) != std::string_view::npos; ++at) {
        if (adif.size() - at < 6) break;
        std::string tag(adif.substr(at + 1, 5));
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (tag != "CALL:") continue;
        const size_t close = adif.find('>', at);
        if (close == std::string_view::npos) break;
        size_t length = 0;
        for (size_t i = at + 6; i < close && std::isdigit(static_cast<unsigned char>(adif[i])); ++i)
            length = length * 10 + static_cast<size_t>(adif[i] - '0');
        return std::string(adif.substr(close + 1, std::min(length, adif.size() - close - 1)));
    }
    return "?";
}

// Why the log did not take a contact, in the interface's language; SQLite's own text only for
// a failure the operator cannot act on.
std::string store_failure_reason(const std::exception& e) {
    if (store::is_store_busy(e))
        return bilingual("dziennik jest zajęty (trwa import albo trzyma go inny program)",
                         "the log is busy (an import or another program holds it)");
    if (store::is_write_ahead_log_moved(e))
        return bilingual(
            "plik -wal dziennika usunięto albo podmieniono, gdy program działał; zamknij program "
            "zwyczajnie i uruchom go ponownie",
            "the logbook's -wal file was removed or replaced while the program ran; close the program the "
            "usual way and start it again");
    std::optional<store::StoreFailure> kind;
    if (const auto* sqlite = dynamic_cast<const store::SqliteError*>(&e)) kind = store::classify_store_failure(*sqlite);
    const Error* error = dynamic_cast<const Error*>(&e);
    const std::string text = error ? error->chain() : std::string(e.what());
    if (!kind || *kind == store::StoreFailure::Other) {
        // A failure wrapped on its way up keeps only SQLite's text.
        if (text.find("database or disk is full") != std::string::npos) kind = store::StoreFailure::DiskFull;
        else if (text.find("readonly database") != std::string::npos || text.find("unable to open database") != std::string::npos)
            kind = store::StoreFailure::ReadOnly;
        else if (text.find("malformed") != std::string::npos || text.find("not a database") != std::string::npos)
            kind = store::StoreFailure::Damaged;
    }
    switch (kind.value_or(store::StoreFailure::Other)) {
        case store::StoreFailure::DiskFull: return bilingual("brak miejsca na dysku", "the disk is full");
        case store::StoreFailure::ReadOnly:
            return bilingual("nie można zapisywać w folderze dziennika", "the logbook's folder cannot be written");
        case store::StoreFailure::Damaged: return bilingual("plik dziennika jest uszkodzony", "the logbook's file is damaged");
        case store::StoreFailure::DiskError:
            return bilingual("dysk nie odczytał lub nie zapisał pliku dziennika",
                             "the disk failed to read or write the logbook's file");
        case store::StoreFailure::Other: break;
    }
    return bilingual("dziennik nie przyjął zapisu: ", "the log did not take it: ") + text;
}

// Why a contact could not be kept in the spool.
std::string spool_failure_reason(const SpoolRefused& e) {
    switch (e.reason()) {
        case SpoolRefused::Reason::Full: {
            const std::string n = std::to_string(kMaxSpoolEntries);
            return bilingual("na zapis czeka już tyle łączności, ile można przechować (do " + n + ")",
                             "as many contacts as can be kept wait already (up to " + n + ")");
        }
        case SpoolRefused::Reason::Held:
            return bilingual("łączności WSJT-X tego dziennika przechowuje inny program",
                             "another program keeps this logbook's WSJT-X contacts");
        case SpoolRefused::Reason::System: break;
    }
    switch (e.error_number()) {
        case EROFS:
        case EACCES:
        case EPERM: return bilingual("nie można zapisywać w folderze dziennika", "the logbook's folder cannot be written");
        default: return spool_system_text(e.error_number());
    }
}

std::string only_in_wsjtx(const std::string& call, const std::string& why) {
    return bilingual("łączność z " + call + " jest tylko w dzienniku WSJT-X: nie udało się jej przechować (" + why + ")",
                     "the contact with " + call + " is only in WSJT-X's own log: it could not be kept (" + why + ")");
}

std::string waiting_text(const std::string& call, size_t texts, const std::string& reason) {
    if (texts <= 1)
        return bilingual("łączność z " + call + " czeka na zapis w dzienniku: " + reason +
                             "; jest przechowana i zostanie zapisana, gdy dziennik ją przyjmie",
                         "the contact with " + call + " waits to be stored in the log: " + reason +
                             "; it is kept and will be stored once the log takes it");
    const std::string n = std::to_string(texts);
    return bilingual("na zapis w dzienniku czekają łączności (" + n + "), pierwsza z " + call + ": " + reason +
                         "; są przechowane i zostaną zapisane, gdy dziennik je przyjmie",
                     n + " contacts wait to be stored in the log, the first with " + call + ": " + reason +
                         "; they are kept and will be stored once the log takes them");
}

// Every contact the full spool turned away, by count and calls.
std::string refused_text(const Backlog& b) {
    std::string calls;
    for (const std::string& call : b.refused_calls) calls += (calls.empty() ? "" : ", ") + call;
    const std::string n = std::to_string(b.refused), bound = std::to_string(kMaxSpoolEntries);
    const size_t more = b.refused - b.refused_calls.size();
    return bilingual(
        "łączności tylko w dzienniku WSJT-X (" + n + "): " + calls + (more ? " i " + std::to_string(more) + " innych" : "") +
            "; nie udało się ich przechować, bo na zapis czeka już " + bound + " łączności",
        n + " contact(s) only in WSJT-X's own log: " + calls + (more ? " and " + std::to_string(more) + " more" : "") +
            "; they could not be kept, as " + bound + " contacts wait to be stored already");
}

std::string joined_calls(const std::vector<std::string>& calls, uint32_t count, bool polish) {
    std::string out;
    for (const std::string& call : calls) out += (out.empty() ? "" : ", ") + call;
    const size_t more = count - calls.size();
    if (more) out += (polish ? " i " : " and ") + std::to_string(more) + (polish ? " innych" : " more");
    return out;
}

// Every contact the reader or the contact rules turned away since the listener started, by
// count and calls, with the last one's reason; one alone is told by its reason.
std::string not_logged_text(const Backlog& b) {
    if (b.not_logged == 1 && b.problem) return b.problem->said();
    const std::string n = std::to_string(b.not_logged);
    std::string text =
        bilingual("niezapisane łączności z WSJT-X (" + n + "): " + joined_calls(b.not_logged_calls, b.not_logged, true),
                  n + " contact(s) from WSJT-X were not logged: " + joined_calls(b.not_logged_calls, b.not_logged, false));
    if (b.problem) text += bilingual("; ostatnio: ", "; the last: ") + b.problem->said();
    return text;
}

std::string cut_text(const Backlog& b) {
    const std::string n = std::to_string(b.cut);
    return bilingual("łączności z WSJT-X zapisane ze skróconym tekstem (" + n + "): " + joined_calls(b.cut_calls, b.cut, true) +
                         "; tekst dłuższy, niż mieści łączność (komentarz do 4 KiB), skrócono na granicy znaku",
                     n + " contact(s) from WSJT-X were stored with a text cut short: " + joined_calls(b.cut_calls, b.cut, false) +
                         "; a text longer than a contact holds (a comment up to 4 KiB) was cut at a character boundary");
}

void update_status(ListenerContext& context, const std::function<void(logbooks::WsjtxStatus&)>& change) {
    context.status->with(change);
}

// The status's count of waiting texts and its error, from the backlog; under the backlog's lock.
// The error is made in both languages, the page shows it in the one of the moment. `also` is
// changed in the same update, so that a contact just stored is never read as both waiting and
// logged.
void show_backlog(ListenerContext& context, const std::function<void(logbooks::WsjtxStatus&)>& also = {}) {
    const Backlog& b = context.backlog;
    const auto compose = [&] {
        std::vector<std::string> parts;
        for (const WaitingText& t : b.texts)
            if (!t.kept) {
                parts.push_back(only_in_wsjtx(first_call(t.entry.adif), t.why.said()));
                break;
            }
        for (const SpoolNote& note : b.notes) parts.push_back(spool_note_text(note));
        if (b.refused > 0) parts.push_back(refused_text(b));
        // Another process keeps the spool: what waits in it is stored once it lets go.
        if (context.spool && context.spool->closed_because() == EWOULDBLOCK)
            parts.push_back(
                bilingual("przechowalnię łączności WSJT-X tego dziennika trzyma inny program; czekające w niej "
                          "łączności zostaną zapisane, gdy ją zwolni",
                          "another program holds this logbook's WSJT-X contacts' spool; the contacts waiting in it "
                          "will be stored once it lets go"));
        if (b.failure && !b.texts.empty())
            parts.push_back(waiting_text(first_call(b.texts.front().entry.adif), b.texts.size(), b.failure->said()));
        if (b.not_logged > 0) parts.push_back(not_logged_text(b));
        else if (parts.empty() && b.problem) parts.push_back(b.problem->said());
        if (b.cut > 0) parts.push_back(cut_text(b));
        std::string text;
        for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
        return text;
    };
    const Words made = in_both_languages(compose);
    std::optional<Words> error;
    if (!made.polish.empty()) error = made;
    const auto waiting = static_cast<uint32_t>(b.texts.size());
    update_status(context, [&](logbooks::WsjtxStatus& s) {
        if (also) also(s);
        s.waiting = waiting;
        s.error = error;
    });
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<uint8_t, 4> out{};
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        size_t digits = 0;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        out[static_cast<size_t>(part)] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

Socket bind_wsjtx_socket(const WsjtxSettings& settings) {
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) system_error(errno);
    const int one = 1;
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) system_error(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(settings.port);
    if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string port = std::to_string(settings.port);
        const int code = errno;
        throw WordedError(in_both_languages([&] {
            return bilingual("nie można nasłuchiwać na porcie UDP " + port + "; zajmuje go inny program",
                             "cannot listen on UDP port " + port + "; another program holds it") +
                   ": " + socket_failure_text(code);
        }));
    }
    const std::string group(model::trim_unicode_whitespace(settings.multicast));
    if (!group.empty()) {
        const std::optional<std::array<uint8_t, 4>> parsed = parse_ipv4(group);
        if (!parsed) throw WordedError(Words{"nieprawidłowy adres multicast " + group, "invalid multicast address " + group});
        if ((*parsed)[0] < 224 || (*parsed)[0] > 239) {
            const std::string text = dotted(*parsed);
            throw WordedError(Words{text + " nie jest adresem multicast (224.0.0.0\u2013239.255.255.255)",
                                    text + " is not a multicast address (224.0.0.0\u2013239.255.255.255)"});
        }
        join_group(socket.fd(), *parsed);
    }
    timeval wait{};
    wait.tv_usec = static_cast<suseconds_t>(kReceiveWait.count() * 1000);
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) system_error(errno);
    return socket;
}

bool LocalSenders::is_local(uint32_t address) {
    if ((address >> 24) == 127) return true;
    if (known_.count(address)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (read_at_ && now - *read_at_ < std::chrono::seconds(1)) return false;
    read_at_ = now;
    known_.clear();
    for (const in_addr& a : up_interface_addresses()) known_.insert(ntohl(a.s_addr));
    return known_.count(address) > 0;
}

namespace {

// While it lives, the connection's commits go without a disk flush (SQLite's NORMAL level, in
// a write-ahead log); its own level comes back after, whatever the store did.
class UnflushedCommits {
public:
    UnflushedCommits(store::Connection& connection, bool unflushed) {
        if (!unflushed) return;
        store::Statement st = connection.prepare("PRAGMA synchronous");
        if (!st.step()) return;
        level_ = st.integer(0);
        connection.exec("PRAGMA synchronous=NORMAL");
        connection_ = &connection;
    }
    ~UnflushedCommits() {
        if (!connection_) return;
        try {
            connection_->exec("PRAGMA synchronous=" + std::to_string(level_));
        } catch (const std::exception&) {
            // Setting a level reads and writes nothing; it does not fail on a connection that
            // is still open.
        }
    }
    UnflushedCommits(const UnflushedCommits&) = delete;
    UnflushedCommits& operator=(const UnflushedCommits&) = delete;

private:
    store::Connection* connection_ = nullptr;
    int64_t level_ = 0;
};

// A QSO Logged message: it joins the waiting text of its contact, kept beside it in the spool,
// or waits for that text a while.
void take_partner(ListenerContext& context, WsjtxMessage message, std::span<const uint8_t> bytes) {
    const std::string datagram(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Backlog& b = context.backlog;
    std::optional<Uuid> joins;
    bool kept = true;
    {
        std::lock_guard lock(b.mutex);
        b.pairing_clients.insert(message.id);
        // Its text came last, if at all: the newest few are looked at.
        size_t looked = 0;
        for (auto t = b.texts.rbegin(); t != b.texts.rend() && looked < kMaxPartners; ++t, ++looked)
            if (!t->in_hand && t->entry.partner.empty() && t->entry.client == message.id &&
                text_has_contact(t->entry.adif, message.qso)) {
                joins = t->entry.id;
                kept = t->kept;
                break;
            }
    }
    // On disk before the text is stored with it (outside the lock: the flush takes a while).
    if (joins && kept && !context.spool->keep_partner(*joins, datagram)) joins.reset();
    std::lock_guard lock(b.mutex);
    if (joins) {
        for (WaitingText& t : b.texts)
            if (t.entry.id == *joins && !t.in_hand) {
                t.entry.partner = datagram;
                b.changed.notify_all();
                return;
            }
    }
    const auto now = std::chrono::steady_clock::now();
    while (!b.partners.empty() && (b.partners.size() >= kMaxPartners || now - b.partners.front().arrived > kPartnerLife))
        b.partners.pop_front();
    b.partners.push_back(WaitingPartner{std::move(message.id), datagram, std::move(message.qso), now});
}

// Whether the text waits for its QSO Logged message still.
bool awaits_partner(const Backlog& b, const WaitingText& t, std::chrono::steady_clock::time_point now) {
    return t.entry.partner.empty() && t.arrived && now < *t.arrived + kPairWait && b.pairing_clients.count(t.entry.client);
}

}  // namespace

bool handle_datagram(ListenerContext& context, LocalSenders& senders, uint32_t sender, std::span<const uint8_t> bytes) {
    WsjtxMessage message;
    try {
        message = decode_wsjtx_datagram(bytes);
    } catch (const Error&) {
        return false;
    }
    // Datagrams from other hosts could write contacts into the log: only this machine's count.
    if (!senders.is_local(sender)) return false;
    const int64_t now = now_unix_seconds();
    switch (message.kind) {
        case WsjtxMessage::Kind::Other: update_status(context, [&](logbooks::WsjtxStatus& s) { s.heard_at = now; }); return true;
        case WsjtxMessage::Kind::Heartbeat:
            update_status(context, [&](logbooks::WsjtxStatus& s) {
                s.client = message.id;
                s.version = message.version.empty() ? std::nullopt : std::optional<std::string>(message.version);
                s.heard_at = now;
            });
            return true;
        case WsjtxMessage::Kind::QsoLogged:
            update_status(context, [&](logbooks::WsjtxStatus& s) { s.heard_at = now; });
            take_partner(context, std::move(message), bytes);
            return true;
        case WsjtxMessage::Kind::LoggedAdif: break;
    }
    update_status(context, [&](logbooks::WsjtxStatus& s) {
        s.client = message.id;
        s.heard_at = now;
    });
    WaitingText text;
    text.entry.id = Uuid::random_v4();
    text.entry.received_at = now;
    text.entry.client = std::move(message.id);
    text.entry.adif = std::move(message.adif);
    text.arrived = std::chrono::steady_clock::now();
    {
        // The QSO Logged message of its contact, when it came first, goes to disk with it.
        std::lock_guard lock(context.backlog.mutex);
        std::deque<WaitingPartner>& partners = context.backlog.partners;
        for (auto it = partners.begin(); it != partners.end(); ++it)
            if (it->client == text.entry.client && text_has_contact(text.entry.adif, it->qso)) {
                text.entry.partner = std::move(it->datagram);
                partners.erase(it);
                break;
            }
    }
    // On disk before anything else is done with it.
    bool queue = true, kept = true;
    try {
        context.spool->keep(text.entry);
    } catch (const SpoolRefused& e) {
        text.kept = kept = false;
        text.why = in_both_languages([&] { return spool_failure_reason(e); });
        // Past the bounds nothing more is held, not even in memory.
        queue = e.reason() != SpoolRefused::Reason::Full;
        if (!queue) {
            std::lock_guard lock(context.backlog.mutex);
            Backlog& b = context.backlog;
            ++b.refused;
            if (b.refused_calls.size() < kMaxNamedRefused) b.refused_calls.push_back(first_call(text.entry.adif).substr(0, 32));
        }
    }
    {
        std::lock_guard lock(context.backlog.mutex);
        if (queue) context.backlog.texts.push_back(std::move(text));
        show_backlog(context);
    }
    context.backlog.changed.notify_all();
    // The change is told once the contact is stored; one that could not be kept is told now.
    if (!kept) logbooks::notify_changed(context.shared);
    return true;
}

void take_spooled(ListenerContext& context) {
    std::vector<SpoolEntry> left = context.spool->take_waiting();
    std::vector<SpoolNote> notes = context.spool->take_notes();
    if (left.empty() && notes.empty()) return;
    std::lock_guard lock(context.backlog.mutex);
    for (SpoolNote& note : notes) context.backlog.notes.push_back(std::move(note));
    // Older than anything received since.
    for (auto it = left.rbegin(); it != left.rend(); ++it)
        context.backlog.texts.push_front(WaitingText{std::move(*it), true, {}, std::nullopt, false});
    show_backlog(context);
}

bool store_oldest(ListenerContext& context) {
    take_spooled(context);
    WaitingText text;
    {
        std::lock_guard lock(context.backlog.mutex);
        if (context.backlog.texts.empty()) return false;
        context.backlog.texts.front().in_hand = true;
        text = context.backlog.texts.front();
    }
    std::optional<QsoLogged> partner;
    if (!text.entry.partner.empty()) {
        try {
            const std::string& d = text.entry.partner;
            WsjtxMessage m = decode_wsjtx_datagram({reinterpret_cast<const uint8_t*>(d.data()), d.size()});
            if (m.kind == WsjtxMessage::Kind::QsoLogged) partner = std::move(m.qso);
        } catch (const Error&) {
        }
    }
    WsjtxLogged logged;
    std::optional<Words> failure;
    bool busy = false;
    try {
        // A try waits for the log a short while only, so that a stop is never held up by it.
        const store::WriteWaitLimit limit(kStoreTryWait);
        store::Store store = context.open_store();
        // A text on disk in the spool needs no flush of the log's own: its entry stays there
        // until the spool settles, after the log's file is flushed.
        const UnflushedCommits unflushed(store.connection(), text.kept);
        logged = log_wsjtx_adif(store, text.entry.adif, text.entry.id, *context.log, partner ? &*partner : nullptr);
    } catch (const std::exception& e) {
        failure = in_both_languages([&] { return store_failure_reason(e); });
        busy = store::is_store_busy(e);
    }
    {
        std::lock_guard lock(context.backlog.mutex);
        Backlog& b = context.backlog;
        if (failure) {
            b.busy = busy;
            if (!b.texts.empty()) b.texts.front().in_hand = false;
            // A log busy for a moment (a save, the next batch of an import) is not worth a word.
            if (!busy || ++b.busy_tries > 2) b.failure = failure;
        } else {
            b.texts.pop_front();
            if (logged.error) b.problem = logged.error;
            else if (b.not_logged == 0) b.problem.reset();
            b.not_logged += static_cast<uint32_t>(logged.refused.size());
            for (const std::string& call : logged.refused)
                if (b.not_logged_calls.size() < kMaxNamedRefused) b.not_logged_calls.push_back(call);
            b.cut += static_cast<uint32_t>(logged.cut.size());
            for (const std::string& call : logged.cut)
                if (b.cut_calls.size() < kMaxNamedRefused) b.cut_calls.push_back(call);
            b.busy = false;
            b.busy_tries = 0;
            if (b.texts.empty()) b.failure.reset();
        }
        const auto appended = static_cast<uint32_t>(logged.summaries.size());
        show_backlog(context, [&](logbooks::WsjtxStatus& s) {
            // A contact an earlier try stored was told by none: a kill came between its commit
            // and its mark, or a failure after it ended that try. It is in the log from this text.
            s.logged += appended + logged.earlier;
            s.duplicates += logged.duplicates;
            if (appended > 0) s.last = logged.summaries.back();
        });
    }
    if (failure) {
        logbooks::notify_changed(context.shared);
        return false;
    }
    if (text.kept) context.spool->stored(text.entry.id);
    if (!logged.summaries.empty()) context.log->appended();
    logbooks::notify_changed(context.shared);
    return true;
}

void settle_when_idle(ListenerContext& context) {
    {
        std::lock_guard lock(context.backlog.mutex);
        if (!context.backlog.texts.empty()) return;
    }
    if (context.spool) context.spool->settle();
}

void run_wsjtx_storer(ListenerContext& context) {
    using Clock = std::chrono::steady_clock;
    Backlog& b = context.backlog;
    for (;;) {
        {
            std::unique_lock lock(b.mutex);
            // The keeper of a logbook is stopped by its flag; it is looked at between waits.
            const auto stop_asked = [&] {
                if (!b.stopping && logbooks::raised(context.storer_stop)) {
                    b.stopping = true;
                    b.stop_by = Clock::now() + kStopStoreBound;
                }
                return b.stopping;
            };
            auto tried_at = Clock::now();
            while (!stop_asked() && b.texts.empty()) {
                b.changed.wait_for(lock, kStoreTryWait);
                // A spool another process kept is taken up once it lets go.
                if (context.spool && context.spool->closed_because() == EWOULDBLOCK && Clock::now() - tried_at >= kRetryWait) {
                    tried_at = Clock::now();
                    lock.unlock();
                    context.spool->retry_open();
                    take_spooled(context);
                    lock.lock();
                    show_backlog(context);
                }
            }
            if (b.stopping && (b.texts.empty() || Clock::now() >= b.stop_by)) return;
            // A text whose QSO Logged message may come second waits a moment for it.
            while (!stop_asked() && !b.texts.empty() && awaits_partner(b, b.texts.front(), Clock::now()))
                b.changed.wait_until(lock, std::min(*b.texts.front().arrived + kPairWait, Clock::now() + kStoreTryWait));
        }
        bool stored = false;
        try {
            stored = store_oldest(context);
        } catch (const std::exception& e) {
            std::lock_guard lock(b.mutex);
            b.failure = Words::same(e.what());
            b.busy = false;
            show_backlog(context);
        }
        if (stored) {
            settle_when_idle(context);
            continue;
        }
        // A busy log was waited for inside the try; any other failure is tried again a little
        // later, or at once when the stop comes.
        std::unique_lock lock(b.mutex);
        if (b.stopping && !b.busy) return;
        const auto retry_at = Clock::now() + kRetryWait;
        while (!b.busy && !b.stopping && !logbooks::raised(context.storer_stop) && Clock::now() < retry_at)
            b.changed.wait_until(lock, std::min(retry_at, Clock::now() + kStoreTryWait));
    }
}

void receive_wsjtx(ListenerContext& context, const Socket& socket, const logbooks::StopFlag& stop) {
    std::vector<uint8_t> buffer(kReceiveBuffer);
    LocalSenders senders;
    const auto receive = [&](int flags) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(socket.fd(), buffer.data(), buffer.size(), flags, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) return false;
        try {
            if (size >= sizeof from && from.sin_family == AF_INET)
                handle_datagram(context, senders, ntohl(from.sin_addr.s_addr),
                                std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        } catch (const std::exception& e) {
            // The thread goes on; what went wrong is shown where its status is.
            update_status(context, [&](logbooks::WsjtxStatus& s) { s.error = Words::same(e.what()); });
        }
        return true;
    };
    while (!logbooks::raised(stop)) receive(0);
    // A stop (a restart, another logbook, the exit) first takes in what the socket still holds.
    while (receive(MSG_DONTWAIT)) {
    }
}

void run_wsjtx_listener(ListenerContext& context) {
    logbooks::ServiceThread storer;
    try {
        storer = logbooks::ServiceThread::spawn("vantrel-wsjtx-store", [&context] { run_wsjtx_storer(context); });
    } catch (const std::exception& e) {
        update_status(context, [&](logbooks::WsjtxStatus& s) { s.error = Words::same(e.what()); });
    }
    receive_wsjtx(context, context.socket, context.stop);
    {
        std::lock_guard lock(context.backlog.mutex);
        context.backlog.stopping = true;
        context.backlog.stop_by = std::chrono::steady_clock::now() + kStopStoreBound;
    }
    context.backlog.changed.notify_all();
    storer.join();
}

std::shared_ptr<ListenerContext> open_wsjtx_keeper(logbooks::DesktopState& state, std::shared_ptr<WsjtxLog> log) {
    std::shared_ptr<ListenerContext> keeper = state.wsjtx_keeper.get_or_make<ListenerContext>([&] {
        auto made = std::make_shared<ListenerContext>();
        made->status = state.wsjtx_status;
        made->open_store = [&state] { return logbooks::open_logbook_store(state); };
        made->shared = state.status;
        made->log = std::move(log);
        // What a stop, a kill or a crash left is read first, before any listener hears anything.
        made->spool = std::make_shared<WsjtxSpool>(state.folder);
        return made;
    });
    state.wsjtx_storer.with([&](std::optional<logbooks::ServiceHandle>& slot) {
        if (slot || logbooks::raised(state.stopped)) return;
        logbooks::ServiceHandle handle;
        {
            std::lock_guard lock(keeper->backlog.mutex);
            keeper->backlog.stopping = false;
        }
        keeper->storer_stop = handle.stop;
        take_spooled(*keeper);
        handle.thread = logbooks::ServiceThread::spawn("vantrel-wsjtx-store", [keeper] { run_wsjtx_storer(*keeper); });
        slot = std::move(handle);
    });
    return keeper;
}

void show_wsjtx_backlog(ListenerContext& keeper) {
    std::lock_guard lock(keeper.backlog.mutex);
    show_backlog(keeper);
}

logbooks::ServiceHandle start_wsjtx_listener(const WsjtxSettings& settings, logbooks::DesktopState& state,
                                             std::shared_ptr<WsjtxLog> log) {
    const std::shared_ptr<ListenerContext> keeper = open_wsjtx_keeper(state, std::move(log));
    auto socket = std::make_shared<Socket>(bind_wsjtx_socket(settings));
    logbooks::ServiceHandle handle;
    state.wsjtx_status->with([](logbooks::WsjtxStatus& s) {
        s = logbooks::WsjtxStatus{};
        s.listening = true;
    });
    show_wsjtx_backlog(*keeper);
    try {
        handle.thread = logbooks::ServiceThread::spawn(
            "vantrel-wsjtx", [keeper, socket, stop = handle.stop] { receive_wsjtx(*keeper, *socket, stop); });
    } catch (...) {
        logbooks::reset_wsjtx_status(*state.wsjtx_status);
        show_wsjtx_backlog(*keeper);
        throw;
    }
    return handle;
}

void apply_wsjtx_settings(logbooks::DesktopState& state, const WsjtxSettings& settings, std::shared_ptr<WsjtxLog> log) {
    state.wsjtx_listener.with([&](std::optional<logbooks::ServiceHandle>& slot) {
        if (slot) {
            slot->stop_and_join();
            slot.reset();
        }
        logbooks::reset_wsjtx_status(*state.wsjtx_status);
        // What waits to be stored is told whatever the settings.
        const std::shared_ptr<ListenerContext> keeper = open_wsjtx_keeper(state, log);
        {
            // What the last text held that will never be logged was the last listener's to tell.
            std::lock_guard lock(keeper->backlog.mutex);
            Backlog& b = keeper->backlog;
            b.problem.reset();
            b.not_logged = b.cut = 0;
            b.not_logged_calls.clear();
            b.cut_calls.clear();
            b.pairing_clients.clear();
            b.partners.clear();
        }
        show_wsjtx_backlog(*keeper);
        if (!settings.enabled) return;
        try {
            slot = start_wsjtx_listener(settings, state, std::move(log));
        } catch (const Error& e) {
            const Words text = words_of(e);
            state.wsjtx_status->with([&](logbooks::WsjtxStatus& s) { s.error = s.error ? joined(text, "; ", *s.error) : text; });
            throw WordedError(text);
        }
    });
}

}  // namespace vantrel::wsjtx
