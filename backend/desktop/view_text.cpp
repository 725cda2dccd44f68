/*
 * Writes contacts and contact views as JSON text at the end of the caller's string, without
 * clearing what is already there. append_view_text writes the view's envelope and its variants,
 * and passes the contact of a put or restore change to append_qso_text; other change kinds still
 * go through a value tree. The order of members is simply the order of the statements, so a new
 * member has to be inserted at its ascending place.
 */
#include "desktop/view_text.h"

#include "json/writer.h"
#include "store/event.h"

namespace vantrel::desktop {
namespace {

using json::append_quoted;

// The flag belongs to one object: it starts true, and the first member written turns it false, so
// each later member puts its comma in front. An omitted optional member therefore leaves no stray
// comma.
void key(std::string& out, const char* k, bool& first) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k;  // plain ASCII keys: quoting adds nothing but the quotes
    out += "\":";
}

void text_member(std::string& out, const char* k, const std::string& value, bool& first) {
    key(out, k, first);
    append_quoted(out, value);
}

}  // namespace

void append_qso_text(std::string& out, const model::Qso& q) {
    bool first = true;
    out += '{';
    text_member(out, "band", q.band, first);
    text_member(out, "call", q.call, first);
    text_member(out, "comment", q.comment, first);
    if (q.end_utc) text_member(out, "end_utc", *q.end_utc, first);
    if (!q.fields.empty()) {
        key(out, "fields", first);
        out += '{';
        bool inner = true;
        // std::map orders names by their bytes, as the reply form does.
        for (const auto& [name, value] : q.fields) {
            if (!inner) out += ',';
            inner = false;
            append_quoted(out, name);
            out += ':';
            append_quoted(out, value);
        }
        out += '}';
    }
    // Unlike the optional texts around it, this member stays when unset: 14074000 gives
    // "frequency_hz":14074000, no value gives "frequency_hz":null.
    key(out, "frequency_hz", first);
    out += q.frequency_hz ? std::to_string(*q.frequency_hz) : std::string("null");
    if (!q.gridsquare.empty()) text_member(out, "gridsquare", q.gridsquare, first);
    text_member(out, "mode", q.mode, first);
    if (!q.my_gridsquare.empty()) text_member(out, "my_gridsquare", q.my_gridsquare, first);
    text_member(out, "operator", q.operator_, first);
    // Written even when there are none, as [], whereas an empty fields map is left out altogether.
    key(out, "references", first);
    out += '[';
    for (size_t i = 0; i < q.references.size(); ++i) {
        const model::Reference& r = q.references[i];
        if (i) out += ',';
        out += "{\"code\":";
        append_quoted(out, r.code);
        out += ",\"program\":";
        append_quoted(out, r.program);
        out += r.side == model::Side::Local ? ",\"side\":\"local\"}" : ",\"side\":\"remote\"}";
    }
    out += ']';
    if (!q.rst_rcvd.empty()) text_member(out, "rst_rcvd", q.rst_rcvd, first);
    if (!q.rst_sent.empty()) text_member(out, "rst_sent", q.rst_sent, first);
    text_member(out, "start_utc", q.start_utc, first);
    text_member(out, "station_callsign", q.station_callsign, first);
    if (!q.submode.empty()) text_member(out, "submode", q.submode, first);
    out += '}';
}

void append_view_text(std::string& out, const store::QsoView& view) {
    // The opening brace is part of the first literal, and each later literal brings its own
    // leading comma, so no flag is needed here.
    out += view.conflict ? "{\"conflict\":true" : "{\"conflict\":false";
    out += view.deleted ? ",\"deleted\":true,\"id\":\"" : ",\"deleted\":false,\"id\":\"";
    out += view.id.str();
    out += "\",\"variants\":[";
    for (size_t i = 0; i < view.variants.size(); ++i) {
        const store::Variant& v = view.variants[i];
        if (i) out += ',';
        out += "{\"author\":\"";
        out += v.author.str();
        out += "\",\"change\":";
        switch (v.change.kind) {
            case store::ChangeKind::Put:
            case store::ChangeKind::Restore:
                out += v.change.kind == store::ChangeKind::Put ? "{\"kind\":\"put\",\"qso\":"
                                                               : "{\"kind\":\"restore\",\"qso\":";
                append_qso_text(out, v.change.qso);
                out += '}';
                break;
            // The remaining kinds carry no contact text to stream, so they are built as a value
            // tree and sorted into the same form.
            default: out += json::sorted(store::to_value(v.change)); break;
        }
        out += ",\"head\":";
        append_quoted(out, v.head);
        out += '}';
    }
    out += "]}";
}

}  // namespace vantrel::desktop
