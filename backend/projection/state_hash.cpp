/*
 * Digests a logbook's context and replicated tables into one value, rehashing just the dirty parts
 * of the two bucketed tables. A NULL hash in `state_buckets` marks a bucket dirty:
 * reset_state_buckets writes such rows, and refresh_state_hash replaces them with the result of
 * bucket_hash before reading them back through load_state_buckets. The final digest depends on the
 * feeding order, which is context, tables with their JSON, tables by id, then bucket hashes.
 * Changing that order, a table name or a separator changes the digest for the same data.
 */
#include "projection/state_hash.h"

#include <cstdint>
#include <optional>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/sha256_stream.h"
#include "base/error.h"
#include "json/writer.h"
#include "projection/buckets.h"
#include "projection/rows.h"

namespace vantrel::projection {

namespace {

using crypto::Sha256Stream;

// One NUL byte, the separator between the hashed fields and rows.
void feed_zero(Sha256Stream& hash) { hash.update(std::string_view("\0", 1)); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An unsigned 12-bit hexadecimal number: optional "+", digits of either case, leading zeros.
std::optional<unsigned> parse_bucket(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const int v = hex_value(c);
        if (v < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(v);
        // Tested at each digit, so the value is below 4096 before it is multiplied again and a
        // long text cannot overflow it: "0abc" gives 2748, while "1000" is refused at its fourth
        // digit.
        if (value >= kBucketCount) return std::nullopt;
    }
    return value;
}

std::string three_hex(unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return std::string{kDigits[(value >> 8) & 15], kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

// The first bytes of every digest kept as 32 bytes whose hex text starts with the bucket's three
// digits; the bucket after the last is past every such digest.
std::string bucket_bytes(unsigned value) {
    // An upper bound of 32 bytes would shut out a digest made of ff bytes alone, since the query
    // compares with `<`; the extra byte sorts after it.
    if (value >= kBucketCount) return std::string(33, '\xff');
    // Bucket abc becomes the bytes ab c0. A blob sorts before a longer one that it begins, so this
    // two-byte bound still lets in a digest of abc followed by zeros.
    return std::string{static_cast<char>(value >> 4), static_cast<char>((value & 15) << 4)};
}

// Bucketed tables are named only from this list, never from a stored text.
struct BucketTable {
    std::string_view name;
    std::string_view query;
    bool binary_ids;  // the ids are digests kept as their 32 bytes
};
constexpr BucketTable kBucketTables[] = {
    {kEventsTable, "SELECT id, '' FROM events WHERE id >= ? AND id < ? ORDER BY id", true},
    {kViewsTable, "SELECT id, digest FROM views WHERE id >= ? AND id < ? ORDER BY id", false},
};

// Tables hashed with their JSON, then tables hashed by id alone.
constexpr std::string_view kTablesWithJson[] = {"grants", "revocations"};
constexpr std::string_view kTablesById[] = {"packs", "links", "presets", "settings", "routes", "claims", "peer_claims", "proofs"};

void feed_rows(Sha256Stream& hash, store::Connection& connection, std::string_view table, bool with_json) {
    hash.update(table);
    // A table name cannot be a bound parameter, so it is joined into the text; the callers pass
    // names from the constant lists above.
    const std::string sql = with_json ? "SELECT id, json FROM " + std::string(table) + " ORDER BY id"
                                      : "SELECT id FROM " + std::string(table) + " ORDER BY id";
    store::Statement st = connection.prepare(sql);
    while (st.step()) {
        hash.update(column_bytes(st, 0));
        feed_zero(hash);
        if (with_json) {
            hash.update(column_bytes(st, 1));
            feed_zero(hash);
        }
    }
}

}  // namespace

std::string bucket_hash(store::Connection& connection, std::string_view table, std::string_view bucket) {
    const std::optional<unsigned> value = parse_bucket(bucket);
    if (!value) throw Error("invalid bucket " + std::string(bucket));
    // The upper bound is exclusive: bucket abc ends at abd. After fff no three-digit text is left,
    // and "g" sorts behind any id that starts with a hex digit.
    const std::string upper = *value == kBucketCount - 1 ? std::string("g") : three_hex(*value + 1);

    const BucketTable* target = nullptr;
    for (const BucketTable& t : kBucketTables)
        if (t.name == table) target = &t;
    if (!target) throw Error("no such table: " + std::string(table));

    store::Statement st = connection.prepare(target->query);
    if (target->binary_ids) {
        st.bind_blob(1, bucket_bytes(*value));
        st.bind_blob(2, bucket_bytes(*value + 1));
    } else {
        st.bind_text(1, bucket);
        st.bind_text(2, upper);
    }
    Sha256Stream hash;
    bool any = false;
    while (st.step()) {
        any = true;
        // An event's id is hashed as its hex text too.
        if (target->binary_ids) hash.update(st.stored_digest(0));
        else hash.update(column_bytes(st, 0));
        feed_zero(hash);
        // A view's digest is hashed as its hex text, however the row keeps it.
        hash.update(st.stored_digest(1));
        feed_zero(hash);
    }
    // An empty bucket gives the empty text instead of the digest of no input, which also keeps it
    // apart from NULL, the mark of a dirty bucket.
    return any ? hash.finish_hex() : std::string();
}

std::vector<std::pair<std::string, std::string>> load_state_buckets(store::Connection& connection, std::string_view table) {
    // For a NULL hash the comparison yields NULL, so this one condition leaves out dirty buckets
    // as well as empty ones.
    store::Statement st = connection.prepare("SELECT bucket, hash FROM state_buckets WHERE tbl=? AND hash != '' ORDER BY bucket");
    st.bind_text(1, table);
    std::vector<std::pair<std::string, std::string>> out;
    while (st.step()) out.emplace_back(st.text(0), st.text(1));
    return out;
}

std::string refresh_state_hash(store::Connection& connection, const store::Context& context) {
    // The write lock is taken before the first read, so the dirty list, the bucket hashes and the
    // plain tables all come from one state.
    store::Transaction tx(connection, store::Transaction::Begin::Immediate);

    std::vector<std::pair<std::string, std::string>> dirty;
    {
        // The list is read to its end first, so this SELECT is closed before the loop below
        // updates rows of the same table.
        store::Statement st = connection.prepare("SELECT tbl, bucket FROM state_buckets WHERE hash IS NULL");
        while (st.step()) dirty.emplace_back(st.text(0), st.text(1));
    }
    for (const auto& [table, bucket] : dirty) {
        const std::string hash = bucket_hash(connection, table, bucket);
        store::Statement st = connection.prepare("UPDATE state_buckets SET hash=? WHERE tbl=? AND bucket=?");
        st.bind_text(1, hash);
        st.bind_text(2, table);
        st.bind_text(3, bucket);
        st.step();
    }

    Sha256Stream hash;
    hash.update(json::canonical(store::to_value(context)));
    for (std::string_view table : kTablesWithJson) feed_rows(hash, connection, table, true);
    for (std::string_view table : kTablesById) feed_rows(hash, connection, table, false);
    for (const BucketTable& table : kBucketTables) {
        hash.update(table.name);
        for (const auto& [bucket, bucket_digest] : load_state_buckets(connection, table.name)) {
            hash.update(bucket);
            feed_zero(hash);
            hash.update(bucket_digest);
            feed_zero(hash);
        }
    }
    std::string result = hash.finish_hex();
    tx.commit();
    return result;
}

void reset_state_buckets(store::Connection& connection) {
    connection.prepare("DELETE FROM state_buckets").step();
    store::Statement st = connection.prepare("INSERT INTO state_buckets(tbl,bucket,hash) VALUES (?,?,NULL)");
    for (const BucketTable& table : kBucketTables) {
        // Each bucket gets a row, even one without ids; the next refresh turns those from NULL
        // into the empty text.
        for (unsigned b = 0; b < kBucketCount; ++b) {
            st.reset();
            st.bind_text(1, table.name);
            st.bind_text(2, three_hex(b));
            st.step();
        }
    }
}

}  // namespace vantrel::projection
