#pragma once
// The message a call fails with, or "<no error>": lets a table of cases compare error texts.
#include <functional>
#include <string>

#include "json/error.h"

namespace vantrel::store::testing {

inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace vantrel::store::testing
