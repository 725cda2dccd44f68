#include "requests/files/file_arms.h"

#include "export/package.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reasons.h"
#include "logbooks/store_access.h"

namespace vantrel::requests {
namespace {

constexpr std::string_view kNoPreview = "prepare an export preview first";
constexpr std::string_view kInvalidRules = "invalid Corbisk YAML: ";

// The export's own English-only refusals, said in Polish for the Polish interface.
std::string in_interface_language(const std::string& text) {
    if (english()) return text;
    if (text == kNoPreview) return "najpierw przygotuj podgląd paczki eksportu";
    if (text.starts_with(kInvalidRules))
        return "nieprawidłowy plik YAML z regułami eksportu: " +
               json::yaml_reason_text(std::string_view(text).substr(kInvalidRules.size()));
    return text;
}

// The whole chain reaches the operator: the file system's reason and the YAML reader's
// position are the useful part of these failures.
template <class Body>
json::Value with_whole_chain(Body body) {
    try {
        return body();
    } catch (const Error& e) {
        throw Error(in_interface_language(e.chain()));
    }
}

}  // namespace

json::Value prepare_export_arm(logbooks::DesktopState& state, const PrepareExportRequest& request) {
    return with_whole_chain([&] {
        store::Store store = logbooks::open_logbook_store(state);
        return exporting::to_value(exporting::prepare_export(store, request.source, request.recipe, request.selection));
    });
}

json::Value publish_export_arm(logbooks::DesktopState& state, const PublishExportRequest& request) {
    return with_whole_chain([&] {
        store::Store store = logbooks::open_logbook_store(state);
        return exporting::to_value(exporting::publish_export(store, request.preview, request.directory));
    });
}

}  // namespace vantrel::requests
