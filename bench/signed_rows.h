#pragma once
// The `events` rows of a floor as the store keeps them: each body signed in turn with the
// device's key (the chain makes signing one after another), its text then packed on the worker
// threads as an append packs the texts it stores, the id the digest's 32 bytes. A floor that
// stored the texts unpacked left out work every stored event takes; and one that packed them on
// its one thread would not share the append's exposure to a busy machine.
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "store/device_keys.h"
#include "store/event.h"
#include "store/packed_text.h"
#include "store/parallel_pass.h"

namespace vantrel::bench {

struct EventRow {
    std::string id;      // the digest's 32 bytes
    std::string packed;  // the packed text, bound as a BLOB
};

inline std::vector<EventRow> signed_event_rows(const store::DeviceKeys& keys, std::vector<store::Event> bodies) {
    const size_t n = bodies.size();
    std::vector<EventRow> rows(n);
    std::vector<std::string> texts(n);
    crypto::BatchSigner signer(crypto::prepare_event_signer(keys.signing_secret.view()), crypto::tag::kEvent);
    for (size_t i = 0; i < n; ++i) {
        crypto::SignedText<store::Event> signed_text = signer.sign(std::move(bodies[i]));
        rows[i].id.assign(reinterpret_cast<const char*>(signed_text.digest.data()), signed_text.digest.size());
        texts[i] = std::move(signed_text.text);
    }
    store::run_chunks(n, store::plan_pass(n, store::available_processors()),
                      [&](size_t begin, size_t end) {
                          for (size_t i = begin; i < end; ++i) rows[i].packed = store::pack_text(texts[i]);
                      },
                      {});
    return rows;
}

}  // namespace vantrel::bench
