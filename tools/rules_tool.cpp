// vantrel-rules: rule packages from standard input, for tests and by hand.
//
//   vantrel-rules read json|yaml|signed-json|signed-yaml|source
//
// Prints one line: {"ok":{"canonical":…,"compact":…,"indented":…,"value":…}} with the three
// texts as JSON strings and the value form as a value, or {"error":"…"}.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/writer.h"
#include "rules/rule_pack.h"
#include "rules/rule_source.h"

namespace {

using namespace vantrel;

struct Forms {
    std::string canonical, compact, indented;
    json::Value value;
};

template <class Source>
Forms forms_of(const Source& x);

template <>
Forms forms_of(const rules::RulePack& p) {
    return {rules::to_canonical_json(p), rules::write_rule_pack_compact(p), rules::write_rule_pack_pretty(p),
            rules::rule_pack_to_value(p)};
}
template <>
Forms forms_of(const rules::SignedRulePack& p) {
    return {rules::write_signed_rule_pack_canonical(p), rules::write_signed_rule_pack_compact(p),
            rules::write_signed_rule_pack_pretty(p), rules::signed_rule_pack_to_value(p)};
}
template <>
Forms forms_of(const rules::RuleSource& s) {
    return {rules::write_rule_source_canonical(s), rules::write_rule_source_compact(s),
            rules::write_rule_source_pretty(s), rules::rule_source_to_value(s)};
}

Forms read(std::string_view form, std::string_view text) {
    if (form == "json") return forms_of(rules::read_rule_pack_json(text));
    if (form == "yaml") return forms_of(rules::read_rule_pack_yaml(text));
    if (form == "signed-json") return forms_of(rules::read_signed_rule_pack_json(text));
    if (form == "signed-yaml") return forms_of(rules::read_signed_rule_pack_yaml(text));
    return forms_of(rules::read_rule_source_json(text));
}

int usage() {
    std::fputs("usage: vantrel-rules read json|yaml|signed-json|signed-yaml|source < input\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "read") return usage();
    const std::string_view form = argv[2];
    if (form != "json" && form != "yaml" && form != "signed-json" && form != "signed-yaml" && form != "source")
        return usage();
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    json::Value out = json::Value::object();
    try {
        Forms f = read(form, text);
        json::Value ok = json::Value::object();
        ok.add("canonical", json::Value::string(std::move(f.canonical)));
        ok.add("compact", json::Value::string(std::move(f.compact)));
        ok.add("indented", json::Value::string(std::move(f.indented)));
        ok.add("value", std::move(f.value));
        out.add("ok", std::move(ok));
    } catch (const Error& e) {
        out.add("error", json::Value::string(e.what()));
    }
    std::cout << json::compact(out) << "\n";
    return 0;
}
