#pragma once
// What a call threw, as text, so that a table of cases can hold success and each refusal in one
// column (header-only, never linked into the program).
#include <string>

#include "base/error.h"

namespace vantrel::testing {

// The message of the Error `f` throws, or "ok" when it returns. Anything else it throws is not
// caught: the test fails on it rather than comparing texts.
template <class F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "ok";
}

// As outcome(), with the causes the Error carries: "context: cause: cause ...".
template <class F>
std::string outcome_chain(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.chain();
    }
    return "ok";
}

}  // namespace vantrel::testing
