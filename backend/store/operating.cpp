/*
 * Converts the operating context to and from JSON by one table of fields. The writers build their
 * value through that record and the readers parse by it, so a member added there is covered in
 * both directions. Compact, canonical and reply forms start from the same value and differ only in
 * how it is put out. The operating state joins this context with the activity, each from its own
 * optional text.
 */
#include "store/operating.h"

#include <algorithm>

#include "json/writer.h"

namespace vantrel::store {
namespace {

using json::Presence;
using json::Value;

// Whether a member is empty, for the members written only when they hold something.
template <class M>
auto empty(M Operating::*member) {
    // Takes a pointer to a member and returns the test that left_out_when applies to an Operating.
    // It fits strings and lists alike, since both have empty().
    return [member](const Operating& o) { return (o.*member).empty(); };
}

// Sorts the members of each object by key, at every depth. List items are visited but keep their
// places, because their order carries meaning.
void sort_members(Value& v) {
    for (Value& item : v.items) sort_members(item);
    for (json::Member& m : v.members) sort_members(m.value);
    // For example station_callsign, operator, my_gridsquare becomes my_gridsquare, operator,
    // station_callsign. The stable sort leaves equal keys in the order they had.
    std::stable_sort(v.members.begin(), v.members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
}

}  // namespace

Value to_value(const Operating& o) { return json::write_record(operating_record(), o); }

std::string compact_text(const Operating& o) { return json::compact(to_value(o)); }
std::string canonical_text(const Operating& o) { return json::canonical(to_value(o)); }

Value reply_value(const Operating& o) {
    // The sorting works on a value built for this call, so the other written forms keep their own
    // order.
    Value v = to_value(o);
    sort_members(v);
    return v;
}

const json::Record<Operating>& operating_record() {
    // Every member may be left out, in either form: the empty context fills the rest. The later
    // members are also left out of the written form while empty.
    constexpr Presence A = Presence::Absent;
    using json::field;
    namespace rule = json::rule;
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // while the program runs. Being local, it also calls reference_record() only when needed, not
    // during static initialization. An empty my_city is still written, while an empty my_name
    // leaves no key; both read back as empty. The frequency is optional, so an unset one differs
    // from 0. The key "operator" maps to operator_ because the bare word is reserved in C++.
    static const json::Record<Operating> rec{
        "Operating",
        {
            field("station_callsign", &Operating::station_callsign, rule::text(), A, A),
            field("operator", &Operating::operator_, rule::text(), A, A),
            field("my_gridsquare", &Operating::my_gridsquare, rule::text(), A, A),
            field("band", &Operating::band, rule::text(), A, A),
            field("mode", &Operating::mode, rule::text(), A, A),
            field("submode", &Operating::submode, rule::text(), A, A),
            field("frequency_hz", &Operating::frequency_hz, rule::optional(rule::u64()), A, A),
            field("references", &Operating::references, rule::list(json::record_rule(model::reference_record())), A, A),
            field("contest_id", &Operating::contest_id, rule::text(), A, A),
            field("serial", &Operating::serial, rule::u32(), A, A),
            field("tx_pwr", &Operating::tx_pwr, rule::text(), A, A),
            field("my_rig", &Operating::my_rig, rule::text(), A, A),
            field("my_antenna", &Operating::my_antenna, rule::text(), A, A),
            field("my_city", &Operating::my_city, rule::text(), A, A),
            field("my_name", &Operating::my_name, rule::text(), A, A).left_out_when(empty(&Operating::my_name)),
            field("my_country", &Operating::my_country, rule::text(), A, A).left_out_when(empty(&Operating::my_country)),
            field("my_dxcc", &Operating::my_dxcc, rule::text(), A, A).left_out_when(empty(&Operating::my_dxcc)),
            field("rig_choices", &Operating::rig_choices, rule::list(rule::text()), A, A)
                .left_out_when(empty(&Operating::rig_choices)),
            field("antenna_choices", &Operating::antenna_choices, rule::list(rule::text()), A, A)
                .left_out_when(empty(&Operating::antenna_choices)),
            field("icon", &Operating::icon, rule::text(), A, A).left_out_when(empty(&Operating::icon)),
        },
    };
    return rec;
}

Operating read_operating_json(const json::Decoder& d, const Value& v) { return json::read_record(d, v, operating_record()); }

Operating parse_operating(std::string_view t) { return json::parse_record_text(t, operating_record()); }

// For a value that is already parsed and comes without a decoder of its own; the buffered one is
// supplied here.
Operating read_operating_content(const Value& v) { return json::read_record(json::Decoder::buffered(), v, operating_record()); }

// The two texts are independent: an absent one leaves its part as OperatingState sets it by
// default, and the other is still read. If either parser throws, no state is returned, not even
// the part already read.
OperatingState read_operating_state(const std::optional<std::string>& operating_text,
                                    const std::optional<std::string>& activity_text) {
    OperatingState state;
    if (operating_text) state.operating = parse_operating(*operating_text);
    if (activity_text) state.activity = parse_activity(*activity_text);
    return state;
}

}  // namespace vantrel::store
