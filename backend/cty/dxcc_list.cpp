/*
 * Turns the JSON entity list into a map from code text to name and answers lookups from it. A call
 * to dxcc_entity_name goes through dxcc_entity_names, whose first use parses the embedded text and
 * keeps the result. Codes stay text throughout, so "0269" does not match a key "269".
 */
#include "cty/dxcc_list.h"

#include <mutex>

#include "cty/embedded.h"
#include "json/decode.h"
#include "base/error.h"

namespace vantrel::cty {
namespace {

const json::Record<DxccEntity>& entity_record() {
    static const json::Record<DxccEntity> record{
        "Entity",
        {json::field("code", &DxccEntity::code, json::rule::text()), json::field("name", &DxccEntity::name, json::rule::text())},
        /*skip_unknown=*/true};
    return record;
}

}  // namespace

std::vector<DxccEntity> read_dxcc_entities(std::string_view text) {
    return json::parse_record_text(text, [](const json::Decoder& d, const json::Value& v) {
        std::vector<DxccEntity> rows;
        for (const json::Value& item : d.sequence(v)) rows.push_back(json::read_record(d, item, entity_record()));
        return rows;
    });
}

DxccList parse_dxcc_list(std::string_view text) {
    std::vector<DxccEntity> rows;
    try {
        rows = read_dxcc_entities(text);
    } catch (const Error&) {
        return {};
    }
    DxccList list;
    for (DxccEntity& row : rows) {
        if (row.code == "0") continue;
        list.insert_or_assign(std::move(row.code), std::move(row.name));
    }
    return list;
}

const DxccList& dxcc_entity_names() {
    static std::once_flag once;
    static const DxccList* list = nullptr;
    // Concurrent first callers wait here until the list is complete. It is never deleted, so the
    // views that dxcc_entity_name returns into it stay valid until the program ends.
    std::call_once(once, [] { list = new DxccList(parse_dxcc_list(embedded_dxcc_list())); });
    return *list;
}

std::optional<std::string_view> dxcc_entity_name(std::string_view code) {
    const DxccList& list = dxcc_entity_names();
    const auto it = list.find(code);
    if (it == list.end()) return std::nullopt;
    return it->second;
}

}  // namespace vantrel::cty
