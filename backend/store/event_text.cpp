// The direct reader of stored event envelopes. Stored texts are the canonical form, written by
// append_canonical; this reader walks exactly that form once, filling the event as it goes,
// without a value tree. It takes a text only when it is byte for byte what the canonical writer
// makes of the event it reads (no white space, members in canonical order, omitted members left
// out, strings without escapes, UTF-8 checked, numbers in shortest form); every other text goes
// to the general reader, which therefore gives every message exactly as before.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/reader.h"
#include "store/event.h"

namespace vantrel::store {
namespace {

// The text leaves the canonical form here: the general reader decides.
struct Stray {};

class Scan {
public:
    explicit Scan(std::string_view text) : s_(text) {}

    bool at_end() const { return i_ == s_.size(); }

    // The exact bytes `word`, or a stray.
    void expect(std::string_view word) {
        if (!take(word)) throw Stray{};
    }
    // The exact bytes `word` if they come next.
    bool take(std::string_view word) {
        if (s_.size() - i_ < word.size() || std::memcmp(s_.data() + i_, word.data(), word.size()) != 0) return false;
        i_ += word.size();
        return true;
    }

    // A string without escapes or control characters, as the bytes between its quotes.
    std::string_view raw_string() {
        if (i_ >= s_.size() || s_[i_] != '"') throw Stray{};
        const size_t begin = ++i_;
        const void* quote = std::memchr(s_.data() + begin, '"', s_.size() - begin);
        if (!quote) throw Stray{};
        const size_t end = static_cast<size_t>(static_cast<const char*>(quote) - s_.data());
        bool high = false;
        for (size_t k = begin; k < end; ++k) {
            const auto c = static_cast<unsigned char>(s_[k]);
            if (c < 0x20 || c == '\\') throw Stray{};
            high = high || c >= 0x80;
        }
        const std::string_view out = s_.substr(begin, end - begin);
        if (high && !json::valid_utf8(out)) throw Stray{};
        i_ = end + 1;
        return out;
    }
    std::string text() { return std::string(raw_string()); }
    // A string the canonical writer leaves out when empty.
    std::string non_empty_text() {
        std::string out = text();
        if (out.empty()) throw Stray{};
        return out;
    }
    std::optional<std::string> optional_text() {
        if (take("null")) return std::nullopt;
        return text();
    }

    // The lower-case hyphenated form only: the one the writer gives.
    Uuid uuid() {
        const std::string_view t = raw_string();
        if (t.size() != 36) throw Stray{};
        Uuid out;
        size_t byte = 0;
        for (size_t k = 0; k < 36;) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                if (t[k] != '-') throw Stray{};
                ++k;
                continue;
            }
            const int high = hex_digit(t[k]), low = hex_digit(t[k + 1]);
            if (high < 0 || low < 0) throw Stray{};
            out.bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
            k += 2;
        }
        return out;
    }

    // Decimal digits without a leading zero, within u64.
    uint64_t u64() {
        size_t end = i_;
        while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') ++end;
        if (end == i_ || (s_[i_] == '0' && end - i_ > 1)) throw Stray{};
        uint64_t value = 0;
        const auto r = std::from_chars(s_.data() + i_, s_.data() + end, value);
        if (r.ec != std::errc() || r.ptr != s_.data() + end) throw Stray{};
        // A number must not run on into a fraction or an exponent.
        if (end < s_.size() && (s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E')) throw Stray{};
        i_ = end;
        return value;
    }

    // One of `names`, as a plain string.
    size_t name(const std::vector<std::string_view>& names) {
        const std::string_view t = raw_string();
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == t) return k;
        throw Stray{};
    }

    // [text, ...]
    std::vector<std::string> text_list() {
        std::vector<std::string> out;
        expect("[");
        if (take("]")) return out;
        do out.push_back(text());
        while (take(","));
        expect("]");
        return out;
    }

private:
    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    std::string_view s_;
    size_t i_ = 0;
};

const std::vector<std::string_view> kEventTypes{"qso.created",  "qso.updated",       "qso.deleted",
                                                "qso.restored", "conflict.resolved", "qso.purged"};
const std::vector<std::string_view> kErasedKinds{"put", "delete", "restore"};
const std::vector<std::string_view> kChangeKinds{"put", "delete", "restore", "purge"};
const std::vector<std::string_view> kSides{"local", "remote"};

// Whether `a` sorts before `b` as quoted keys (strings without escapes: the closing quote
// takes part in the order).
bool quoted_before(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (c != 0) return c < 0;
    if (a.size() == b.size()) return false;
    const auto next_a = static_cast<unsigned char>(a.size() > common ? a[common] : '"');
    const auto next_b = static_cast<unsigned char>(b.size() > common ? b[common] : '"');
    return next_a < next_b;
}

model::Reference read_reference(Scan& s) {
    model::Reference r;
    s.expect("{\"code\":");
    r.code = s.text();
    s.expect(",\"program\":");
    r.program = s.text();
    s.expect(",\"side\":");
    r.side = s.name(kSides) == 0 ? model::Side::Local : model::Side::Remote;
    s.expect("}");
    return r;
}

// Members in the order and with the omissions of model::append_canonical.
model::Qso read_qso(Scan& s) {
    model::Qso q;
    s.expect("{\"band\":");
    q.band = s.text();
    s.expect(",\"call\":");
    q.call = s.text();
    s.expect(",\"comment\":");
    q.comment = s.text();
    if (s.take(",\"end_utc\":")) q.end_utc = s.text();
    if (s.take(",\"fields\":{")) {
        std::string_view last;
        bool first = true;
        do {
            const std::string_view key = s.raw_string();
            if (!first && !quoted_before(last, key)) throw Stray{};
            first = false;
            last = key;
            s.expect(":");
            q.fields.emplace_hint(q.fields.end(), std::string(key), s.text());
        } while (s.take(","));
        s.expect("}");
    }
    s.expect(",\"frequency_hz\":");
    if (!s.take("null")) q.frequency_hz = s.u64();
    if (s.take(",\"gridsquare\":")) q.gridsquare = s.non_empty_text();
    s.expect(",\"mode\":");
    q.mode = s.text();
    if (s.take(",\"my_gridsquare\":")) q.my_gridsquare = s.non_empty_text();
    s.expect(",\"operator\":");
    q.operator_ = s.text();
    s.expect(",\"references\":[");
    if (!s.take("]")) {
        do q.references.push_back(read_reference(s));
        while (s.take(","));
        s.expect("]");
    }
    if (s.take(",\"rst_rcvd\":")) q.rst_rcvd = s.non_empty_text();
    if (s.take(",\"rst_sent\":")) q.rst_sent = s.non_empty_text();
    s.expect(",\"start_utc\":");
    q.start_utc = s.text();
    s.expect(",\"station_callsign\":");
    q.station_callsign = s.text();
    if (s.take(",\"submode\":")) q.submode = s.non_empty_text();
    s.expect("}");
    return q;
}

ErasedEvent read_erased(Scan& s) {
    ErasedEvent e;
    s.expect("{\"device_id\":");
    e.device_id = s.uuid();
    s.expect(",\"digest\":");
    e.digest = s.text();
    s.expect(",\"entity_id\":");
    e.entity_id = s.uuid();
    s.expect(",\"event_id\":");
    e.event_id = s.uuid();
    s.expect(",\"kind\":");
    e.kind = static_cast<ErasedKind>(s.name(kErasedKinds));
    s.expect(",\"parents\":");
    e.parents = s.text_list();
    s.expect(",\"previous_event_hash\":");
    e.previous_event_hash = s.optional_text();
    s.expect(",\"sequence\":");
    e.sequence = s.u64();
    s.expect("}");
    return e;
}

Change read_change(Scan& s) {
    s.expect("{\"kind\":");
    const auto kind = static_cast<ChangeKind>(s.name(kChangeKinds));
    Change change;
    change.kind = kind;
    switch (kind) {
        case ChangeKind::Delete: break;
        case ChangeKind::Put:
        case ChangeKind::Restore:
            s.expect(",\"qso\":");
            change.qso = read_qso(s);
            break;
        case ChangeKind::Purge:
            s.expect(",\"qso\":[");
            if (!s.take("]")) {
                do change.erased.push_back(read_erased(s));
                while (s.take(","));
                s.expect("]");
            }
            break;
    }
    s.expect("}");
    return change;
}

}  // namespace

std::optional<SignedEvent> read_canonical_signed_event(std::string_view text) {
    try {
        Scan s(text);
        SignedEvent out;
        Event& e = out.body;
        s.expect("{\"body\":{\"collection_id\":");
        e.collection_id = s.uuid();
        s.expect(",\"device_id\":");
        e.device_id = s.uuid();
        s.expect(",\"entity_id\":");
        e.entity_id = s.uuid();
        s.expect(",\"event_id\":");
        e.event_id = s.uuid();
        s.expect(",\"event_type\":");
        e.event_type = static_cast<EventType>(s.name(kEventTypes));
        s.expect(",\"format\":");
        e.format = s.text();
        s.expect(",\"parents\":");
        e.parents = s.text_list();
        s.expect(",\"payload\":");
        e.payload = read_change(s);
        s.expect(",\"previous_event_hash\":");
        e.previous_event_hash = s.optional_text();
        s.expect(",\"sequence\":");
        e.sequence = s.u64();
        s.expect(",\"timestamp\":");
        e.timestamp = s.text();
        s.expect("},\"signature\":");
        out.signature = s.text();
        s.expect(",\"signer\":");
        out.signer = s.text();
        s.expect("}");
        if (!s.at_end()) return std::nullopt;
        return out;
    } catch (const Stray&) {
        return std::nullopt;
    }
}

}  // namespace vantrel::store
