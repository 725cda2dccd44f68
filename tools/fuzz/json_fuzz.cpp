// Fuzz target for the JSON reader, the record decoder and the writers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// Decode target of sample_record(): its members mix text, a number, an optional id, a list, a map
// and a choice, so one input can reach several decoding rules.
struct Sample {
    std::string name;
    uint64_t n = 0;
    std::optional<vantrel::Uuid> id;
    std::vector<std::string> tags;
    std::map<std::string, std::string> fields;
    // Holds what the variant rule returns for "local" or "remote", a number instead of the text.
    size_t side = 0;
};

const vantrel::json::Record<Sample>& sample_record() {
    using namespace vantrel::json;
    // Built on the first call and kept, so the returned reference stays valid across inputs.
    static const Record<Sample> rec{
        "Sample",
        {field("name", &Sample::name, rule::text()), field("n", &Sample::n, rule::u64()),
         field("id", &Sample::id, rule::optional(rule::uuid()), Presence::Absent),
         field("tags", &Sample::tags, rule::list(rule::text()), Presence::Absent, Presence::Absent),
         field(
             "fields", &Sample::fields, [](const Decoder& d, const Value& v) { return d.string_map(v, "a map"); },
             Presence::Absent, Presence::Absent),
         field(
             "side", &Sample::side,
             [](const Decoder& d, const Value& v) {
                 return d.variant(v, {"local", "remote"});
             },
             Presence::Absent, Presence::Absent)}};
    return rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json::Document doc = json::parse(text);
    if (!doc.error && !doc.trailing) {
        // Whatever was read writes out as text that reads back to the same canonical form.
        std::string canon = json::canonical(doc.root);
        // Outside any try block: an exception here escapes and ends the run, just as a mismatch
        // does. Comparing canonical texts ignores how the input was spelled.
        std::string again = json::canonical(json::parse_value(canon));
        if (canon != again) std::abort();
        (void)json::compact(doc.root);
        (void)json::sorted(doc.root);
        (void)json::indented(doc.root);
    }
    // Takes the raw text even when the parse above failed; an Error is an accepted refusal, other
    // exceptions escape.
    try {
        (void)json::parse_record_text(text, sample_record());
    } catch (const Error&) {
    }
    try {
        json::Decoder d = json::Decoder::buffered();
        // doc.trailing is not tested, so a document the round trip skipped for it still reaches
        // the decoder.
        if (!doc.error) (void)json::read_record(d, doc.root, sample_record());
    } catch (const Error&) {
    }
    return 0;
}
