/*
 * Turns YAML text into a stream of node events for a single document, with aliases replaced by the
 * events of the node they name, and reads scalar text as booleans, integers and floats. libyaml
 * goes over the text twice: the constructor counts node events and measures nesting, then `fetch`
 * pulls events one by one from a second parser. Events of anchored nodes are kept in an arena, and
 * an alias replays a range of it within a budget derived from the count. `peek` holds one event
 * back for `take` and `skip`; `finish` belongs after the whole root node has been read. The text
 * is only viewed, so it must outlive the Events object.
 */
#include "rules/yaml_events.h"

#include <yaml.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "base/error.h"

namespace vantrel::rules::yaml {

std::string mark_suffix(Mark m) {
    if (m.line == 0 && m.column == 0) return "";
    return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

namespace {

// Owns a libyaml parser. `ok` records whether initialization worked, and only then may the parser
// be used or deleted.
struct Parser {
    yaml_parser_t p;
    bool ok = false;
    Parser(std::string_view text) {
        ok = yaml_parser_initialize(&p) != 0;
        if (ok) yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() {
        if (ok) yaml_parser_delete(&p);
    }
    // The C struct owns buffers that a copy would free a second time.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// Owns one libyaml event. `held` is set only after a successful parse, so the destructor never
// deletes an event that was not filled.
struct RawEvent {
    yaml_event_t e;
    bool held = false;
    ~RawEvent() {
        if (held) yaml_event_delete(&e);
    }
};

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line, m.column}; }

// Line and column (characters) of a byte offset, for reader errors that carry only an offset.
Mark mark_at_offset(std::string_view text, size_t offset) {
    Mark m;
    if (offset > text.size()) offset = text.size();
    for (size_t i = 0; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++m.line;
            m.column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

// libyaml's problem, its context and the position of the problem.
std::string syntax_message(const yaml_parser_t& p, std::string_view text) {
    // Tested first, since this error comes without problem text or position.
    if (p.error == YAML_MEMORY_ERROR) return "out of memory while reading YAML";
    std::string out = p.problem ? p.problem : "malformed YAML";
    if (p.context) {
        out += ", ";
        out += p.context;
    }
    Mark m = p.error == YAML_READER_ERROR ? mark_at_offset(text, p.problem_offset) : mark_of(p.problem_mark);
    // Written out instead of using `mark_suffix`, so that an error at the very start of the text
    // keeps its position.
    out += " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
    return out;
}

Style style_of(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
        default: return Style::Plain;
    }
}

// An absent tag or anchor becomes an empty string.
std::string c_text(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

bool is_node_event(yaml_event_type_t t) {
    return t == YAML_ALIAS_EVENT || t == YAML_SCALAR_EVENT || t == YAML_SEQUENCE_START_EVENT || t == YAML_SEQUENCE_END_EVENT ||
           t == YAML_MAPPING_START_EVENT || t == YAML_MAPPING_END_EVENT;
}

struct Counted {
    size_t events = 0;
    std::optional<std::string> too_deep;
};

// Pass one: the node events of the first document, up to its end or its first error. libyaml
// spends time on every token for each open flow collection, so the pass stops as soon as the
// nesting, of block nodes or of the flow collections its scanner has opened (it looks at most
// about a thousand characters ahead), goes past the bound: the cost stays linear in the text.
Counted count_node_events(std::string_view text) {
    Parser parser(text);
    Counted out;
    if (!parser.ok) return out;
    size_t depth = 0;
    bool in_document = false;
    for (;;) {
        RawEvent raw;
        // A syntax error only ends the count. The second pass meets it again and reports it with
        // its position.
        if (!yaml_parser_parse(&parser.p, &raw.e)) break;
        raw.held = true;
        const yaml_event_type_t t = raw.e.type;
        // Later documents do not count, so they cannot enlarge the replay budget.
        if (t == YAML_STREAM_END_EVENT || t == YAML_DOCUMENT_END_EVENT) break;
        if (t == YAML_DOCUMENT_START_EVENT) {
            if (in_document) break;
            in_document = true;
        }
        if (!is_node_event(t)) continue;
        // Start and end events both count: `{a: 1}` makes four.
        ++out.events;
        // Updated before the test below, so exactly `kMaxDepth` open collections pass and one more
        // stops the pass.
        if (t == YAML_SEQUENCE_START_EVENT || t == YAML_MAPPING_START_EVENT) ++depth;
        else if (t == YAML_SEQUENCE_END_EVENT || t == YAML_MAPPING_END_EVENT) --depth;
        // Located at the node whose content goes too deep (the scanner may stand far past it).
        if (depth > kMaxDepth || parser.p.flow_level > static_cast<int>(kMaxDepth)) {
            const Mark at = mark_of(raw.e.start_mark);
            out.too_deep =
                std::string(kTooDeep) + " at line " + std::to_string(at.line + 1) + " column " + std::to_string(at.column + 1);
            break;
        }
    }
    return out;
}

}  // namespace

// Recording and replay share the arena. An anchor is a half-open range in it, `names` leads to the
// newest anchor of a name, `open` lists the anchored collections still being recorded, and
// `replay` is the stack of ranges being delivered again. Lasting links between them are indices,
// since the vectors may reallocate as they grow.
struct Events::State {
    std::string_view text;
    Parser parser;
    // Stored events of anchored nodes; an alias inside one is kept as a reference to its anchor.
    struct Stored {
        Event event;
        size_t alias = SIZE_MAX;  // anchor index, for a stored alias
    };
    struct Anchor {
        size_t begin = 0;
        size_t end = SIZE_MAX;  // SIZE_MAX while the node is still open
    };
    // An anchored collection being recorded, with the depth before its start event, which is also
    // the depth right after its end event.
    struct Open {
        size_t anchor;
        size_t depth;
    };
    struct Frame {
        size_t next;
        size_t end;
    };
    std::vector<Stored> arena;
    std::vector<Anchor> anchors;
    // Stored aliases hold the index and not the name, so reusing a name does not change what
    // earlier nodes replay.
    std::map<std::string, size_t> names;  // anchor name → latest definition
    std::vector<Open> open;
    std::vector<Frame> replay;
    // Follows events read from libyaml only; replayed events leave it alone.
    size_t depth = 0;
    // Counts delivered replay events, not those read from the text.
    size_t steps = 0;
    size_t budget = 0;
    std::optional<std::string> error;  // once set, the events end here
    bool started = false;              // STREAM-START and DOCUMENT-START consumed
    bool empty_document = false;       // the text holds no document
    bool root_given = false;           // the empty document's stand-in was delivered
    Mark end_mark;

    explicit State(std::string_view t) : text(t), parser(t) {}

    [[noreturn]] void fail(std::string message) {
        // Kept as well as thrown, so a later fetch repeats the same error instead of reading on
        // from a broken parser.
        error = std::move(message);
        throw Error(*error);
    }
    [[noreturn]] void fail_syntax() {
        if (!parser.ok) fail("out of memory while reading YAML");
        fail(syntax_message(parser.p, text));
    }
    // The next libyaml event; throws the document's error.
    void raw(RawEvent& out) {
        if (error) throw Error(*error);
        if (!parser.ok || !yaml_parser_parse(&parser.p, &out.e)) fail_syntax();
        out.held = true;
    }
    void start() {
        if (started) return;
        // Set before reading, so a failure is not followed by a second attempt.
        started = true;
        RawEvent first;
        raw(first);  // STREAM-START
        RawEvent second;
        raw(second);
        // The end of the stream where a document should start means the text was empty or held
        // only comments.
        if (second.e.type == YAML_STREAM_END_EVENT) {
            empty_document = true;
            end_mark = mark_of(second.e.start_mark);
        }
    }
};

Events::Events(std::string_view text) : state_(std::make_unique<State>(text)) {
    Counted counted = count_node_events(text);
    counted_ = counted.events;
    // Allows a hundred replayed events for each one in the text: 50 node events permit 5000. The
    // `error` set next is not thrown here but by the first fetch.
    state_->budget = counted_ * 100;
    // Refused before the second pass reads a single event.
    state_->error = std::move(counted.too_deep);
}

Events::~Events() = default;

// Zero for a text without anchors, as only anchored nodes are recorded.
size_t Events::stored_events() const { return state_->arena.size(); }

Event Events::fetch() {
    State& s = *state_;
    if (s.error) throw Error(*s.error);
    s.start();
    // Each round delivers an event, throws, or changes the replay stack and goes round again. The
    // innermost range is drained before the parser is read further.
    for (;;) {
        if (!s.replay.empty()) {
            State::Frame& f = s.replay.back();
            if (f.next == f.end) {
                s.replay.pop_back();
                continue;
            }
            // The position moves on before a nested range is pushed, so the outer range resumes
            // after the alias. The push may also reallocate the stack, so `f` must not be used
            // past it.
            const State::Stored& stored = s.arena[f.next++];
            if (stored.alias != SIZE_MAX) {
                const State::Anchor& a = s.anchors[stored.alias];
                s.replay.push_back(State::Frame{a.begin, a.end});
                continue;
            }
            // Nested aliases multiply: nine levels that each name the one below ten times would
            // yield a billion events from a few lines. The marks are those of the anchored node,
            // not of the alias.
            if (++s.steps > s.budget) s.fail(std::string(kRepetitionLimit));
            return stored.event;
        }
        if (s.empty_document) {
            // An empty text yields exactly one default event, placed at its end, and reading past
            // it is an error.
            if (s.root_given) throw Error("unexpected end of YAML document");
            s.root_given = true;
            Event nothing;
            nothing.mark = s.end_mark;
            return nothing;
        }
        RawEvent raw;
        s.raw(raw);
        const yaml_event_t& e = raw.e;
        // Read before this event's own anchor is opened, so it tells whether an enclosing node is
        // being recorded.
        const bool recording = !s.open.empty();
        switch (e.type) {
            case YAML_ALIAS_EVENT: {
                const std::string name = c_text(e.data.alias.anchor);
                auto it = s.names.find(name);
                // An alias inside its own anchored node has nothing complete to stand for.
                if (it == s.names.end() || s.anchors[it->second].end == SIZE_MAX)
                    s.fail("unknown anchor" + mark_suffix(mark_of(e.start_mark)));
                // Only the reference is stored, not the events behind it, so the arena gains at
                // most one entry for each node event in the text.
                if (recording) s.arena.push_back(State::Stored{Event{}, it->second});
                const State::Anchor& a = s.anchors[it->second];
                s.replay.push_back(State::Frame{a.begin, a.end});
                continue;
            }
            case YAML_SCALAR_EVENT:
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: break;
            // Reached when a caller asks for more after the root node is complete.
            default: s.fail("unexpected end of YAML document");
        }
        Event out;
        out.mark = mark_of(e.start_mark);
        const yaml_char_t* anchor = nullptr;
        switch (e.type) {
            case YAML_SCALAR_EVENT:
                out.type = EventType::Scalar;
                out.style = style_of(e.data.scalar.style);
                // Copied by length because a quoted scalar may contain a zero byte, where `c_text`
                // would stop.
                out.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
                out.tag = c_text(e.data.scalar.tag);
                anchor = e.data.scalar.anchor;
                break;
            case YAML_SEQUENCE_START_EVENT:
                out.type = EventType::SequenceStart;
                out.tag = c_text(e.data.sequence_start.tag);
                anchor = e.data.sequence_start.anchor;
                break;
            case YAML_MAPPING_START_EVENT:
                out.type = EventType::MappingStart;
                out.tag = c_text(e.data.mapping_start.tag);
                anchor = e.data.mapping_start.anchor;
                break;
            case YAML_SEQUENCE_END_EVENT: out.type = EventType::SequenceEnd; break;
            default: out.type = EventType::MappingEnd; break;
        }
        if (anchor) {
            const size_t id = s.anchors.size();
            // The range begins where this event is about to be stored, so it must be noted before
            // the push below.
            s.anchors.push_back(State::Anchor{s.arena.size(), SIZE_MAX});
            // Registered at the start of the node, so an alias to the same name inside it finds
            // the open anchor and is refused, rather than falling back on an older definition.
            s.names[c_text(anchor)] = id;
            if (out.is_start()) s.open.push_back(State::Open{id, s.depth});
        }
        if (recording || anchor) s.arena.push_back(State::Stored{out, SIZE_MAX});
        // A scalar is complete at once, so aliases may refer to it from the next event on.
        if (anchor && out.is_scalar()) s.anchors.back().end = s.arena.size();
        if (out.is_start()) {
            ++s.depth;
        } else if (out.is_end()) {
            --s.depth;
            // In `&a {k: &b [1]}`, a opens at depth 0 and b at depth 1. The ] returns to depth 1
            // and closes b, the } returns to 0 and closes a. The end event is already in the
            // arena, so the range includes it.
            while (!s.open.empty() && s.open.back().depth == s.depth) {
                s.anchors[s.open.back().anchor].end = s.arena.size();
                s.open.pop_back();
            }
        }
        return out;
    }
}

const Event& Events::peek() {
    // The returned reference points at the held event and is dead after the next `take` or `skip`.
    if (!look_) look_ = fetch();
    return *look_;
}

Event Events::take() {
    if (!look_) return fetch();
    Event out = std::move(*look_);
    look_.reset();
    return out;
}

void Events::skip() {
    // Consumes one whole node: a single event for a scalar, otherwise everything up to the
    // matching end. It must be called where a node begins, since an end event would wrap the
    // unsigned depth. Skipped aliases still use up the budget.
    size_t depth = 0;
    do {
        Event e = take();
        if (e.is_start()) ++depth;
        else if (e.is_end()) --depth;
    } while (depth > 0);
}

void Events::finish() {
    State& s = *state_;
    if (s.empty_document) return;
    RawEvent end;
    // Reads libyaml directly, past any held event or unfinished replay, so the root node must have
    // been taken completely.
    s.raw(end);  // DOCUMENT-END
    RawEvent next;
    // Looking one event further also brings out a syntax error that follows the document.
    s.raw(next);
    if (next.e.type == YAML_DOCUMENT_START_EVENT) s.fail(std::string(kMoreThanOneDocument));
}

// ---- Scalars --------------------------------------------------------------------------------

bool null_spelling(std::string_view t) { return t == "~" || t == "null" || t == "Null" || t == "NULL"; }

std::optional<bool> parse_bool(std::string_view t) {
    // Only these three spellings of each value count; "yes" and "on" stay text.
    if (t == "true" || t == "True" || t == "TRUE") return true;
    if (t == "false" || t == "False" || t == "FALSE") return false;
    return std::nullopt;
}

bool digits_but_not_number(std::string_view t) {
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    // True for "007" and "-01", false for "0" and "0x1". The integer readers use it to refuse
    // leading zeros instead of choosing between octal and decimal.
    if (t.size() <= 1 || t[0] != '0') return false;
    for (char c : t.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

namespace {

constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);

// Digits of one radix, nothing else; none on overflow of 128 bits.
std::optional<unsigned __int128> digits(std::string_view t, unsigned radix) {
    if (t.empty()) return std::nullopt;
    unsigned __int128 v = 0;
    for (char c : t) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        // Tested before multiplying, since afterwards the overflow would be lost. With a maximum
        // of 255 and radix 10, a next digit of 6 allows v up to 24, so 256 is refused, while a 5
        // allows 25 and thus 255.
        if (v > (kU128Max - d) / radix) return std::nullopt;
        v = v * radix + d;
    }
    return v;
}

// Unsigned forms, up to `max`.
std::optional<unsigned __int128> unsigned_form(std::string_view text, unsigned __int128 max) {
    std::string_view u = text;
    // One plus is accepted, also ahead of a prefix: "+0x1F" gives 31. A further sign is refused
    // below.
    if (!u.empty() && u[0] == '+') u.remove_prefix(1);
    auto prefixed = [&](std::string_view prefix, unsigned radix) -> std::optional<unsigned __int128> {
        if (u.substr(0, 2) != prefix) return std::nullopt;
        auto v = digits(u.substr(2), radix);
        if (v && *v <= max) return v;
        return std::nullopt;
    };
    if (u.substr(0, 2) == "0x" || u.substr(0, 2) == "0o" || u.substr(0, 2) == "0b") {
        std::string_view rest = u.substr(2);
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) return std::nullopt;
        if (auto v = prefixed("0x", 16)) return v;
        if (auto v = prefixed("0o", 8)) return v;
        if (auto v = prefixed("0b", 2)) return v;
    }
    if (!u.empty() && (u[0] == '+' || u[0] == '-')) return std::nullopt;
    if (digits_but_not_number(text)) return std::nullopt;
    // Too large a value gives none rather than a clipped number, which lets `parse_integer` try a
    // wider type.
    auto v = digits(u, 10);
    if (v && *v <= max) return v;
    return std::nullopt;
}

// Negative forms ("-" then a form), magnitude up to `max_magnitude`.
std::optional<unsigned __int128> negative_form(std::string_view text, unsigned __int128 max_magnitude) {
    if (text.empty() || text[0] != '-') return std::nullopt;
    std::string_view rest = text.substr(1);
    // The magnitude stays unsigned, so the lowest value of a signed type fits although its
    // positive counterpart does not. "-0x10" gives 16.
    for (auto [prefix, radix] : {std::pair<std::string_view, unsigned>{"0x", 16}, {"0o", 8}, {"0b", 2}}) {
        if (rest.substr(0, 2) == prefix) {
            auto v = digits(rest.substr(2), radix);
            if (v && *v <= max_magnitude) return v;
        }
    }
    if (digits_but_not_number(text)) return std::nullopt;
    auto v = digits(rest, 10);
    if (v && *v <= max_magnitude) return v;
    return std::nullopt;
}

}  // namespace

std::string Integer::decimal() const {
    std::string out;
    unsigned __int128 v = magnitude;
    // Runs at least once, so zero prints as "0". Digits appear from the lowest up, hence the
    // insertion at the front.
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    // The text "-0" parses as negative with magnitude zero and prints without a sign.
    if (negative && magnitude != 0) out.insert(out.begin(), '-');
    return out;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    auto v = unsigned_form(text, UINT64_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint64_t>(*v);
}

std::optional<Integer> parse_integer(std::string_view text) {
    // One more than the positive limit, because the lowest signed value has magnitude 2^63.
    constexpr unsigned __int128 i64_magnitude = static_cast<unsigned __int128>(INT64_MAX) + 1;
    constexpr unsigned __int128 i128_magnitude = static_cast<unsigned __int128>(1) << 127;
    // Narrow types are tried first, so a wide one means that the value needed it:
    // 18446744073709551615 is U64 and the next number U128. Non-negative numbers come out
    // unsigned, even small ones.
    if (auto v = unsigned_form(text, UINT64_MAX)) return Integer{Integer::U64, false, *v};
    if (auto v = negative_form(text, i64_magnitude)) return Integer{Integer::I64, true, *v};
    if (auto v = unsigned_form(text, kU128Max)) return Integer{Integer::U128, false, *v};
    if (auto v = negative_form(text, i128_magnitude)) return Integer{Integer::I128, true, *v};
    return std::nullopt;
}

std::optional<double> parse_float(std::string_view text) {
    std::string_view u = text;
    if (!u.empty() && u[0] == '+') {
        u.remove_prefix(1);
        if (!u.empty() && (u[0] == '+' || u[0] == '-')) return std::nullopt;
    }
    if (u == ".inf" || u == ".Inf" || u == ".INF") return HUGE_VAL;
    // Compared with the full text, so a plus sign may precede only the positive infinity.
    if (text == "-.inf" || text == "-.Inf" || text == "-.INF") return -HUGE_VAL;
    if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::nan("");
    // Sign? (digits [. digits?] | . digits) ([eE] sign? digits)?
    size_t i = 0;
    // The form is checked by hand because strtod takes more than this grammar: leading blanks,
    // hexadecimal floats and the words inf and nan. Leading zeros are not refused here, so "007"
    // reads as 7.
    if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++int_digits;
    if (i < u.size() && u[i] == '.') {
        ++i;
        while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++frac_digits;
    }
    // Either side of the point may be empty, as in "1." and ".5", but not both.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
        ++i;
        if (i < u.size() && (u[i] == '+' || u[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != u.size()) return std::nullopt;
    // strtod needs a terminating zero, which a view does not guarantee.
    const std::string copy(u);
    const double d = std::strtod(copy.c_str(), nullptr);
    // "1e999" overflows to infinity and is refused; infinity comes only from the spellings above.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace vantrel::rules::yaml
