/*
 * Writes a contact, or a view with its variants, as JSON by sending literal pieces and quoted
 * values to a sink. Two templates hold the whole layout, and the functions at the end only choose
 * the sink: a string, a counter or a place in a buffer. Counting and placing thus run the same
 * statements and agree on the length, as long as the view does not change between the two passes.
 * Keys come out ascending because the statements stand in that order; nothing sorts them, so a new
 * member must go in at its alphabetical place.
 */
#include "log_index/view_text.h"

#include "json/writer.h"
#include "store/event.h"

namespace vantrel::log_index {
namespace {

// `first` belongs to one object: it starts true and the first key clears it, so a comma goes
// before each later member and none trails when optional members are left out.
template <class Sink>
void key(Sink& out, std::string_view k, bool& first) {
    if (!first) out.put(',');
    first = false;
    out.put('"');
    out.put(k);  // plain ASCII keys: quoting adds nothing but the quotes
    out.put("\":");
}

template <class Sink>
void text_member(Sink& out, std::string_view k, const std::string& value, bool& first) {
    key(out, k, first);
    put_quoted(out, value);
}

template <class Sink>
void qso_text(Sink& out, const model::Qso& q) {
    bool first = true;
    out.put('{');
    text_member(out, "band", q.band, first);
    text_member(out, "call", q.call, first);
    text_member(out, "comment", q.comment, first);
    if (q.end_utc) text_member(out, "end_utc", *q.end_utc, first);
    if (!q.fields.empty()) {
        key(out, "fields", first);
        out.put('{');
        // The map needs a flag of its own: `first` is already false here and would put a comma
        // right after the brace.
        bool inner = true;
        // std::map orders names by their bytes, as the reply form does.
        for (const auto& [name, value] : q.fields) {
            if (!inner) out.put(',');
            inner = false;
            put_quoted(out, name);
            out.put(':');
            put_quoted(out, value);
        }
        out.put('}');
    }
    // This member stays when it has no value and is written as null, where an absent end_utc or an
    // empty gridsquare is left out.
    key(out, "frequency_hz", first);
    if (q.frequency_hz) put_u64(out, *q.frequency_hz);
    else out.put("null");
    if (!q.gridsquare.empty()) text_member(out, "gridsquare", q.gridsquare, first);
    text_member(out, "mode", q.mode, first);
    if (!q.my_gridsquare.empty()) text_member(out, "my_gridsquare", q.my_gridsquare, first);
    text_member(out, "operator", q.operator_, first);
    key(out, "references", first);
    out.put('[');
    for (size_t i = 0; i < q.references.size(); ++i) {
        const model::Reference& r = q.references[i];
        if (i) out.put(',');
        out.put("{\"code\":");
        put_quoted(out, r.code);
        out.put(",\"program\":");
        put_quoted(out, r.program);
        out.put(r.side == model::Side::Local ? ",\"side\":\"local\"}" : ",\"side\":\"remote\"}");
    }
    out.put(']');
    if (!q.rst_rcvd.empty()) text_member(out, "rst_rcvd", q.rst_rcvd, first);
    if (!q.rst_sent.empty()) text_member(out, "rst_sent", q.rst_sent, first);
    text_member(out, "start_utc", q.start_utc, first);
    text_member(out, "station_callsign", q.station_callsign, first);
    if (!q.submode.empty()) text_member(out, "submode", q.submode, first);
    out.put('}');
}

template <class Sink>
void view_text(Sink& out, const store::QsoView& view) {
    out.put(view.conflict ? "{\"conflict\":true" : "{\"conflict\":false");
    out.put(view.deleted ? ",\"deleted\":true,\"id\":\"" : ",\"deleted\":false,\"id\":\"");
    // Held in a local because the string_view points into it; the array has no terminator, so its
    // size is passed along.
    const std::array<char, 36> id = view.id.chars();
    out.put(std::string_view(id.data(), id.size()));
    // Closes the quote that the "id" literal opened; "unshared" appears only when it is true.
    out.put(view.unshared ? "\",\"unshared\":true,\"variants\":[" : "\",\"variants\":[");
    for (size_t i = 0; i < view.variants.size(); ++i) {
        const store::Variant& v = view.variants[i];
        if (i) out.put(',');
        out.put("{\"author\":\"");
        const std::array<char, 36> author = v.author.chars();
        out.put(std::string_view(author.data(), author.size()));
        out.put("\",\"change\":");
        switch (v.change.kind) {
            case store::ChangeKind::Put:
            case store::ChangeKind::Restore:
                out.put(v.change.kind == store::ChangeKind::Put ? "{\"kind\":\"put\",\"qso\":"
                                                                : "{\"kind\":\"restore\",\"qso\":");
                qso_text(out, v.change.qso);
                out.put('}');
                break;
            // Kinds that carry no contact to write here go through the value tree and are appended
            // as finished text.
            default: out.put(json::sorted(store::to_value(v.change))); break;
        }
        out.put(",\"head\":");
        put_quoted(out, v.head);
        out.put('}');
    }
    out.put("]}");
}

}  // namespace

void put_view_text(CountSink& sink, const store::QsoView& view) { view_text(sink, view); }
void put_view_text(PlaceSink& sink, const store::QsoView& view) { view_text(sink, view); }

void append_qso_text(std::string& out, const model::Qso& q) {
    TextSink sink{out};
    qso_text(sink, q);
}

void append_view_text(std::string& out, const store::QsoView& view) {
    TextSink sink{out};
    view_text(sink, view);
}

}  // namespace vantrel::log_index
