/*
 * Writes and reads the short JSON note by which two devices tell each other their build, and words
 * the failure shown when their rules differ. The build this process announces is one shared value
 * behind a mutex, read by own_build and replaced by speak_as_build. encode_hello turns it into a
 * payload; on the other side decode_hello gives either a fully checked PeerBuild or none, and
 * peer_rules and other_build_text take that result, none included.
 */
#include "network/peer_build.h"

#include <mutex>

#include "base/error.h"
#include "base/language.h"
#include "base/program_version.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vantrel::network {
namespace {

constexpr size_t kMaxVersionText = 32;

std::mutex& build_mutex() {
    static std::mutex m;
    return m;
}
// Starts as this program's real version and rules. It returns a reference to the shared value, so
// callers must hold build_mutex for as long as they use it.
std::optional<PeerBuild>& spoken_build() {
    static std::optional<PeerBuild> build = PeerBuild{std::string(kProgramVersion), kStateRules};
    return build;
}

}  // namespace

bool valid_build_version(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionText) return false;
    // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fail
    // the first test, as positive ones the second. The text ends up in a message to the user, so
    // control characters must not pass.
    for (char c : text)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

std::optional<PeerBuild> own_build() {
    const std::lock_guard<std::mutex> lock(build_mutex());
    return spoken_build();
}

// Changes what later own_build calls return; other_build_text goes on naming the real version.
void speak_as_build(std::optional<PeerBuild> build) {
    const std::lock_guard<std::mutex> lock(build_mutex());
    spoken_build() = std::move(build);
}

std::vector<uint8_t> encode_hello(const std::optional<PeerBuild>& build) {
    if (!build) return {};
    json::Value v = json::Value::object();
    v.add("vantrel", json::Value::string(build->version));
    v.add("rules", json::Value::from_u64(build->rules));
    const std::string text = json::compact(v);
    return {text.begin(), text.end()};
}

// A wrong member makes the whole hello count as none, with no partial result: {"vantrel":"0.38.0"}
// without rules gives none, and peer_rules then answers 1.
std::optional<PeerBuild> decode_hello(std::span<const uint8_t> payload) {
    if (payload.empty() || payload.size() > kMaxHelloBytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    // The parser reports trouble in the document it returns, so error and trailing must be looked
    // at before root is used.
    const json::Document doc = json::parse(text, 8);
    if (doc.error || doc.trailing || !doc.root.is_object()) return std::nullopt;
    const json::Value* version = doc.root.find("vantrel");
    const json::Value* rules = doc.root.find("rules");
    if (!version || !version->is_string() || !valid_build_version(version->str)) return std::nullopt;
    // The range is checked before the narrowing cast below, which would turn 4294967296 into 0.
    if (!rules || rules->type != json::Type::U64 || rules->u64 > UINT32_MAX) return std::nullopt;
    return PeerBuild{version->str, static_cast<uint32_t>(rules->u64)};
}

uint32_t peer_rules(const std::optional<PeerBuild>& peer) { return peer ? peer->rules : kRulesBeforeHello; }

std::string other_build_text(const std::optional<PeerBuild>& peer) {
    const std::string own(kProgramVersion);
    if (!peer)
        return bilingual("na drugim urządzeniu działa wersja vantrela starsza niż " + own +
                             " na tym komputerze i liczy stan dziennika według starszych reguł, więc ponowna "
                             "synchronizacja tego nie zmieni — zaktualizuj vantrela na drugim urządzeniu",
                         "the other device runs a version of vantrel older than this computer's " + own +
                             " and counts the logbook's state by older rules, so synchronising again will not mend it "
                             "— update vantrel on the other device");
    // The rules alone decide between older and newer; the version texts are only quoted. With
    // kStateRules at 4, a peer at 3 is called older and one at 5 newer. Equal rules would fall
    // through to the newer text, so call this only when they differ.
    if (peer->rules < kStateRules)
        return bilingual("na drugim urządzeniu działa vantrel " + peer->version + ", starszy niż " + own +
                             " na tym komputerze, i liczy stan dziennika według starszych reguł, więc ponowna "
                             "synchronizacja tego nie zmieni — zaktualizuj vantrela na drugim urządzeniu",
                         "the other device runs vantrel " + peer->version + ", older than this computer's " + own +
                             ", and counts the logbook's state by older rules, so synchronising again will not mend it "
                             "— update vantrel on the other device");
    return bilingual("na drugim urządzeniu działa vantrel " + peer->version + ", nowszy niż " + own +
                         " na tym komputerze, i liczy stan dziennika według nowszych reguł, więc ponowna "
                         "synchronizacja tego nie zmieni — zaktualizuj vantrela na tym komputerze",
                     "the other device runs vantrel " + peer->version + ", newer than this computer's " + own +
                         ", and counts the logbook's state by newer rules, so synchronising again will not mend it — "
                         "update vantrel on this computer");
}

}  // namespace vantrel::network
