#include "projection/view_read.h"

#include <optional>
#include <string>
#include <utility>

#include "json/error.h"
#include "store/meta.h"

namespace vantrel::projection {

namespace {

// Stubs of erased events have no stored text and are left out by the join.
template <class Read>
auto read_history(store::Connection& connection, const Uuid& contact, Read&& read) {
    store::Statement st =
        connection.prepare("SELECT e.json FROM nodes n JOIN events e ON e.id = n.digest WHERE n.entity_id=? AND n.stub=0");
    st.bind_text(1, contact.str());
    std::vector<decltype(read(std::string()))> out;
    while (st.step()) out.push_back(read(st.text(0)));
    return out;
}

}  // namespace

store::QsoView get_view(store::Store& store, const Uuid& id) {
    std::optional<store::QsoView> view = store::get_view_row(store.connection(), id);
    if (!view) throw Error(std::string(kQsoNotFoundMessage));
    return std::move(*view);
}

std::vector<store::Event> load_qso_history(store::Connection& connection, const Uuid& contact) {
    return read_history(connection, contact, [](const std::string& text) { return store::read_signed_event_json(text).body; });
}

std::vector<store::SignedEvent> load_signed_qso_history(store::Connection& connection, const Uuid& contact) {
    return read_history(connection, contact, [](const std::string& text) { return store::read_signed_event_json(text); });
}

}  // namespace vantrel::projection
