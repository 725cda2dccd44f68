// User-defined fields: the declarations of a header as read, kept and written back, and an
// export that declares the fields its records carry.
#include <gtest/gtest.h>

#include "adif/reader.h"
#include "adif/userdef.h"
#include "adif/writer.h"
#include "testing/contact.h"

namespace vantrel::adif {
namespace {

// The header covers one case per declaration. The lower-case `n` is upper-cased, `Bad<Nm>` is
// stepped over by its length of 7 and then refused for its brackets, and `epc` replaces `EPC` in
// the first place with type S. USERDEF7 stands after `<EOH>`, so it is never reached.
TEST(UserDefinedFields, ReadFromTheHeader) {
    const std::string text =
        "Made by hand\n<ADIF_VER:5>3.1.5 <userdef1:3:n>EPC\n"
        "<USERDEF2:19:E>SweaterSize,{S,M,L}\n<USERDEF3:15:N>ShoeSize,{5:20}\n<USERDEF4:4>Note"
        "<USERDEF5:7:S>Bad<Nm>"  // no field could carry this name
        "<USERDEF6:6:s>epc   <PROGRAMID:4>Test<EOH>\n"
        "<USERDEF7:5:S>Later<CALL:4>K1AB<EPC:3>123<EOR>\n";
    EXPECT_EQ(header_userdefs(text),
              (std::vector<UserDefinedField>{
                  {"epc", "S", ""}, {"SweaterSize", "E", "S,M,L"}, {"ShoeSize", "N", "5:20"}, {"Note", "", ""}}));
    EXPECT_TRUE(header_userdefs("<USERDEF1:3:N>EPC<EOH><CALL:4>K1AB<EOR>").empty());  // no header at all
    EXPECT_TRUE(header_userdefs("").empty());
    // The length 999 is cut to the three bytes that are left, so `EPC` is still declared.
    EXPECT_TRUE(header_userdefs("x <USERDEF1:999:N>EPC").size() == 1);  // a length past the end
}

TEST(UserDefinedFields, KeptAndMerged) {
    const std::vector<UserDefinedField> known{{"EPC", "N", ""}, {"SweaterSize", "E", "S,M,L"}};
    // The replacement takes over the spelling, type and limits of the found entry but stays in
    // second place; `Club` is new and goes to the end.
    const std::vector<UserDefinedField> merged = merge_userdefs(known, {{"sweatersize", "E", "S,M,L,XL"}, {"Club", "S", ""}});
    EXPECT_EQ(merged, (std::vector<UserDefinedField>{{"EPC", "N", ""}, {"sweatersize", "E", "S,M,L,XL"}, {"Club", "S", ""}}));
    EXPECT_EQ(write_userdefs(known),
              R"([{"name":"EPC","type":"N","limits":""},{"name":"SweaterSize","type":"E","limits":"S,M,L"}])");
    EXPECT_EQ(parse_userdefs(write_userdefs(merged)), merged);
    // `A<B` is refused for its bracket, the unknown key `extra` is ignored, 7 is no object, and
    // the last item has no name. A missing type or limits reads as empty.
    EXPECT_EQ(parse_userdefs(R"([{"name":"A<B"},{"name":"Ok","extra":1},7,{"type":"N"}])"),
              (std::vector<UserDefinedField>{{"Ok", "", ""}}));
    EXPECT_TRUE(parse_userdefs("not json").empty());
    // Valid JSON that is not an array gives an empty list, just as a parse failure does.
    EXPECT_TRUE(parse_userdefs("{}").empty());
}

TEST(UserDefinedFields, ExportDeclaresWhatItCarries) {
    // The field keys are upper-case because the export looks up the upper-cased declared name.
    const model::Qso a = testing::contact(
        {.station = "SP9XYZ", .call = "K1AB", .start_utc = "2024-05-01T14:30:05Z", .fields = {{"SWEATERSIZE", "M"}}});
    model::Qso b = a;
    b.fields = {{"SHOESIZE", "12"}};
    const std::vector<UserDefinedField> declared{
        {"EPC", "N", ""}, {"SweaterSize", "E", "S,M,L"}, {"ShoeSize", "N", "5:20"}, {"Note", "", ""}};
    const std::string text = write_adif(std::vector<const model::Qso*>{&a, &b}, "20240501 143005", declared);
    // No contact carries EPC or Note, so both are left out and the numbering closes up:
    // SweaterSize, second in `declared`, becomes USERDEF1. The 6 added to the position takes in
    // `<EOH>` and its line feed.
    EXPECT_EQ(text.substr(0, text.find("<EOH>") + 6),
              "ADIF export from Vantrel\n<ADIF_VER:5>3.1.5<PROGRAMID:7>Vantrel<CREATED_TIMESTAMP:15>20240501 143005"
              "<USERDEF1:19:E>SweaterSize,{S,M,L}<USERDEF2:15:N>ShoeSize,{5:20}<EOH>\n");
    // With nothing declared, the header is the same as from the overload that takes no
    // declarations.
    EXPECT_EQ(write_adif(std::vector<const model::Qso*>{&a}, "", {}), write_adif(std::vector<model::Qso>{a}, ""));

    // Read back: the same declarations, the values in the records.
    EXPECT_EQ(header_userdefs(text), (std::vector<UserDefinedField>{{"SweaterSize", "E", "S,M,L"}, {"ShoeSize", "N", "5:20"}}));
    const AdifRead read = read_adif(text, "");
    ASSERT_EQ(read.qsos.size(), 2u);
    EXPECT_EQ(read.qsos[0].fields.at("SWEATERSIZE"), "M");
    EXPECT_EQ(read.qsos[1].fields.at("SHOESIZE"), "12");
}

}  // namespace
}  // namespace vantrel::adif
