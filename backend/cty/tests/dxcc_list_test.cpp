/*
 * Checks the entity list from the embedded JSON document to the lookup by code. read_dxcc_entities
 * keeps the document's rows and throws on a malformed one; parse_dxcc_list builds the ordered map
 * from such rows and turns a failure into an empty list. The first two tests depend on the
 * installed trustedqsl data, the others on texts written here.
 */
#include "cty/dxcc_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cty/embedded.h"
#include "base/error.h"
#include "json/reader.h"

namespace vantrel::cty {
namespace {

// Turns rows or a thrown Error into one string, so a single case table can hold both good texts
// and exact error messages.
std::string outcome(std::string_view text) {
    try {
        const auto rows = read_dxcc_entities(text);
        std::string out;
        for (const auto& r : rows) out += r.code + "=" + r.name + ";";
        return out;
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(DxccList, EmbeddedListHasEveryEntityOfTheInstalledFile) {
    std::ifstream in(VANTREL_DXCC_XML_PATH, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string xml = s.str();
    size_t rows = 0;
    // Counts start tags in the source file independently of the reader; the step of one moves the
    // search past the tag just found.
    for (size_t at = 0; (at = xml.find("<entity ", at)) != std::string::npos; ++at) ++rows;

    const auto entities = read_dxcc_entities(embedded_dxcc_list());
    ASSERT_EQ(entities.size(), rows);
    // Pins the size of the installed list, so a package that adds or removes an entity fails here
    // and the number has to be updated.
    EXPECT_EQ(entities.size(), 403u);
    EXPECT_EQ(entities.front().code, "0");
    EXPECT_EQ(entities.front().name, "None (the contacted station is known to not be within a DXCC entity)");

    // The deleted flag is in the document; the name carries no "(DELETED)" marker.
    const json::Value doc = json::parse_value(embedded_dxcc_list());
    size_t deleted = 0;
    for (const json::Value& row : doc.items) {
        // Members are checked by position, because the order code, name, deleted is part of the
        // format.
        ASSERT_EQ(row.members.size(), 3u);
        EXPECT_EQ(row.members[0].key, "code");
        EXPECT_EQ(row.members[1].key, "name");
        EXPECT_EQ(row.members[2].key, "deleted");
        if (row.members[2].value.boolean) ++deleted;
        EXPECT_EQ(row.members[1].value.str.find("(DELETED)"), std::string::npos);
        if (row.members[0].value.str == "2") {
            EXPECT_TRUE(row.members[2].value.boolean);
        }
    }
    EXPECT_EQ(deleted, 62u);
}

TEST(DxccList, NamesByCodeText) {
    EXPECT_EQ(dxcc_entity_name("291"), "UNITED STATES OF AMERICA");
    EXPECT_EQ(dxcc_entity_name("269"), "POLAND");
    EXPECT_EQ(dxcc_entity_name("230"), "FEDERAL REPUBLIC OF GERMANY");
    EXPECT_EQ(dxcc_entity_name("522"), "REPUBLIC OF KOSOVO");
    EXPECT_EQ(dxcc_entity_name("4"), "AGALEGA & SAINT BRANDON ISLANDS");  // XML entities decoded
    EXPECT_TRUE(dxcc_entity_name("2"));                                   // deleted entities are named like any other
    // Code 0 is a row of the document but not a name to look up, hence 402 names below against 403
    // rows above.
    EXPECT_FALSE(dxcc_entity_name("0"));
    // Codes are matched as text, not as numbers, so a leading zero or blank finds nothing.
    EXPECT_FALSE(dxcc_entity_name("0291"));
    EXPECT_FALSE(dxcc_entity_name(" 291"));
    EXPECT_EQ(dxcc_entity_names().size(), 402u);
}

TEST(DxccList, RowReader) {
    struct Case {
        const char* text;
        const char* want;
    };
    // A row may be an object, with keys in any order and unknown ones ignored, or an array of
    // exactly code and name. Columns count from 1 and point to where reading stopped: in
    // [{"code":"1"}] the missing name shows only at the closing brace, column 13, while a repeated
    // key is reported at its own closing quote, column 19.
    const Case cases[] = {
        {R"([{"code":"1","name":"CANADA","deleted":false}])", "1=CANADA;"},
        {R"([{"name":"CANADA","extra":{"a":[1,2]},"code":"1","deleted":"maybe"}])", "1=CANADA;"},
        {R"([["1","CANADA"]])", "1=CANADA;"},
        {"[{\"code\":\"1\",\"name\":\"CANADA\"}] \t\r\n", "1=CANADA;"},
        {R"([{"code":"1"}])", "error: missing field `name` at line 1 column 13"},
        {R"([{"code":"1","code":"2","name":"X"}])", "error: duplicate field `code` at line 1 column 19"},
        {R"([["1"]])", "error: invalid length 1, expected struct Entity with 2 elements at line 1 column 6"},
        {R"([["1","A","B"]])", "error: trailing characters at line 1 column 11"},
        {R"([{"code":1,"name":"X"}])", "error: invalid type: integer `1`, expected a string at line 1 column 10"},
        {R"(["1"])", "error: invalid type: string \"1\", expected struct Entity at line 1 column 4"},
        {R"([{"code":"1","name":"A"}] [])", "error: trailing characters at line 1 column 27"},
        {R"({"code":"1"})", "error: invalid type: map, expected a sequence at line 1 column 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST(DxccList, ListDropsNoEntityOrdersByCodeTextAndLaterRowWins) {
    const DxccList list = parse_dxcc_list(
        R"([{"code":"0","name":"None"},{"code":"9","name":"NINE"},{"code":"10","name":"TEN"},{"code":"9","name":"NEW NINE"},{"code":"00","name":"ZEROS"}])");
    // Five rows leave three entries: "0" is dropped and the second "9" replaces the first. "00"
    // stays because only the exact text "0" is left out, and "10" sorts before "9" as text.
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    EXPECT_EQ(it->first, "00");
    EXPECT_EQ((++it)->first, "10");
    EXPECT_EQ((++it)->second, "NEW NINE");
    EXPECT_TRUE(parse_dxcc_list("not json").empty());
    // The same text makes read_dxcc_entities throw in the case above; here the whole list comes
    // back empty.
    EXPECT_TRUE(parse_dxcc_list(R"([{"code":"1"}])").empty());
}

}  // namespace
}  // namespace vantrel::cty
