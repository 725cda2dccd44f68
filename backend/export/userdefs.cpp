/*
 * Reads the declarations afresh on each call, as one JSON text that is then parsed; a missing
 * entry gives an empty list.
 */
#include "export/userdefs.h"

#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::exporting {

std::vector<adif::UserDefinedField> stored_userdefs(store::Connection& connection) {
    const std::optional<std::string> text = store::get_json_text(connection, store::Table::meta, store::meta_keys::adif_userdefs);
    return text ? adif::parse_userdefs(*text) : std::vector<adif::UserDefinedField>{};
}

}  // namespace vantrel::exporting
