/*
 * Turns stored QRZ receipts and file confirmations into marks per contact. load_qrz_receipts gives
 * marks_from_receipts a callback that reads a contact's current view, and the receipt counts only
 * while the fingerprint of that content equals the stored one. File marks go into the same map
 * afterwards, which puts "QRZ" before "Plik".
 */
#include "qrz/receipts.h"

#include "claim/proofs.h"
#include "crypto/hash.h"
#include "json/value.h"
#include "json/writer.h"
#include "base/ascii.h"
#include "projection/erase.h"
#include "qrz/matching.h"
#include "store/meta.h"

namespace vantrel::qrz {

std::string qso_fingerprint(const model::Qso& qso) {
    // The compact form of the seven-value array, written straight out: a whole-log comparison
    // makes one per matched contact.
    std::string text = "[";
    // Order and letter case are part of the hash: changing either would stop stored receipts from
    // matching. "40M" and "40m" give the same text.
    for (const std::string& item : {ascii_upper(qso.station_callsign), ascii_upper(qso.call), qso.start_utc,
                                    ascii_lower(qso.band), ascii_upper(qso.mode), ascii_upper(qso.submode)}) {
        json::append_quoted(text, item);
        text += ',';
    }
    // A missing frequency is written as null and so differs from 0.
    if (qso.frequency_hz) json::append_u64(text, *qso.frequency_hz);
    else text += "null";
    text += ']';
    return crypto::sha256_hex(text);
}

bool receipt_confirms(const store::qrz::Receipt& receipt, const model::Qso& qso) {
    return receipt.confirmed && receipt.fingerprint == qso_fingerprint(qso);
}

Marks marks_from_receipts(const std::map<Uuid, store::qrz::Receipt>& receipts, const std::set<Uuid>* ids,
                          const std::function<const model::Qso*(const Uuid&)>& live_content) {
    Marks out;
    for (const auto& [id, receipt] : receipts) {
        if (ids && !ids->count(id)) continue;
        // Tested before live_content, which spares reading a view for an unconfirmed receipt.
        if (!receipt.confirmed) continue;
        const model::Qso* qso = live_content(id);
        if (qso && receipt_confirms(receipt, *qso)) out[id].push_back("QRZ");
    }
    return out;
}

Marks load_qrz_receipts(store::Store& store, const std::optional<std::set<Uuid>>& ids) {
    const auto receipts = store::get_qrz_receipts(store.connection());
    // Kept outside the callback because the returned pointer leads into it; each call replaces the
    // view, ending the previous pointer's use.
    std::optional<store::QsoView> view;
    Marks out;
    if (receipts)
        out = marks_from_receipts(*receipts, ids ? &*ids : nullptr, [&](const Uuid& id) -> const model::Qso* {
            try {
                view = projection::get_view(store, id);
            } catch (const std::exception&) {
                // A contact that cannot be read just gets no QRZ mark.
                return nullptr;
            }
            if (view->deleted || view->conflict || view->variants.empty() || !view->variants[0].change.carries_qso())
                return nullptr;
            return &view->variants[0].change.qso;
        });
    for (const Uuid& id : claim::file_confirmed_contacts(store)) {
        if (ids && !ids->count(id)) continue;
        out[id].push_back("Plik");
    }
    return out;
}

}  // namespace vantrel::qrz
