// vantrel-rules: rule packages from standard input, for tests and by hand.
//
//   vantrel-rules read json|yaml|signed-json|signed-yaml|source
//   vantrel-rules validate     (a package in YAML or JSON) → {"ok":null} or {"error":"…"}
//   vantrel-rules verify       (a signed pack in JSON)     → {"ok":null} or {"error":"…"}
//   vantrel-rules load         (a rule source in JSON)     → {"ok":{"pack":…,"rule_digest":…,"trust":…}}
//   vantrel-rules decode-source (a rule source as a request carries it) → {"ok":<the source's value>}
//   vantrel-rules sign --secret-file F (a package in YAML or JSON) → {"ok":<the signed envelope>}
//   vantrel-rules evaluate --data DIR (a rule source in JSON) → {"ok":<the evaluation>} over the
//       active logbook's contact views, read only; no outside confirmations
//
// Prints one line: {"ok":{"canonical":…,"compact":…,"indented":…,"value":…}} with the three
// texts as JSON strings and the value form as a value, or {"error":"…"}.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <fstream>
#include <sstream>

#include "requests/files/rule_payloads.h"
#include "base/error.h"
#include "json/reader.h"
#include "logbooks/data_folder.h"
#include "rules/evaluation.h"
#include "store/sqlite.h"
#include "store/tables.h"
#include "json/writer.h"
#include "rules/rule_pack.h"
#include "rules/load.h"
#include "rules/rule_source.h"
#include "rules/validate.h"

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
    return {rules::write_rule_source_canonical(s), rules::write_rule_source_compact(s), rules::write_rule_source_pretty(s),
            rules::rule_source_to_value(s)};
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

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

json::Value evaluate_active_logbook(const std::string& data, const std::string& text) {
    const rules::LoadedRulePack loaded = rules::load_rule_source(rules::read_rule_source_json(text));
    const std::filesystem::path folder = logbooks::logbook_folder(data, logbooks::read_active_marker(data));
    store::Connection connection =
        store::Connection::open(folder / std::string(logbooks::kStoreFile), store::Connection::Mode::ReadOnly);
    const std::vector<store::QsoView> views = store::load_views(connection);
    return rules::evaluation_to_value(rules::evaluate_local_template(loaded.pack, views, {}));
}

// The content commands: one line with {"ok":…} or {"error":"…"}. `option` is the value of the
// command's one option (the secret file of sign, the data folder of evaluate).
int run_content_command(std::string_view command, const std::string& option = {}) {
    const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    json::Value out = json::Value::object();
    try {
        if (command == "validate") {
            rules::validate_rule_pack(rules::read_rule_pack_yaml(text));
            out.add("ok", json::Value::null());
        } else if (command == "decode-source") {
            out.add("ok", rules::rule_source_to_value(requests::decode_rule_source(json::parse_value(text))));
        } else if (command == "sign") {
            const rules::RulePack pack = rules::read_rule_pack_yaml(text);
            rules::validate_rule_pack(pack);
            out.add("ok", rules::signed_rule_pack_to_value(rules::sign_rule_pack(pack, trimmed(read_file(option)))));
        } else if (command == "evaluate") {
            out.add("ok", evaluate_active_logbook(option, text));
        } else if (command == "verify") {
            rules::verify_signed_rule_pack(rules::read_signed_rule_pack_json(text));
            out.add("ok", json::Value::null());
        } else {
            const rules::LoadedRulePack loaded = rules::load_rule_source(rules::read_rule_source_json(text));
            json::Value ok = json::Value::object();
            ok.add("pack", rules::rule_pack_to_value(loaded.pack));
            ok.add("rule_digest", json::Value::string(rules::rule_pack_digest(loaded.pack)));
            ok.add("trust", json::Value::string(loaded.trust));
            out.add("ok", std::move(ok));
        }
    } catch (const Error& e) {
        out.add("error", json::Value::string(e.what()));
    }
    std::cout << json::compact(out) << "\n";
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "decode-source") return run_content_command(argv[1]);
    if (argc == 4 && std::string_view(argv[1]) == "sign" && std::string_view(argv[2]) == "--secret-file")
        return run_content_command(argv[1], argv[3]);
    if (argc == 4 && std::string_view(argv[1]) == "evaluate" && std::string_view(argv[2]) == "--data")
        return run_content_command(argv[1], argv[3]);
    if (argc == 2 &&
        (std::string_view(argv[1]) == "validate" || std::string_view(argv[1]) == "verify" || std::string_view(argv[1]) == "load"))
        return run_content_command(argv[1]);
    if (argc != 3 || std::string_view(argv[1]) != "read") return usage();
    const std::string_view form = argv[2];
    if (form != "json" && form != "yaml" && form != "signed-json" && form != "signed-yaml" && form != "source") return usage();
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
