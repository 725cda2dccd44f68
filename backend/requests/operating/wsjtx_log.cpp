#include "requests/operating/wsjtx_log.h"

#include "adif/duplicate.h"
#include "claim/callsign.h"
#include "projection/local_changes.h"
#include "requests/common/projection.h"
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "requests/common/import_reasons.h"

namespace vantrel::requests {

using log_index::follow_log_changes;
using log_index::LogIndex;
using log_index::with_log_index;
namespace {

class IndexedLog : public wsjtx::WsjtxLog {
public:
    explicit IndexedLog(logbooks::DesktopState& state) : state_(state) {}

    bool holds(store::Store& store, const model::Qso& qso) override {
        const std::string key = adif::duplicate_key(qso);
        return with_log_index(state_, store, [&](const LogIndex& index, store::Connection& connection) {
            for (const auto& [id, contact] : index.station(connection, claim::main_callsign(qso.call)).contacts)
                if (adif::duplicate_key(contact) == key) return true;
            return false;
        });
    }

    void append(store::Store& store, const Uuid& id, model::Qso qso) override {
        projection::apply_qso_change(store, id, store::Change::put(std::move(qso)), {}, projection_port());
    }

    // As after a typed contact: the reads the change notice brings find the index current. The
    // writer's store is closed by now, so the index catches up on the connection it handed back.
    void appended() override { follow_log_changes(state_); }

    // The reasons an import gives for a skipped record, in the same words: a reason and the
    // causes under it (joined by ": ") each as the import words them.
    std::string reason_text(std::string_view reason) override {
        std::string out;
        for (size_t at = 0;;) {
            const size_t next = reason.find(": ", at);
            if (!out.empty()) out += ": ";
            out += import_reason_text(reason.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
            if (next == std::string_view::npos) break;
            at = next + 2;
        }
        return out;
    }

private:
    logbooks::DesktopState& state_;
};

}  // namespace

std::shared_ptr<wsjtx::WsjtxLog> wsjtx_log(logbooks::DesktopState& state) { return std::make_shared<IndexedLog>(state); }

}  // namespace vantrel::requests
