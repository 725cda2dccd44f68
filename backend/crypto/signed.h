#pragma once
// The signed envelope {body, signer, signature} of every replicated record, its written forms,
// its digest and its readers.
//
// A body kind plugs in through two things it already has: `to_value(const Body&)` (found by
// argument-dependent lookup; members in declared order with the record's omission rules) for
// the writers, and a value rule or json::Record<Body> for the readers. json::Value itself can
// stand as a body, which is how generic or not-yet-typed bodies are signed.
//
// Forms: canonical text (body, signature, signer; every object sorted) for stored rows and
// digests; compact text (body, signer, signature; body in declared order) for messages,
// bundles and datagrams; indented text for files; a JSON value ordered by key for replies.
// `signer` and `signature` are written exactly as held: reading never checks them, only
// verification does.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "json/decode.h"
#include "json/value.h"
#include "json/writer.h"

namespace vantrel::crypto {

template <class Body>
struct Signed {
    Body body{};
    std::string signer;
    std::string signature;
    bool operator==(const Signed&) const = default;
};

namespace detail {

template <class Body>
json::Value body_value(const Body& body) {
    if constexpr (std::is_same_v<Body, json::Value>) return body;
    else return to_value(body);
}

// A body kind may also offer `append_canonical(std::string&, const Body&)` (found by argument
// lookup) writing exactly the canonical text of its value form straight into a buffer; the
// writers below then skip building the value tree.
template <class Body>
concept DirectCanonical = requires(std::string& out, const Body& body) {
    append_canonical(out, body);
};

// Appends the body's canonical text to `out`.
template <class Body>
void append_body_canonical(std::string& out, const Body& body) {
    if constexpr (std::is_same_v<Body, json::Value>) out += json::canonical(body);
    else if constexpr (DirectCanonical<Body>) append_canonical(out, body);
    else out += json::canonical(to_value(body));
}

template <class Body>
std::string body_canonical(const Body& body) {
    if constexpr (std::is_same_v<Body, json::Value>) return json::canonical(body);
    else if constexpr (DirectCanonical<Body>) {
        std::string out;
        append_canonical(out, body);
        return out;
    } else return json::canonical(to_value(body));
}

// Orders the members of every object by the bytes of their keys, as reply values are held.
void sort_members(json::Value& value);

// What a value rule returns.
template <class Rule>
using rule_result = std::decay_t<std::invoke_result_t<const Rule&, const json::Decoder&, const json::Value&>>;

}  // namespace detail

// The canonical text of an envelope from its parts: `{"body":` canonical body
// `,"signature":"…","signer":"…"}`. Byte for byte what the canonical writer makes of the envelope
// ("signature" sorts before "signer"); shared with the batch signing path.
std::string envelope_canonical_text(std::string_view canonical_body, std::string_view signature, std::string_view signer);
// The same text appended to `out`.
void append_envelope_canonical_text(std::string& out, std::string_view canonical_body, std::string_view signature,
                                    std::string_view signer);

// ---- Writers -------------------------------------------------------------------------------

// The envelope as a value in declared order (body, signer, signature), for nesting inside a
// larger document: that document's writer decides the form.
template <class Body>
json::Value to_value(const Signed<Body>& envelope) {
    json::Value v = json::Value::object();
    v.add("body", detail::body_value(envelope.body));
    v.add("signer", json::Value::string(envelope.signer));
    v.add("signature", json::Value::string(envelope.signature));
    return v;
}

template <class Body>
std::string write_signed_canonical(const Signed<Body>& envelope) {
    return envelope_canonical_text(detail::body_canonical(envelope.body), envelope.signature, envelope.signer);
}

template <class Body>
std::string write_signed_compact(const Signed<Body>& envelope) {
    return json::compact(to_value(envelope));
}

template <class Body>
std::string write_signed_pretty(const Signed<Body>& envelope) {
    return json::indented(to_value(envelope));
}

// The reply form: members, at every depth, ordered by key (body, signature, signer).
template <class Body>
json::Value signed_to_value(const Signed<Body>& envelope) {
    json::Value v = to_value(envelope);
    detail::sort_members(v);
    return v;
}

// SHA-256 of the canonical text, 64 lower-case hex characters: the record's id.
template <class Body>
std::string signed_digest(const Signed<Body>& envelope) {
    return sha256_hex(write_signed_canonical(envelope));
}

// ---- Readers -------------------------------------------------------------------------------

// The record description of Signed<Body> over a body rule: "struct Signed", three required
// fields, undeclared keys refused.
template <class Rule>
json::Record<Signed<detail::rule_result<Rule>>> signed_record(const Rule& body_rule) {
    using S = Signed<detail::rule_result<Rule>>;
    return json::Record<S>{"Signed",
                           {json::field("body", &S::body, body_rule), json::field("signer", &S::signer, json::rule::text()),
                            json::field("signature", &S::signature, json::rule::text())},
                           false};
}

// One envelope from a value, with the decoder of the enclosing read (text or buffered).
template <class Rule>
Signed<detail::rule_result<Rule>> read_signed(const json::Decoder& d, const json::Value& v, const Rule& body_rule) {
    return json::read_record(d, v, signed_record(body_rule));
}
template <class Body>
Signed<Body> read_signed(const json::Decoder& d, const json::Value& v, const json::Record<Body>& body) {
    return read_signed(d, v, json::record_rule(body));
}

// A value rule for an envelope field of a larger record; it writes the envelope's value form.
template <class Rule>
auto signed_rule(Rule body_rule) {
    return json::rule::written([body_rule](const json::Decoder& d, const json::Value& v) { return read_signed(d, v, body_rule); },
                               [](const Signed<detail::rule_result<Rule>>& envelope) { return to_value(envelope); });
}
template <class Body>
auto signed_rule(const json::Record<Body>& body) {
    return signed_rule(json::record_rule(body));
}

// A whole text holding exactly one envelope (white space around it allowed).
template <class Rule>
Signed<detail::rule_result<Rule>> read_signed_json(std::string_view text, const Rule& body_rule) {
    return json::parse_record_text(
        text, [&body_rule](const json::Decoder& d, const json::Value& v) { return read_signed(d, v, body_rule); });
}
template <class Body>
Signed<Body> read_signed_json(std::string_view text, const json::Record<Body>& body) {
    return read_signed_json(text, json::record_rule(body));
}

// An envelope taken from content buffered to find a message's tag (no positions in messages).
template <class Rule>
Signed<detail::rule_result<Rule>> read_signed_content(const json::Value& v, const Rule& body_rule) {
    return read_signed(json::Decoder::buffered(), v, body_rule);
}
template <class Body>
Signed<Body> read_signed_content(const json::Value& v, const json::Record<Body>& body) {
    return read_signed_content(v, json::record_rule(body));
}

// A list of envelopes in buffered content; the first bad element fails the whole list.
template <class Rule>
std::vector<Signed<detail::rule_result<Rule>>> read_signed_list_content(const json::Decoder& d, const json::Value& v,
                                                                        const Rule& body_rule) {
    const json::Record<Signed<detail::rule_result<Rule>>> rec = signed_record(body_rule);
    std::vector<Signed<detail::rule_result<Rule>>> out;
    for (const json::Value& item : d.sequence(v)) out.push_back(json::read_record(d, item, rec));
    return out;
}
template <class Body>
std::vector<Signed<Body>> read_signed_list_content(const json::Decoder& d, const json::Value& v, const json::Record<Body>& body) {
    return read_signed_list_content(d, v, json::record_rule(body));
}
template <class Rule>
std::vector<Signed<detail::rule_result<Rule>>> read_signed_list_content(const json::Value& v, const Rule& body_rule) {
    return read_signed_list_content(json::Decoder::buffered(), v, body_rule);
}
template <class Body>
std::vector<Signed<Body>> read_signed_list_content(const json::Value& v, const json::Record<Body>& body) {
    return read_signed_list_content(v, json::record_rule(body));
}

}  // namespace vantrel::crypto
