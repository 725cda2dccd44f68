/*
 * Refuses a request's text by two tests, first its length and then the estimated memory of reading
 * it, with the message in Polish or English. Both work on the text alone, before a tree is built
 * from it.
 */
#include "requests/request_bound.h"

#include <cstdio>

#include "base/error.h"
#include "base/language.h"
#include "json/value_count.h"

namespace vantrel::requests {

namespace {

// "31.0 MiB" (one decimal; Polish writes a comma).
std::string mebibytes(size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
    std::string out = text;
    if (!english())
        for (char& c : out)
            if (c == '.') c = ',';
    return out;
}

}  // namespace

size_t request_reading_bytes(std::string_view text) {
    const size_t tree = json::tree_size(text);
    return text.size() + 3 * tree;
}

std::string request_too_long_text() {
    return bilingual("żądanie jest dłuższe niż 32 MiB; nic nie zostało zrobione",
                     "the request is longer than 32 MiB; nothing was done");
}

void check_request_text(std::string_view text) {
    // The length goes first, so that the tree is counted over at most 32 MiB of text.
    if (text.size() > kMaxRequestBytes) throw Error(request_too_long_text());
    const size_t reading = request_reading_bytes(text);
    // A text of 1 MiB may take 24 + 16 = 40 MiB; it counts once and its tree three times, so a
    // tree above 13 MiB is refused.
    if (reading > kFreeRequestBytes + text.size() * kRequestBytesPerByte) {
        const std::string size = mebibytes(text.size()), need = mebibytes(reading);
        throw Error(bilingual(
            "żądanie zawiera zbyt wiele wartości: odczytanie jego " + size + " zajęłoby " + need +
                " pamięci; nic nie zostało zrobione",
            "the request holds too many values: reading its " + size + " would take " + need + " of memory; nothing was done"));
    }
}

}  // namespace vantrel::requests
