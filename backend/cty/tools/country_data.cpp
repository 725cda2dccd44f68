// Writes the program's country data from the installed Debian packages: the country table
// (hamradio-files' cty.csv, embedded byte for byte) and the DXCC entity list (the <dxcc> rows of
// trustedqsl's config.xml) as one C++ source file, and the same entity list as the interface's
// JSON file. Both consumers take the list from here, so a name is spelt one way everywhere.
//
//   country_data --cty cty.csv --dxcc config.xml --cpp out.cpp --json out.json
//
// Any file that is missing, an entity row that does not read, codes that are not ascending and
// unique, or a country table without its =VERyyyymmdd token fail the run with the file and line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Included by path: the tool is built without the program's libraries.
#include "../../base/utf8.h"

namespace {

// The enumeration's own wording for the row that means "no entity"; trustedqsl writes "-NONE-".
constexpr std::string_view kNoEntityName = "None (the contacted station is known to not be within a DXCC entity)";
constexpr std::string_view kDeletedSuffix = " (DELETED)";

struct Failure {
    std::string text;
};

[[noreturn]] void fail(const std::string& file, size_t line, const std::string& what) {
    throw Failure{file + (line ? ":" + std::to_string(line) : std::string()) + ": " + what};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, 0, "cannot read the file (is its package installed? tools/setup.sh installs it)");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t line_at(std::string_view text, size_t pos) {
    size_t line = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

struct Entity {
    unsigned code = 0;
    std::string name;
    bool deleted = false;
};

// The value of attribute `name` inside one start tag, or npos-marked absence.
bool attribute(std::string_view tag, std::string_view name, std::string& out) {
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
        const size_t eq = at + name.size();
        if (starts && eq + 1 < tag.size() && tag[eq] == '=' && (tag[eq + 1] == '"' || tag[eq + 1] == '\'')) {
            const char quote = tag[eq + 1];
            const size_t end = tag.find(quote, eq + 2);
            if (end == std::string_view::npos) return false;
            out = std::string(tag.substr(eq + 2, end - eq - 2));
            return true;
        }
        at = eq;
    }
    return false;
}

// XML character and entity references; false on one that is not known.
bool decode_xml(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out += in[i];
            continue;
        }
        const size_t semi = in.find(';', i);
        if (semi == std::string_view::npos) return false;
        const std::string_view ref = in.substr(i + 1, semi - i - 1);
        if (ref == "amp") out += '&';
        else if (ref == "apos") out += '\'';
        else if (ref == "quot") out += '"';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string digits(ref.substr(hex ? 2 : 1));
            if (digits.empty() || digits.size() > 6) return false;
            char* end = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (*end || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            vantrel::append_utf8(out, static_cast<uint32_t>(cp));
        } else {
            return false;
        }
        i = semi;
    }
    return true;
}

// The one spelling rule of entity names: XML decoded, the deleted marker dropped (the flag says
// it), ASCII letters in capitals, and the no-entity row in the enumeration's words.
std::string entity_name(unsigned code, std::string name, bool deleted) {
    if (code == 0) return std::string(kNoEntityName);
    if (deleted && name.size() >= kDeletedSuffix.size() &&
        name.compare(name.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0)
        name.resize(name.size() - kDeletedSuffix.size());
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::vector<Entity> read_entities(const std::string& path, const std::string& xml) {
    const size_t open = xml.find("<dxcc>");
    if (open == std::string::npos) fail(path, 0, "no <dxcc> element");
    const size_t close = xml.find("</dxcc>", open);
    if (close == std::string::npos) fail(path, line_at(xml, open), "the <dxcc> element is not closed");
    std::vector<Entity> rows;
    size_t at = open + 6;
    while (true) {
        const size_t tag = xml.find('<', at);
        if (tag == std::string::npos || tag >= close) break;
        const size_t line = line_at(xml, tag);
        if (xml.compare(tag, 4, "<!--") == 0) {
            const size_t end = xml.find("-->", tag);
            if (end == std::string::npos || end > close) fail(path, line, "a comment is not closed");
            at = end + 3;
            continue;
        }
        if (xml.compare(tag, 8, "<entity ") != 0 && xml.compare(tag, 8, "<entity>") != 0)
            fail(path, line, "an element other than <entity> in <dxcc>");
        const size_t tag_end = xml.find('>', tag);
        if (tag_end == std::string::npos || tag_end > close) fail(path, line, "an <entity> tag is not closed");
        const std::string_view start(xml.data() + tag, tag_end - tag);
        const size_t text_end = xml.find("</entity>", tag_end);
        if (text_end == std::string::npos || text_end > close || start.back() == '/')
            fail(path, line, "an <entity> row without its name and </entity>");
        const std::string_view raw(xml.data() + tag_end + 1, text_end - tag_end - 1);
        Entity e;
        std::string id, deleted;
        if (!attribute(start, "arrlId", id) || id.empty() || id.size() > 3 ||
            id.find_first_not_of("0123456789") != std::string::npos || (id.size() > 1 && id[0] == '0'))
            fail(path, line, "an <entity> row without a decimal arrlId");
        e.code = static_cast<unsigned>(std::stoul(id));
        if (!attribute(start, "deleted", deleted) || (deleted != "0" && deleted != "1"))
            fail(path, line, "entity " + id + ": deleted is not 0 or 1");
        e.deleted = deleted == "1";
        std::string name;
        if (!decode_xml(raw, name)) fail(path, line, "entity " + id + ": a character reference does not read");
        if (name.empty() || name.find_first_of("<>\n\r\t") != std::string::npos)
            fail(path, line, "entity " + id + ": the name is empty or not one line of text");
        e.name = entity_name(e.code, std::move(name), e.deleted);
        if (!rows.empty() && e.code <= rows.back().code)
            fail(
                path, line,
                "entity " + id + " does not follow " + std::to_string(rows.back().code) + ": codes must be ascending and unique");
        rows.push_back(std::move(e));
        at = text_end + 9;
    }
    if (rows.empty()) fail(path, line_at(xml, open), "the <dxcc> element holds no entity");
    return rows;
}

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The list as one JSON array, an entity a line, keys in the order code, name, deleted.
std::string entities_json(const std::vector<Entity>& rows) {
    std::string out = "[\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        out += "{\"code\":";
        json_string(out, std::to_string(rows[i].code));
        out += ",\"name\":";
        json_string(out, rows[i].name);
        out += rows[i].deleted ? ",\"deleted\":true}" : ",\"deleted\":false}";
        out += i + 1 < rows.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

// "2023-05-02" from the exact call =VER20230502 in the alias lists.
std::string table_version(const std::string& path, const std::string& table) {
    size_t at = 0;
    while ((at = table.find("=VER", at)) != std::string::npos) {
        const bool token_start = at > 0 && (table[at - 1] == ' ' || table[at - 1] == ',');
        const std::string_view rest(table.data() + at + 4, std::min<size_t>(9, table.size() - at - 4));
        if (token_start && rest.size() == 9 && rest.substr(0, 8).find_first_not_of("0123456789") == std::string::npos &&
            (rest[8] == ' ' || rest[8] == ';'))
            return std::string(rest.substr(0, 4)) + "-" + std::string(rest.substr(4, 2)) + "-" + std::string(rest.substr(6, 2));
        at += 4;
    }
    fail(path, 0, "no =VERyyyymmdd token dates the table");
}

// A C++ string literal, cut at line ends so the source stays readable.
void cpp_literal(std::string& out, std::string_view bytes) {
    out += "    \"";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n\"\n";
            if (i + 1 < bytes.size()) out += "    \"";
            else return;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F || c == '?') {
            // Octal escapes of three digits never run into the next character; '?' avoids trigraphs.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "\"\n";
}

void write_file(const std::string& path, const std::string& text) {
    // Rewritten only when the text changes, so an unchanged package rebuilds nothing.
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            if (s.str() == text) return;
        }
    }
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) fail(temp, 0, "cannot write the file");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail(path, 0, "cannot move the new file into place");
}

}  // namespace

int main(int argc, char** argv) {
    std::string cty_path, dxcc_path, cpp_path, json_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--cty") cty_path = argv[i + 1];
        else if (flag == "--dxcc") dxcc_path = argv[i + 1];
        else if (flag == "--cpp") cpp_path = argv[i + 1];
        else if (flag == "--json") json_path = argv[i + 1];
    }
    if (cty_path.empty() || dxcc_path.empty() || cpp_path.empty() || json_path.empty()) {
        std::cerr << "usage: country_data --cty cty.csv --dxcc config.xml --cpp out.cpp --json out.json\n";
        return 2;
    }
    try {
        const std::string table = read_file(cty_path);
        const std::string version = table_version(cty_path, table);
        const std::vector<Entity> rows = read_entities(dxcc_path, read_file(dxcc_path));
        const std::string list = entities_json(rows);

        std::string cpp;
        cpp +=
            "// Generated at build time by backend/cty/tools/country_data.cpp; not to be edited.\n"
            "//\n"
            "// The country table is " +
            cty_path +
            " of Debian's hamradio-files, embedded byte\n"
            "// for byte (MIT licence; the upstream copyright line is in the package's copyright file).\n"
            "// The DXCC entity list is read from the <dxcc> rows of " +
            dxcc_path +
            " of Debian's\n"
            "// trustedqsl (ARRL's licence: a binary redistribution must reproduce its copyright notice\n"
            "// and disclaimer). Both copyright files are installed beside the program.\n"
            "#include \"cty/embedded.h\"\n\n"
            "namespace vantrel::cty {\n"
            "namespace {\n\n"
            "const char kCountryTable[] =\n";
        cpp_literal(cpp, table);
        cpp += "    ;\n\nconst char kDxccList[] =\n";
        cpp_literal(cpp, list);
        cpp +=
            "    ;\n\n}  // namespace\n\n"
            "std::string_view embedded_country_table() { return {kCountryTable, sizeof kCountryTable - 1}; }\n"
            "std::string_view embedded_dxcc_list() { return {kDxccList, sizeof kDxccList - 1}; }\n"
            "std::string_view country_table_version() { return \"" +
            version +
            "\"; }\n\n"
            "}  // namespace vantrel::cty\n";
        write_file(cpp_path, cpp);
        write_file(json_path, list);
    } catch (const Failure& f) {
        std::cerr << "country_data: " << f.text << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "country_data: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
