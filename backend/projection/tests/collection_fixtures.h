#pragma once
// A collection around the projection tests' logbook: the administrator's key, grants and
// revocations signed with it, and ingestion run as the store's writers run it.
#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "projection/ingest.h"
#include "projection/tests/projection_support.h"
#include "store/collection.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::projection::testing {

inline const std::string kAuthoritySecret(64, '1');

inline store::Context collection_context() { return store::Context{kCollection, crypto::public_key_of_secret(kAuthoritySecret)}; }

inline void grant(Logbook& book, const Author& author) {
    const store::SignedGrant g =
        crypto::sign_record(store::Grant{kCollection, author.device()}, kAuthoritySecret, crypto::tag::kGrant);
    store::put_grant(book.db, author.id.str(), g);
}

inline void revoke(Logbook& book, const Author& author, uint64_t through_sequence = 0,
                   std::optional<std::string> through_hash = std::nullopt) {
    const store::SignedRevocation r =
        crypto::sign_record(store::Revocation{kCollection, author.id, through_sequence, std::move(through_hash)},
                            kAuthoritySecret, crypto::tag::kRevocation);
    store::put_revocation(book.db, author.id.str(), r);
}

// A logbook of the collection with the context stored and the given devices granted.
inline void join(Logbook& book, std::initializer_list<const Author*> authors) {
    store::put_context(book.db, collection_context());
    for (const Author* a : authors) grant(book, *a);
}

using ProgressCalls = std::vector<std::tuple<int, uint64_t, uint64_t>>;

inline store::Progress recorder(ProgressCalls& calls) {
    return [&calls](uint8_t stage, uint64_t done, uint64_t total) { calls.emplace_back(stage, done, total); };
}

// Ingests in a write transaction that commits only when the call succeeds.
inline store::IngestOutcome ingest(Logbook& book, std::vector<store::PreparedEvent> batch, bool trusted = false,
                                   bool force_rebuild = false, const store::Progress& progress = {}) {
    return store::in_transaction(book.db, store::Transaction::Begin::Immediate, [&](store::Connection& c) {
        return ingest_events(c, collection_context(), std::move(batch), trusted, force_rebuild, progress);
    });
}

inline std::vector<store::SignedEvent> envelopes(const std::vector<store::PreparedEvent>& batch) {
    std::vector<store::SignedEvent> out;
    for (const store::PreparedEvent& p : batch) out.push_back(p.event);
    return out;
}

// A varied log: contacts made by two devices, corrected, moved to the trash and edited
// concurrently, in a shuffled batch.
inline std::vector<store::PreparedEvent> varied_log(Author& a, Author& b, size_t total) {
    std::vector<store::PreparedEvent> log;
    std::vector<std::pair<Uuid, std::string>> heads;  // contact and its head
    std::mt19937 random(7);
    for (size_t round = 0; log.size() < total; ++round) {
        const size_t step = round % 10;
        if (step < 4 || heads.empty()) {
            Author& who = step % 2 ? b : a;
            const Uuid id = Uuid::random_v4();
            log.push_back(who.make(id, store::EventType::QsoCreated, store::Change::put(qso("DL" + std::to_string(log.size())))));
            heads.emplace_back(id, hex(log.back()));
        } else if (step < 7) {
            auto& [id, head] = heads[random() % heads.size()];
            log.push_back(
                b.make(id, store::EventType::QsoUpdated, store::Change::put(qso("SP" + std::to_string(log.size()))), {head}));
            head = hex(log.back());
        } else if (step == 7) {
            // Two devices change the same head: a conflict.
            auto& [id, head] = heads[random() % heads.size()];
            const std::string parent = head;
            log.push_back(a.make(id, store::EventType::QsoUpdated, store::Change::put(qso("OK1AA")), {parent}));
            log.push_back(b.make(id, store::EventType::QsoUpdated, store::Change::put(qso("OK2BB")), {parent}));
            const std::string h1 = hex(log[log.size() - 2]), h2 = hex(log.back());
            if (round % 20 == 7) {
                std::vector<std::string> both{std::min(h1, h2), std::max(h1, h2)};
                log.push_back(a.make(id, store::EventType::ConflictResolved, store::Change::put(qso("OK3CC")), both));
                head = hex(log.back());
            } else {
                head = h1;  // left in conflict; later changes follow one of its heads
            }
        } else {
            const size_t pick = random() % heads.size();
            auto [id, head] = heads[pick];
            log.push_back(a.make(id, store::EventType::QsoDeleted, store::Change::deletion(), {head}));
            heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
    log.resize(total);
    std::shuffle(log.begin(), log.end(), random);
    return log;
}

}  // namespace vantrel::projection::testing
