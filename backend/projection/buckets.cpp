/*
 * Clears the stored hash of one state bucket, creating its row if absent; marking a bucket that is
 * already dirty changes nothing.
 */
#include "projection/buckets.h"

namespace vantrel::projection {

void mark_bucket_dirty(store::Connection& connection, std::string_view table, std::string_view row_id) {
    store::Statement st = connection.prepare(
        "INSERT INTO state_buckets(tbl,bucket,hash) VALUES (?,?,NULL)\n"
        "ON CONFLICT(tbl,bucket) DO UPDATE SET hash=NULL");
    st.bind_text(1, table);
    st.bind_text(2, bucket_of(row_id));
    st.step();
}

}  // namespace vantrel::projection
