// The logbook's catalog library in `meta`: the list of summaries under
// "local_reference_catalogs_v2" and one row per catalog under "local_reference_catalog_v2:" and
// its program code. Writers begin IMMEDIATE: under WAL a deferred read that later writes fails at
// once when another writer came in between.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "catalog/catalog.h"
#include "base/error.h"
#include "base/language.h"
#include "store/device_keys.h"
#include "store/meta.h"

namespace vantrel::catalog {
namespace {

using store::Transaction;

// Keeps installed catalogs as a list of summaries plus one stored text per program, and installs,
// removes and loads them. The list is the index: a catalog is looked up by program in the
// summaries, and the key of its row is built from the spelling stored there, so row and summary
// must change in the same transaction. Writers migrate the former layout before they read the
// list, and readers do so when that layout is still present. Shared loads also pass through a
// small process-wide cache guarded by a mutex.
std::vector<Summary> load_list(store::Connection& c) {
    if (auto list = store::get_json(c, store::Table::meta, store::meta_keys::reference_catalogs, read_summaries))
        return std::move(*list);
    return {};
}

void put_list(store::Connection& c, const std::vector<Summary>& list) {
    store::put_meta(c, store::meta_keys::reference_catalogs, std::string_view(write_summaries(list)));
}

bool has_former_layout(store::Connection& c) {
    return store::get_json_text(c, store::Table::meta, store::meta_keys::reference_catalogs_v1).has_value();
}

std::vector<Summary>::iterator find_catalog_by_program(std::vector<Summary>& list, std::string_view program) {
    return std::find_if(list.begin(), list.end(), [&](const Summary& s) { return same_program(s.program, program); });
}

// The rows of summaries about to leave the list, when a replacement is stored under another key
// (programs that differ only in letter case), so no row outlives its summary.
void drop_rows_of(store::Connection& c, const std::vector<Summary>& list, std::string_view program, std::string_view kept_key) {
    // Works from the keys in the list, so it must run before the summaries of the program are
    // dropped.
    for (const Summary& s : list)
        if (same_program(s.program, program) && catalog_key(s.program) != kept_key) store::delete_meta(c, catalog_key(s.program));
}

}  // namespace

std::string catalog_key(std::string_view program) {
    return std::string(store::meta_keys::reference_catalog_prefix) + std::string(program);
}

bool same_program(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

void drop_program_catalogs(std::vector<Summary>& summaries, std::string_view program) {
    std::erase_if(summaries, [&](const Summary& s) { return same_program(s.program, program); });
}

Summary summarize_catalog(const Catalog& c) {
    Summary s;
    s.digest = catalog_digest(c);
    s.id = c.id;
    s.name = c.name;
    s.program = c.program;
    s.version = c.version;
    s.source = c.source;
    s.entries = c.entries.size();
    // The sample is the code of the first entry still in use; a catalog with only retired entries
    // falls back to its first one.
    const Entry* sample = nullptr;
    for (const Entry& e : c.entries) {
        if (e.retired) ++s.retired;
        // Counts the bytes of the code as written, untrimmed, and includes retired entries.
        s.longest = std::max<uint64_t>(s.longest, e.code.size());
        if (!sample && !e.retired) sample = &e;
    }
    if (!sample && !c.entries.empty()) sample = &c.entries.front();
    if (sample) s.sample = sample->code;
    return s;
}

Catalog parse_catalog_file(std::string_view text) {
    // Checked before reading, so an oversized text never reaches the YAML reader.
    if (text.empty() || text.size() > kMaxFileBytes)
        throw Error(bilingual("plik katalogu musi mieć od 1 B do 16 MiB", "a directory file must be from 1 B to 16 MiB"));
    Catalog catalog;
    try {
        catalog = read_catalog_yaml(text);
    } catch (const Error& e) {
        throw Error(bilingual("nieprawidłowy plik katalogu YAML/JSON", "invalid YAML/JSON directory file"), e);
    }
    // Outside the try block, so a broken rule keeps its own message instead of being wrapped as an
    // unreadable file.
    validate_catalog(catalog);
    return catalog;
}

void migrate_catalogs_v1(store::Connection& c) {
    const std::optional<std::string> former =
        store::get_json_text(c, store::Table::meta, store::meta_keys::reference_catalogs_v1);
    // Makes the call cheap to repeat: once the former row is gone, nothing is read or written.
    if (!former) return;
    const std::vector<Legacy> legacy = read_legacy_list(*former);
    std::vector<Summary> list = load_list(c);
    for (const Legacy& item : legacy) {
        const Catalog& catalog = item.catalog;
        Summary summary = summarize_catalog(catalog);
        const std::string key = catalog_key(catalog.program);
        store::put_meta(c, key, std::string_view(serialize_catalog(catalog)));
        // If the list has "Sota" and the former layout "SOTA", the row under "Sota" goes here and
        // its summary on the next line. The key just written is spared.
        drop_rows_of(c, list, catalog.program, key);
        drop_program_catalogs(list, catalog.program);
        list.push_back(std::move(summary));
    }
    put_list(c, list);
    // Belongs to the same transaction as the rows and the list, so the former layout disappears
    // only together with the new one being stored.
    store::delete_meta(c, store::meta_keys::reference_catalogs_v1);
}

Catalog install_catalog(store::Store& store, std::string_view text) {
    store::Connection& c = store.connection();
    store::require_context(c);
    // Reading, hashing and serialising come before the transaction, so the write lock is not held
    // during the slow part and a bad file fails without touching the store.
    Catalog catalog = parse_catalog_file(text);
    Summary summary = summarize_catalog(catalog);
    const std::string stored = serialize_catalog(catalog);
    const std::string key = catalog_key(catalog.program);

    Transaction tx(c, Transaction::Begin::Immediate);
    migrate_catalogs_v1(c);
    std::vector<Summary> list = load_list(c);
    auto found = find_catalog_by_program(list, catalog.program);
    if (found != list.end()) {
        // A program spelled in another letter case has another key, so its old row would be left
        // behind without a summary.
        if (catalog_key(found->program) != key) store::delete_meta(c, catalog_key(found->program));
        *found = std::move(summary);
    } else {
        // Only a new program counts against the limit; replacing a catalog still works with 16
        // installed. The throw leaves before the commit.
        if (list.size() >= kMaxCatalogs)
            throw Error(bilingual("limit 16 katalogów został osiągnięty", "the limit of 16 directories has been reached"));
        list.push_back(std::move(summary));
    }
    store::put_meta(c, key, std::string_view(stored));
    put_list(c, list);
    tx.commit();
    return catalog;
}

void remove_catalog(store::Store& store, std::string_view program) {
    store::Connection& c = store.connection();
    store::require_context(c);
    Transaction tx(c, Transaction::Begin::Immediate);
    migrate_catalogs_v1(c);
    std::vector<Summary> list = load_list(c);
    auto found = find_catalog_by_program(list, program);
    // Polish only, whatever the interface language.
    if (found == list.end()) throw Error("nie ma katalogu dla tego programu");
    // Built before the erase, which invalidates `found`, and from the stored spelling, which may
    // differ in case from `program`.
    const std::string key = catalog_key(found->program);
    list.erase(found);
    put_list(c, list);
    store::delete_meta(c, key);
    tx.commit();
}

std::vector<Summary> read_catalog_store(store::Store& store) {
    store::Connection& c = store.connection();
    store::require_context(c);
    // Takes the write lock only when there is something to migrate. The migration looks for the
    // former row again inside the transaction, as another writer may have moved it in the
    // meantime.
    if (has_former_layout(c)) {
        Transaction tx(c, Transaction::Begin::Immediate);
        migrate_catalogs_v1(c);
        tx.commit();
    }
    return load_list(c);
}

namespace {

// The stored text of the catalog whose summary names `program`, under its key; none without one.
// Found as install and remove find it: a program whose reference program is "sota" gets the
// catalog installed as "SOTA".
std::optional<std::pair<std::string, std::string>> stored_catalog_text(store::Store& store, std::string_view program) {
    std::vector<Summary> list = read_catalog_store(store);
    auto found = find_catalog_by_program(list, program);
    if (found == list.end()) return std::nullopt;
    std::string key = catalog_key(found->program);
    auto text = store::get_json_text(store.connection(), store::Table::meta, key);
    // A summary whose row is absent counts as no catalog, not as an error.
    if (!text) return std::nullopt;
    return std::make_pair(std::move(key), std::move(*text));
}

// Catalogs read from their stored texts, by key. What a text reads as depends on the text alone,
// so a row is used again only while its text is byte for byte the same.
struct ReadCatalog {
    std::string text;
    std::shared_ptr<const Catalog> catalog;
};
constexpr size_t kRememberedCatalogs = 4;
std::mutex catalogs_mutex;
std::map<std::string, ReadCatalog> remembered_catalogs;

}  // namespace

std::optional<Catalog> load_reference_catalog(store::Store& store, std::string_view program) {
    auto stored = stored_catalog_text(store, program);
    if (!stored) return std::nullopt;
    return read_catalog_json(stored->second);
}

std::shared_ptr<const Catalog> load_shared_reference_catalog(store::Store& store, std::string_view program) {
    auto stored = stored_catalog_text(store, program);
    if (!stored) return nullptr;
    auto& [key, text] = *stored;
    {
        std::lock_guard lock(catalogs_mutex);
        auto found = remembered_catalogs.find(key);
        // The key holds only the program, so two stores can share it; comparing the whole text
        // keeps one from getting the other's catalog.
        if (found != remembered_catalogs.end() && found->second.text == text) return found->second.catalog;
    }
    // Read without the lock, so a large catalog does not hold up other threads. Two threads may
    // both read the same text; the later one replaces the entry, and both results stay valid.
    auto catalog = std::make_shared<const Catalog>(read_catalog_json(text));
    std::lock_guard lock(catalogs_mutex);
    // A new key arriving when four are remembered empties the map, leaving only the newcomer.
    // Replacing a known key does not grow it, so nothing is cleared. Catalogs already handed out
    // live on through their shared pointers.
    if (remembered_catalogs.size() >= kRememberedCatalogs && !remembered_catalogs.count(key)) remembered_catalogs.clear();
    remembered_catalogs[key] = ReadCatalog{std::move(text), catalog};
    return catalog;
}

}  // namespace vantrel::catalog
