#pragma once
#include "testing/outcome.h"
#include "testing/python.h"
// Shared pieces of the projection tests: a fresh logbook database made by the store's schema
// code, devices that sign events on their own chains, small SQL readers, and the system Python
// as the independent party.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/uuid.h"
#include "projection/digest.h"
#include "store/collection.h"
#include "store/event.h"
#include "store/projection_port.h"
#include "store/packed_text.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/tables.h"
#include "testing/temp_dir.h"
#include "testing/contact.h"

namespace vantrel::projection::testing {

namespace fs = std::filesystem;

inline const Uuid kCollection = Uuid::parse("11111111-2222-4333-8444-555555555555");

struct Logbook {
    vantrel::testing::TempDir folder{"vantrel-projection"};
    fs::path dir = folder.path;
    store::Connection db;

    static fs::path with_empty_database(const fs::path& dir) {
        std::ofstream(dir / store::kDatabaseFile).close();
        return dir / store::kDatabaseFile;
    }
    Logbook() : db(store::open_working_connection(with_empty_database(dir))) { store::create_schema(db); }
    fs::path file() const { return dir / store::kDatabaseFile; }

    // A column as the store reads it: a digest or an event's id as hex, a node's parents as a JSON
    // list of hex digests, its ids in their hyphenated form, a packed text unpacked.
    static std::string stored(const store::Statement& st, int i) {
        const std::string_view name = sqlite3_column_name(st.raw(), i);
        if (name == "digest" || name == "id" || name == "previous") return st.stored_digest(i);
        if (name == "device_id" || name == "entity_id" || name == "event_id") return st.stored_uuid(i);
        if (name == "parents" && sqlite3_column_type(st.raw(), i) == SQLITE_BLOB) {
            const std::string_view bytes = st.blob_view(i);
            std::string list = "[";
            for (size_t at = 0; at + 32 <= bytes.size(); at += 32)
                list += std::string(at ? "," : "") + "\"" + store::unpack_digest(bytes.substr(at, 32)) + "\"";
            return list + "]";
        }
        return st.stored_text(i);
    }
    // One column of the first row, as text ("NULL" for null, numbers in decimal).
    std::string value(const std::string& sql) {
        store::Statement st = db.prepare(sql);
        if (!st.step()) return "<no row>";
        if (st.is_null(0)) return "NULL";
        if (sqlite3_column_type(st.raw(), 0) == SQLITE_INTEGER) return std::to_string(st.integer(0));
        return stored(st, 0);
    }
    // An event row as the store keeps it: under its id's 32 bytes, its text plain.
    void put_event(const std::string& id, const std::string& json) {
        store::Statement st = db.prepare("INSERT INTO events(id,json) VALUES (?,?)");
        st.bind_digest(1, id);
        st.bind_text(2, json);
        st.step();
    }
    int64_t count(const std::string& table) { return std::stoll(value("SELECT COUNT(*) FROM " + table)); }
    // Every row, columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql) {
        store::Statement st = db.prepare(sql);
        std::vector<std::string> out;
        while (st.step()) {
            std::string line;
            for (int i = 0; i < st.column_count(); ++i) {
                if (i) line += '|';
                if (st.is_null(i)) line += "NULL";
                else if (sqlite3_column_type(st.raw(), i) == SQLITE_INTEGER) line += std::to_string(st.integer(i));
                else line += stored(st, i);
            }
            out.push_back(line);
        }
        return out;
    }
};

// A device with its own chain. Events are signed with its key, numbered on its chain and
// linked to its previous event, as a writer would make them.
struct Author {
    Uuid id;
    std::string secret;
    uint64_t sequence = 0;
    std::optional<std::string> last;

    Author(Uuid id_, std::string secret_, uint64_t sequence_ = 0, std::optional<std::string> last_ = std::nullopt)
        : id(id_), secret(std::move(secret_)), sequence(sequence_), last(std::move(last_)) {}

    store::Device device() const {
        return store::Device{id, "Device", crypto::public_key_of_secret(secret), crypto::x25519_public_key_of_secret(secret)};
    }

    // The next event of this chain, not yet signed.
    store::Event next(const Uuid& contact, store::EventType type, store::Change change,
                      std::vector<std::string> parents = {}) const {
        store::Event e;
        e.event_id = Uuid::random_v4();
        e.collection_id = kCollection;
        e.device_id = id;
        e.sequence = sequence + 1;
        e.timestamp = "2026-12-15T03:04:06Z";
        e.entity_id = contact;
        e.event_type = type;
        e.payload = std::move(change);
        e.previous_event_hash = last;
        e.parents = std::move(parents);
        return e;
    }

    // Signs and prepares an event; the chain moves on to it.
    store::PreparedEvent seal(store::Event e) {
        store::PreparedEvent p = store::prepare_event(crypto::sign_record(std::move(e), secret, crypto::tag::kEvent));
        sequence = p.event.body.sequence;
        last = digest_hex(p.digest);
        return p;
    }

    store::PreparedEvent make(const Uuid& contact, store::EventType type, store::Change change,
                              std::vector<std::string> parents = {}) {
        return seal(next(contact, type, std::move(change), std::move(parents)));
    }
};

inline Author author_a() { return Author{Uuid::parse("0a000000-0000-4000-8000-00000000000a"), std::string(64, '3')}; }
inline Author author_b() { return Author{Uuid::parse("0b000000-0000-4000-8000-00000000000b"), std::string(64, '5')}; }

inline model::Qso qso(std::string call = "DL1XYZ") { return vantrel::testing::contact({.call = std::move(call)}); }

inline std::string hex(const store::PreparedEvent& p) { return digest_hex(p.digest); }

using vantrel::testing::outcome;

using vantrel::testing::run_python;

// Python's own canonical re-serialisation of a JSON text, and the SHA-256 of the text as given,
// on two lines.
inline const char* kCanonicalScript = R"(import sys, json, hashlib
data = sys.stdin.buffer.read()
text = json.dumps(json.loads(data.decode('utf-8')), sort_keys=True, separators=(',', ':'), ensure_ascii=False)
sys.stdout.buffer.write(text.encode('utf-8') + b'\n' + hashlib.sha256(data).hexdigest().encode())
)";

}  // namespace vantrel::projection::testing
