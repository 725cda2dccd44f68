#pragma once
// The JSON reader's and decoder's reasons ("EOF while parsing a value at line 1 column 5",
// "missing field `sealed` at line 3 column 1") said in the interface's language, for the places
// that show why a file the operator chose could not be read. Field names stay as they are.
#include <string>
#include <string_view>

namespace vantrel::json {

std::string reason_text(std::string_view reader_message);

}  // namespace vantrel::json
