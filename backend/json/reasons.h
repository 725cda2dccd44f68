#pragma once
// The JSON reader's and decoder's reasons ("EOF while parsing a value at line 1 column 5",
// "missing field `sealed` at line 3 column 1") said in the interface's language, for the places
// that show why a file the operator chose could not be read. Field names stay as they are.
#include <string>
#include <string_view>

namespace vantrel::json {

std::string reason_text(std::string_view reader_message);

// The YAML reader's reasons (libyaml's "did not find expected ',' or ']', while parsing a flow
// sequence at line 8 column 1", "found unexpected end of stream", the alias budget's "repetition
// limit exceeded") and the record decoder's under it ("missing field `format`"), for the places
// that show why a rule package or a catalog could not be read. The English interface keeps the
// reader's own words; Polish gets them in Polish, with the line and column.
std::string yaml_reason_text(std::string_view reader_message);

}  // namespace vantrel::json
