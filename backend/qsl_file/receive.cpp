/*
 * Reads a received confirmation file, proposes log contacts for each claim in it, and stores the
 * pairs the user picks. read_qsl_file turns the text into checked envelopes; preview_qsl adds,
 * through CandidateIndex, the contacts that agree with each claim and whether the sender is
 * already linked. accept_qsl takes the text again and reruns the preview inside its write
 * transaction, so a selection is judged against the log as it stands then. Claim digests connect
 * the preview, the selection and the envelopes, and variant heads show whether a contact changed
 * in between.
 */
#include <algorithm>
#include <map>
#include <set>

#include "claim/links.h"
#include "claim/matching.h"
#include "claim/proofs.h"
#include "base/error.h"
#include "base/language.h"
#include "base/ascii.h"
#include "qsl_file/qsl_file.h"
#include "store/device_keys.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace vantrel::qsl_file {
namespace {

using json::Value;

// The claim this station would make about a contact, as far as the candidate test looks.
claim::QsoClaim contact_side(const model::Qso& qso, const std::string& own_identity) {
    claim::QsoClaim side;
    side.issuer_identity = own_identity;
    side.issuer_callsign = qso.station_callsign;
    side.counterparty_callsign = qso.call;
    side.start_utc = qso.start_utc;
    side.band = qso.band;
    side.mode = qso.mode;
    side.frequency_hz = qso.frequency_hz;
    side.mode_group = claim::mode_group_of(qso.mode);
    return side;
}

// The live views with their start instants, ordered by start, looked through once per claim
// within the match window; views whose start does not read are tried by every claim.
class CandidateIndex {
public:
    // Holds the views by reference, so they must outlive the index. A view that live_qso turns
    // away enters neither list and can never become a candidate.
    CandidateIndex(const std::vector<store::QsoView>& views, std::string own) : views_(views), own_(std::move(own)) {
        for (size_t i = 0; i < views.size(); ++i) {
            if (!claim::live_qso(views[i])) continue;
            try {
                timed_.push_back({claim::parse_utc_timestamp(views[i].variants[0].change.qso.start_utc), i});
            } catch (const Error&) {
                // Without a start the view has no place in the time order, so it is kept apart
                // instead of being dropped.
                unreadable_.push_back(i);
            }
        }
        // candidates() finds its range by binary search, which needs this order.
        std::stable_sort(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) { return a.start < b.start; });
    }

    std::vector<store::QsoView> candidates(const claim::QsoClaim& sender) const {
        const claim::MatchProfile profile;
        std::vector<size_t> hits;
        auto test = [&](size_t i) {
            const model::Qso& qso = views_[i].variants[0].change.qso;
            const claim::QsoClaim side = contact_side(qso, own_);
            // Stricter than the match test alone: a suffix or frequency divergence drops the
            // contact, and the mode itself must agree, not just its group. A contact in "ssb"
            // passes for a claim in "SSB", since only ASCII case is ignored.
            if (!claim::is_match_candidate(side, sender, profile)) return;
            const claim::Divergence d = claim::claim_divergences(side, sender, profile);
            if (!d.suffix && !d.frequency && ascii_iequal(qso.mode, sender.mode)) hits.push_back(i);
        };
        for (size_t i : unreadable_) test(i);  // throws when the rest agrees
        const Timestamp at = claim::parse_utc_timestamp(sender.start_utc);
        if (profile.time_window_seconds >= 0) {
            // The range reaches one second past the window on both sides, so is_match_candidate
            // decides at the edges and not this cut. With a window of 600 seconds and a claim at
            // second 1000 it would run from 399 to 1601.
            Timestamp lo = at;
            lo.seconds -= profile.time_window_seconds + 1;
            Timestamp hi = at;
            hi.seconds += profile.time_window_seconds + 1;
            auto it = std::lower_bound(timed_.begin(), timed_.end(), lo,
                                       [](const Timed& t, const Timestamp& s) { return t.start < s; });
            for (; it != timed_.end() && !(hi < it->start); ++it) test(it->view);
        }
        // Hits arrive as unreadable views first, then by start time; sorting the indexes restores
        // the order of the views passed in. No index repeats, because a view sits in at most one
        // of the two lists.
        std::sort(hits.begin(), hits.end());
        std::vector<store::QsoView> out;
        for (size_t i : hits) out.push_back(views_[i]);
        return out;
    }

private:
    struct Timed {
        Timestamp start;
        size_t view;
    };
    const std::vector<store::QsoView>& views_;
    std::string own_;
    std::vector<Timed> timed_;
    std::vector<size_t> unreadable_;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

const json::Record<File>& file_record() {
    static const json::Record<File> rec{
        "File",
        {
            json::field("format", &File::format, json::rule::text()),
            json::field("claims", &File::claims, json::rule::list(json::record_rule(claim::claim_envelope_record()))),
        }};
    return rec;
}

const json::Record<QslSelection>& qsl_selection_record() {
    static const json::Record<QslSelection> rec{
        "Selection",
        {
            json::field("digest", &QslSelection::digest, json::rule::text()),
            json::field("qso", &QslSelection::qso, json::rule::uuid()),
            json::field("expected_heads", &QslSelection::expected_heads, json::rule::list(json::rule::text())),
        }};
    return rec;
}

Value to_value(const QslPreview& p) {
    Value v = Value::object();
    v.add("identity", Value::string(p.identity));
    v.add("known", Value::from_bool(p.known));
    Value calls = Value::array();
    for (const std::string& c : p.callsigns) calls.push(Value::string(c));
    v.add("callsigns", std::move(calls));
    Value entries = Value::array();
    for (const QslEntry& e : p.entries) {
        Value entry = Value::object();
        entry.add("digest", Value::string(e.digest));
        entry.add("claim", claim::to_value(e.claim));
        Value candidates = Value::array();
        for (const store::QsoView& view : e.candidates) candidates.push(store::to_value(view));
        entry.add("candidates", std::move(candidates));
        entries.push(std::move(entry));
    }
    v.add("entries", std::move(entries));
    return v;
}

// Refuses in a fixed order: size before any parsing, format before the number of claims, and the
// envelopes last. A text with an unknown format and no claims is therefore reported as an
// unsupported version.
File read_qsl_file(std::string_view text) {
    if (text.size() > kMaxFileBytes)
        throw Error(bilingual("Plik potwierdzeń przekracza 2 MiB.", "The confirmation file exceeds 2 MiB."));
    File file;
    try {
        file = json::parse_record_text(text, file_record());
    } catch (const Error& e) {
        throw Error(bilingual("To nie jest plik potwierdzeń vantrela.", "This is not a vantrel confirmation file."), e);
    }
    if (file.format != kFileFormat)
        throw Error(bilingual("Nieobsługiwana wersja pliku potwierdzeń.", "Unsupported confirmation file version."));
    if (file.claims.empty() || file.claims.size() > kMaxClaims)
        throw Error(bilingual("Plik musi zawierać od 1 do 250 QSO.", "The file must contain from 1 to 250 QSOs."));
    std::set<std::string> digests;
    for (const claim::ClaimEnvelope& e : file.claims) {
        try {
            claim::verify_claim_envelope(e);
        } catch (const Error& cause) {
            throw Error(bilingual("Podpis pliku jest nieprawidłowy.", "The file signature is invalid."), cause);
        }
        // The first envelope sets the issuer for the whole file; it exists because an empty list
        // was refused above.
        if (e.claim.body.issuer_identity != file.claims[0].claim.body.issuer_identity)
            throw Error(
                bilingual("Plik zawiera podpisy różnych nadawców.", "The file contains signatures of different senders."));
        // Selections name claims by digest, so a digest must stand for one envelope.
        if (!digests.insert(claim::claim_digest(e)).second)
            throw Error(bilingual("Plik zawiera powtórzoną deklarację.", "The file contains a repeated claim."));
    }
    return file;
}

QslPreview preview_qsl(store::Store& store, std::string_view text) {
    const File file = read_qsl_file(text);
    const store::Context context = store::require_context(store);
    QslPreview out;
    out.identity = file.claims[0].claim.body.issuer_identity;
    if (out.identity == context.authority)
        throw Error(bilingual("To plik z Twojego dziennika. Wczytaj odpowiedź korespondenta.",
                              "This file comes from your own log. Load the other station's reply."));
    // Loaded once for all claims. The index keeps a reference to this vector, so it has to stay
    // alive and unchanged until the loop ends.
    const std::vector<store::QsoView> views = store::load_views(store.connection());
    const CandidateIndex index(views, context.authority);
    std::set<std::string> callsigns;
    for (const claim::ClaimEnvelope& e : file.claims) {
        QslEntry entry;
        entry.candidates = index.candidates(e.claim.body);
        callsigns.insert(e.claim.body.issuer_callsign);
        entry.digest = claim::claim_digest(e);
        entry.claim = e.claim.body;
        out.entries.push_back(std::move(entry));
    }
    // A sender is known once its identity is linked; accept_qsl needs the user's recognition only
    // while this is false.
    out.known = claim::linked_peer_identities(store.connection()).count(out.identity) > 0;
    out.callsigns.assign(callsigns.begin(), callsigns.end());
    return out;
}

std::vector<Uuid> accept_qsl(store::Store& store, std::string_view text, const std::vector<QslSelection>& selected,
                             bool recognize) {
    if (selected.empty() || selected.size() > kMaxClaims)
        throw Error(bilingual("Wybierz QSO do potwierdzenia.", "Choose the QSOs to confirm."));
    // Everything read here is what gets stored: no other writer comes between.
    store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
    const QslPreview preview = preview_qsl(store, text);
    if (!recognize && !preview.known)
        throw Error(bilingual("Najpierw potwierdź, od kogo otrzymałeś plik.", "First confirm who you received the file from."));
    // The preview carries only claim bodies, while storing needs the signed envelopes, so the text
    // is read again. The map below points into this vector.
    const File file = read_qsl_file(text);
    std::map<std::string, const claim::ClaimEnvelope*, std::less<>> by_digest;
    for (const claim::ClaimEnvelope& e : file.claims) by_digest.emplace(claim::claim_digest(e), &e);
    std::map<std::string, const QslEntry*, std::less<>> entries;
    for (const QslEntry& e : preview.entries) entries.emplace(e.digest, &e);

    std::set<Uuid> chosen;
    std::set<std::string> used;
    for (const QslSelection& s : selected) {
        // Neither a contact nor a claim may appear twice. With pairs (A, x) and (A, y) the second
        // is refused for the contact, with (A, x) and (B, x) for the claim.
        if (!chosen.insert(s.qso).second || !used.insert(s.digest).second)
            throw Error(bilingual("Jedno QSO może być wybrane tylko raz.", "One QSO can be chosen only once."));
        auto entry = entries.find(s.digest);
        if (entry == entries.end()) throw Error(bilingual("Deklaracja nie występuje w pliku.", "The claim is not in the file."));
        const auto& cands = entry->second->candidates;
        auto view = std::find_if(cands.begin(), cands.end(), [&](const store::QsoView& v) { return v.id == s.qso; });
        if (view == cands.end())
            throw Error(bilingual("Dane QSO nie pasują do deklaracji.", "The QSO data does not match the claim."));
        std::vector<std::string> heads;
        for (const store::Variant& v : view->variants) heads.push_back(v.head);
        // Compared without regard to order: heads {b, a} satisfy expected {a, b}, but one variant
        // more or a replaced head means the user decided on other data.
        if (sorted(s.expected_heads) != sorted(heads))
            throw Error(bilingual("QSO zmieniło się. Wczytaj plik ponownie.", "The QSO has changed. Load the file again."));
    }

    // Writing starts here, after the whole selection has passed its checks.
    if (!preview.known) {
        std::string label;
        for (const std::string& call : preview.callsigns) label += (label.empty() ? "" : ", ") + call;
        // A label built from many callsigns could pass the 64-byte limit and block the file for good.
        claim::link_peer_identity(store, preview.identity, claim::cut_label(label));
    }
    // Both lists are read once, before the loop writes. That is enough because each contact and
    // each claim occurs once in the selection, so no turn depends on what an earlier one stored.
    const std::vector<claim::LocalClaim> locals = claim::list_local_claims(store.connection());
    const std::vector<claim::ProofView> proofs = claim::valid_match_proofs(store);
    std::vector<Uuid> out;
    for (const QslSelection& s : selected) {
        const claim::LocalClaim local = claim_for_qso(store, s.qso, locals);
        // The peer's claim goes in before the proof that names it by digest. The lookup cannot
        // fail, since the digest was found in entries built from the same text.
        claim::import_peer_claim(store.connection(), *by_digest.at(s.digest));
        // A current proof of the same contact and claim is enough, and no second one is recorded.
        const bool proven = std::any_of(proofs.begin(), proofs.end(), [&](const claim::ProofView& p) {
            return p.current && p.proof.body.qso_id == s.qso && p.proof.body.peer_claim_digest == s.digest;
        });
        // Both flags say that no suffix or frequency divergence is being accepted; candidates with
        // either were already dropped.
        if (!proven) claim::record_match_proof(store, local.envelope.claim.body.claim_id, s.digest, false, false);
        out.push_back(s.qso);
    }
    // Reached only when every pair was stored; an exception before this point leaves without a
    // commit.
    tx.commit();
    return out;
}

}  // namespace vantrel::qsl_file
