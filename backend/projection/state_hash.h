#pragma once
// The state hash: one digest over a logbook's context and its twelve replicated tables that two
// devices compare after synchronising. The large tables `events` and `views` enter through the
// hashes of their 4096 buckets each (first three characters of the row id), kept in
// `state_buckets` and recomputed only when a writer has marked them dirty.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/collection.h"
#include "store/sqlite.h"

namespace vantrel::projection {

// The hash of one bucket of `events` or `views`: SHA-256 over id, 0, second column, 0 for every
// row whose id starts with the bucket's three characters (the view's digest for `views`, the
// empty text for `events`), as 64 lower-case hex characters; the empty text for an empty
// bucket. A bucket that is not a hexadecimal number 0..4095 fails with "invalid bucket <text>".
std::string bucket_hash(store::Connection& connection, std::string_view table, std::string_view bucket);

// The clean, non-empty buckets of a table, (bucket, hash) in bucket order.
std::vector<std::pair<std::string, std::string>> load_state_buckets(store::Connection& connection, std::string_view table);

// Recomputes every dirty bucket and returns the state hash, in a write transaction of its own
// (BEGIN IMMEDIATE ... COMMIT): no writer can change a hashed table in between. On failure the
// transaction is rolled back and the buckets recomputed here stay dirty.
std::string refresh_state_hash(store::Connection& connection, const store::Context& context);

// Deletes every bucket row and marks all 8192 buckets of `events` and `views` dirty, inside the
// caller's transaction.
void reset_state_buckets(store::Connection& connection);

}  // namespace vantrel::projection
