#pragma once
// User-defined fields of ADIF: the USERDEFn declarations of a file's header, kept between an
// import and a later export (as JSON in the logbook), and written back into an export's header
// for the fields its records carry.
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::adif {

struct UserDefinedField {
    std::string name;    // as declared; records carry it upper-cased
    std::string type;    // the data type indicator, upper-cased; may be empty
    std::string limits;  // inside the braces: an enumeration "S,M,L" or a range "5:20"; may be empty
    bool operator==(const UserDefinedField&) const = default;
};

// The USERDEFn declarations before <EOH>, in file order; a file without a header has none.
// Declarations whose name no ADIF field could carry are left out. Never fails.
std::vector<UserDefinedField> header_userdefs(std::string_view text);

// `known` with every declaration of `found` added, one of the same name (ASCII case-insensitive)
// replaced in its place.
std::vector<UserDefinedField> merge_userdefs(std::vector<UserDefinedField> known, const std::vector<UserDefinedField>& found);

// As kept in the logbook: a JSON array of {name, type, limits}. Reading skips what it cannot use.
std::string write_userdefs(const std::vector<UserDefinedField>& fields);
std::vector<UserDefinedField> parse_userdefs(std::string_view json_text);

// "<USERDEFn:L:T>name,{limits}" for each declaration, numbered from 1.
void write_userdef_header(std::string& out, const std::vector<UserDefinedField>& fields);

}  // namespace vantrel::adif
