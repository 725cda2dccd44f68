#pragma once
// The events of a YAML text's first document, through libyaml's event API.
//
// libyaml gives each node with its position, scalar style, resolved tag and anchor, which the
// document readers need (yaml-cpp hides styles and shares alias nodes without a limit). The
// text is read in two passes and never held as a whole event list: the first pass only counts
// the document's node events (for the alias budget), the second pulls them one at a time and
// keeps only the events of anchored nodes, which are replayed in place of their aliases.
//
// Alias budget: every event replayed through an alias costs one step; the steps of one reading
// may not exceed 100 times the document's node events ("repetition limit exceeded"). Nested
// aliases ("billion laughs") and many aliases of one large node are both refused after bounded
// work. Anything that reads YAML through this class inherits the budget.
//
// Nesting beyond kMaxDepth is refused in the first pass, before anything is replayed: libyaml's
// own work per token grows with the open flow collections, so unbounded nesting would make a
// reading quadratic in the text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::rules::yaml {

// Counted from 0, as libyaml gives them; columns in characters.
struct Mark {
    size_t line = 0;
    size_t column = 0;
};

// " at line L column C" (counted from 1), or nothing for a node at line 1, column 1.
std::string mark_suffix(Mark m);

enum class EventType : uint8_t { Scalar, SequenceStart, SequenceEnd, MappingStart, MappingEnd };
enum class Style : uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Event {
    EventType type = EventType::Scalar;
    Style style = Style::Plain;
    Mark mark;
    std::string text;  // a scalar's value after unquoting and folding
    std::string tag;   // resolved ("tag:yaml.org,2002:int", "!hunter"); empty when none

    bool is_scalar() const { return type == EventType::Scalar; }
    bool is_plain() const { return type == EventType::Scalar && style == Style::Plain; }
    bool is_start() const { return type == EventType::SequenceStart || type == EventType::MappingStart; }
    bool is_end() const { return type == EventType::SequenceEnd || type == EventType::MappingEnd; }
};

inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";

inline constexpr std::string_view kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";
inline constexpr std::string_view kRepetitionLimit = "repetition limit exceeded";
// Nesting of mappings and sequences, flow or block: real documents stay within a few levels.
inline constexpr size_t kMaxDepth = 64;
inline constexpr std::string_view kTooDeep = "YAML nested deeper than 64 levels";

class Events {
public:
    // Never throws: problems surface when the events are pulled.
    explicit Events(std::string_view text);
    ~Events();
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // The next node event, aliases replaced by their anchored node's events. A text without a
    // document gives one empty plain scalar located at the end of the text. Throws vantrel::Error
    // with the syntax error, "unknown anchor at …", "repetition limit exceeded" or the nesting
    // refusal when the events end there.
    const Event& peek();
    Event take();
    // Passes over one whole node, without recursion.
    void skip();
    // After the root node: a syntax error after it, or a second document, is the result.
    void finish();

    size_t node_events() const { return counted_; }
    // Events kept for replay: those of anchored nodes only, so a text without anchors keeps none.
    size_t stored_events() const;

private:
    struct State;
    Event fetch();
    std::unique_ptr<State> state_;
    std::optional<Event> look_;
    size_t counted_ = 0;
};

// ---- Scalar readings shared by every typed reader -------------------------------------------

// "~", "null", "Null", "NULL" (the empty text is not among them).
bool null_spelling(std::string_view text);
// "true", "True", "TRUE", "false", "False", "FALSE".
std::optional<bool> parse_bool(std::string_view text);

// A whole number in the YAML forms: an optional "+" with decimal digits, "0x", "0o" or "0b"
// digits; "-" for negative ones; decimal digits that begin with 0 and go on are no number.
struct Integer {
    enum Width : uint8_t { U64, I64, U128, I128 } width = U64;
    bool negative = false;
    unsigned __int128 magnitude = 0;
    std::string decimal() const;
};
std::optional<uint64_t> parse_unsigned(std::string_view text);
std::optional<Integer> parse_integer(std::string_view text);
// A finite floating-point number (also ".inf", "-.inf", ".nan" and their capitalised forms).
std::optional<double> parse_float(std::string_view text);
// Leading zero(s) followed by more digits: a string, not a number.
bool digits_but_not_number(std::string_view text);

}  // namespace vantrel::rules::yaml
