#pragma once
#include <array>
#include <cstddef>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // Accepts the simple (32 digits), hyphenated, braced and "urn:uuid:" forms, digits in either
    // case; throws Error("UUID parsing failed: <reason>").
    static Uuid parse(std::string_view text);
    // The reason alone, or empty when the text parses.
    static std::string parse_error(std::string_view text, Uuid* out = nullptr);
    static Uuid random_v4();
    // Fills `out` with random version-4 ids from as few system calls as the kernel allows.
    static void random_v4(Uuid* out, size_t count);
    // Lower-case hyphenated form.
    std::string str() const;
    // The same 36 characters appended to `out`, for writers that fill one reused buffer.
    void append_to(std::string& out) const;
    // The same 36 characters in a fixed array, for binding without a heap copy.
    std::array<char, 36> chars() const;
    bool is_nil() const;
    auto operator<=>(const Uuid&) const = default;
};

}  // namespace vantrel
