// Fuzz target for the YAML reading of rule packages, signed packs and reference catalogs:
// whatever reads must write a canonical (for a catalog, the stored) text that reads back, as
// JSON, to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "base/error.h"
#include "rules/rule_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const rules::RulePack pack = rules::read_rule_pack_yaml(text);
        const std::string canonical = rules::to_canonical_json(pack);
        if (!(rules::read_rule_pack_json(canonical) == pack)) std::abort();
        if (rules::to_canonical_json(rules::read_rule_pack_json(rules::write_rule_pack_pretty(pack))) != canonical) std::abort();
    } catch (const Error&) {
    }
    try {
        const rules::SignedRulePack pack = rules::read_signed_rule_pack_yaml(text);
        const std::string canonical = rules::write_signed_rule_pack_canonical(pack);
        if (!(rules::read_signed_rule_pack_json(canonical) == pack)) std::abort();
    } catch (const Error&) {
    }
    try {
        const catalog::Catalog read = catalog::read_catalog_yaml(text);
        if (!(catalog::read_catalog_json(catalog::serialize_catalog(read)) == read)) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
