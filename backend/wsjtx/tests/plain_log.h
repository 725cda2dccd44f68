#pragma once
// The tests' road of a WSJT-X contact into the log: the duplicate check over the stored views,
// the write straight through the projection. The program's own goes through the log index
// (requests/operating/wsjtx_log.cpp), which the runner tests drive.
#include "adif/duplicate.h"
#include "projection/local_changes.h"
#include "store/tables.h"
#include "wsjtx/logging.h"

namespace vantrel::wsjtx::testing {

class PlainLog : public WsjtxLog {
public:
    explicit PlainLog(store::ProjectionPort& projection) : projection_(projection) {}
    bool holds(store::Store& store, const model::Qso& qso) override {
        const std::string key = adif::duplicate_key(qso);
        for (const store::QsoView& v : store::load_views(store.connection()))
            if (!v.deleted && !v.conflict && !v.variants.empty() && v.variants[0].change.carries_qso() &&
                adif::duplicate_key(v.variants[0].change.qso) == key)
                return true;
        return false;
    }
    void append(store::Store& store, const Uuid& id, model::Qso qso) override {
        projection::apply_qso_change(store, id, store::Change::put(std::move(qso)), {}, projection_);
        ++appended;
    }
    int appended = 0;

private:
    store::ProjectionPort& projection_;
};

}  // namespace vantrel::wsjtx::testing
