#pragma once
// Runs a script under the system Python (the one with python3-nacl and python3-cryptography)
// and gives its standard output; used to check results against independent implementations.
#include <string>

namespace vantrel::crypto::testing {

// Throws std::runtime_error when the interpreter cannot run or the script fails.
std::string run_python(const std::string& script, const std::string& input = "");

}  // namespace vantrel::crypto::testing
