#include "model/qso.h"

#include <algorithm>
#include <utility>

#include "json/writer.h"

namespace vantrel::model {
namespace {

using json::Presence;
using json::Value;

const char* side_name(Side side) { return side == Side::Local ? "local" : "remote"; }

Value side_value(Side side) { return Value::string(side_name(side)); }

Value fields_value(const std::map<std::string, std::string>& fields) {
    Value v = Value::object();
    for (const auto& [name, value] : fields) v.add(name, Value::string(value));
    return v;
}

// Whether a member is empty, for the members written only when they hold something.
template <class M>
auto empty(M Qso::*member) {
    return [member](const Qso& q) { return (q.*member).empty(); };
}

std::map<std::string, std::string> read_fields(const json::Decoder& d, const Value& v) { return d.string_map(v, "a map"); }

}  // namespace

Value to_value(const Qso& q) { return json::write_record(qso_record(), q); }

std::string compact_text(const Qso& q) { return json::compact(to_value(q)); }
std::string canonical_text(const Qso& q) {
    std::string out;
    append_canonical(out, q);
    return out;
}

void append_canonical(std::string& out, const Reference& r) {
    // Members in the byte order of their quoted keys: code, program, side.
    out += "{\"code\":";
    json::append_quoted(out, r.code);
    out += ",\"program\":";
    json::append_quoted(out, r.program);
    out += ",\"side\":\"";
    out += side_name(r.side);
    out += "\"}";
}

namespace {

// The canonical writer orders members by their quoted keys. For keys without a byte at or
// below '"' and without a backslash that is the byte order the map already keeps (a key that
// is a prefix of another sorts first either way); any other key set is sorted here.
bool map_order_is_canonical(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields)
        for (const char c : name) {
            const auto b = static_cast<unsigned char>(c);
            if (b <= '"' || b == '\\') return false;
        }
    return true;
}

void append_fields(std::string& out, const std::map<std::string, std::string>& fields) {
    out += '{';
    if (map_order_is_canonical(fields)) {
        bool first = true;
        for (const auto& [name, value] : fields) {
            if (!first) out += ',';
            first = false;
            json::append_quoted(out, name);
            out += ':';
            json::append_quoted(out, value);
        }
    } else {
        std::vector<std::pair<std::string, const std::string*>> keyed;
        keyed.reserve(fields.size());
        for (const auto& [name, value] : fields) {
            std::string key;
            json::append_quoted(key, name);
            keyed.emplace_back(std::move(key), &value);
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i) {
            if (i) out += ',';
            out += keyed[i].first;
            out += ':';
            json::append_quoted(out, *keyed[i].second);
        }
    }
    out += '}';
}

}  // namespace

void append_canonical(std::string& out, const Qso& q) {
    // Members in the byte order of their quoted keys, with to_value's omission rules.
    out += "{\"band\":";
    json::append_quoted(out, q.band);
    out += ",\"call\":";
    json::append_quoted(out, q.call);
    out += ",\"comment\":";
    json::append_quoted(out, q.comment);
    if (q.end_utc) {
        out += ",\"end_utc\":";
        json::append_quoted(out, *q.end_utc);
    }
    if (!q.fields.empty()) {
        out += ",\"fields\":";
        append_fields(out, q.fields);
    }
    out += ",\"frequency_hz\":";
    if (q.frequency_hz) json::append_u64(out, *q.frequency_hz);
    else out += "null";
    if (!q.gridsquare.empty()) {
        out += ",\"gridsquare\":";
        json::append_quoted(out, q.gridsquare);
    }
    out += ",\"mode\":";
    json::append_quoted(out, q.mode);
    if (!q.my_gridsquare.empty()) {
        out += ",\"my_gridsquare\":";
        json::append_quoted(out, q.my_gridsquare);
    }
    out += ",\"operator\":";
    json::append_quoted(out, q.operator_);
    out += ",\"references\":[";
    for (size_t i = 0; i < q.references.size(); ++i) {
        if (i) out += ',';
        append_canonical(out, q.references[i]);
    }
    out += ']';
    if (!q.rst_rcvd.empty()) {
        out += ",\"rst_rcvd\":";
        json::append_quoted(out, q.rst_rcvd);
    }
    if (!q.rst_sent.empty()) {
        out += ",\"rst_sent\":";
        json::append_quoted(out, q.rst_sent);
    }
    out += ",\"start_utc\":";
    json::append_quoted(out, q.start_utc);
    out += ",\"station_callsign\":";
    json::append_quoted(out, q.station_callsign);
    if (!q.submode.empty()) {
        out += ",\"submode\":";
        json::append_quoted(out, q.submode);
    }
    out += '}';
}

Side read_side(const json::Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names{"local", "remote"};
    return d.variant(v, names) == 0 ? Side::Local : Side::Remote;
}

const json::Record<Reference>& reference_record() {
    static const json::Record<Reference> rec{
        "Reference",
        {
            json::field("program", &Reference::program, json::rule::text()),
            json::field("code", &Reference::code, json::rule::text()),
            json::field("side", &Reference::side, read_side, side_value),
        },
    };
    return rec;
}

const json::Record<Qso>& qso_record() {
    // Six members are required in the object form. The array form needs at least nine elements
    // (`frequency_hz` holds its position, possibly null); `end_utc` and `submode` have defaults,
    // so a short array is refused at the first required position beyond its end. The written
    // object leaves out `end_utc` when absent, and `submode`, the reports, the grid squares and
    // `fields` while empty.
    constexpr Presence R = Presence::Required;
    constexpr Presence A = Presence::Absent;
    static const json::Record<Qso> rec{
        "Qso",
        {
            json::field("station_callsign", &Qso::station_callsign, json::rule::text(), R, R),
            json::field("call", &Qso::call, json::rule::text(), R, R),
            json::field("operator", &Qso::operator_, json::rule::text(), R, R),
            json::field("start_utc", &Qso::start_utc, json::rule::text(), R, R),
            json::field("end_utc", &Qso::end_utc, json::rule::optional(json::rule::text()), A, A).left_out_when([](const Qso& q) {
                return !q.end_utc;
            }),
            json::field("band", &Qso::band, json::rule::text(), R, R),
            json::field("mode", &Qso::mode, json::rule::text(), R, R),
            json::field("submode", &Qso::submode, json::rule::text(), A, A).left_out_when(empty(&Qso::submode)),
            json::field("frequency_hz", &Qso::frequency_hz, json::rule::optional(json::rule::u64()), A, R),
            json::field("rst_sent", &Qso::rst_sent, json::rule::text(), A, A).left_out_when(empty(&Qso::rst_sent)),
            json::field("rst_rcvd", &Qso::rst_rcvd, json::rule::text(), A, A).left_out_when(empty(&Qso::rst_rcvd)),
            json::field("gridsquare", &Qso::gridsquare, json::rule::text(), A, A).left_out_when(empty(&Qso::gridsquare)),
            json::field("my_gridsquare", &Qso::my_gridsquare, json::rule::text(), A, A).left_out_when(empty(&Qso::my_gridsquare)),
            json::field("references", &Qso::references, json::rule::list(json::record_rule(reference_record())), A, A),
            json::field("comment", &Qso::comment, json::rule::text(), A, A),
            json::field("fields", &Qso::fields, read_fields, fields_value, A, A).left_out_when(empty(&Qso::fields)),
        },
    };
    return rec;
}

Qso read_qso(const json::Decoder& d, const Value& v) { return json::read_record(d, v, qso_record()); }

Qso parse_qso(std::string_view text) { return json::parse_record_text(text, qso_record()); }

}  // namespace vantrel::model
