#pragma once
// The DXCC entity list: the embedded JSON array of {"code","name","deleted"} rows, read into
// an ordered table from code text to the entity's name.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cty {

// One row as read ("struct Entity" in the reader's messages); "deleted" and any other key are
// passed over.
struct DxccEntity {
    std::string code;
    std::string name;
    bool operator==(const DxccEntity&) const = default;
};

// The rows of a document in document order; one row that fails fails the whole list with the
// reader's English message (with its line and column).
std::vector<DxccEntity> read_dxcc_entities(std::string_view text);

// Code text to name, in byte order of the code text.
using DxccList = std::map<std::string, std::string, std::less<>>;

// The list of `text`: the no-entity row "0" dropped, the later of two rows with one code
// winning; a text that does not read gives an empty list.
DxccList parse_dxcc_list(std::string_view text);

// The list of the embedded data, built once on first use and shared read-only.
const DxccList& dxcc_entity_names();

// The name of a code text, compared exactly (callers trim), or none.
std::optional<std::string_view> dxcc_entity_name(std::string_view code);

}  // namespace vantrel::cty
