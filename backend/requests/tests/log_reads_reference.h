#pragma once
// The log reads computed from scratch: every stored view read and parsed anew, in the order the
// views table holds them, and each reply built by the plain algorithm of one pass over them.
// The replies' members are named here by hand, as the screens read them; contacts and views are
// written from their records' declarations. Nothing here calls or follows the arms' own reply
// writers, so a member they misname shows as a difference. The tests hold the kept index's
// replies against these.
#include <string>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/log/log_payloads.h"
#include "store/store.h"

namespace vantrel::requests::reference {

json::Value rows(store::Store& store, const RowsRequest& request);
json::Value map_rows(store::Store& store, const MapRowsRequest& request);
json::Value statistics(store::Store& store, const StatisticsRequest& request);
json::Value log_stats(store::Store& store);
json::Value contest_sessions(store::Store& store);
// The contacts a claim can be made for (the claimable member of peers): none is claimed here.
json::Value claimable(store::Store& store);
json::Value contact_history(store::Store& store, const ContactHistoryRequest& request);
// The members of reference_marks that come from the log: each mark's program, code, count and
// new; new_ones; each activation entry's program, code and count; in_activation (catalogs and
// programs are not the log's, so p2p, catalog, target and programs are left out).
json::Value reference_marks(store::Store& store, const ReferenceMarksRequest& request);

}  // namespace vantrel::requests::reference
