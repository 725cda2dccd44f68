#include "requests/request_bound.h"

#include "json/error.h"
#include "json/language.h"
#include "json/value_count.h"

namespace vantrel::requests {

std::string request_too_long_text() {
    return bilingual("żądanie jest dłuższe niż 32 MiB; nic nie zostało zrobione",
                     "the request is longer than 32 MiB; nothing was done");
}

void check_request_text(std::string_view text) {
    if (text.size() > kMaxRequestBytes) throw Error(request_too_long_text());
    if (json::tree_size(text) > kFreeRequestTreeBytes + text.size() * kRequestTreeBytesPerByte)
        throw Error(bilingual("żądanie zawiera zbyt wiele wartości; nic nie zostało zrobione",
                              "the request holds too many values; nothing was done"));
}

}  // namespace vantrel::requests
