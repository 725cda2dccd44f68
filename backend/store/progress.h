#pragma once
// The progress a long store operation reports as it goes: which stage, and how far.
#include <cstdint>
#include <functional>

namespace vantrel::store {

// Stages of the progress callback. An import adds commit and follow: the commit of its one
// transaction and the log index taking the new contacts in, which at a few hundred thousand
// contacts take seconds after every contact is saved. The rest are an opening's migration of an
// older file, each step its own stage: rows done of rows to do, or 0 of 0 for one that has no
// count (the views rebuilt, the file compacted).
enum class ProgressStage : uint8_t {
    sign = 0,
    verify = 1,
    save = 2,
    commit = 3,
    follow = 4,
    pack_events = 5,
    pack_views = 6,
    event_ids = 7,
    node_ids = 8,
    compact = 9,
    rebuild = 10,
    node_uuids = 11,
};

// progress(stage, done, total). May be empty: an empty callback reports nothing.
using Progress = std::function<void(uint8_t stage, uint64_t done, uint64_t total)>;

inline void report(const Progress& progress, ProgressStage stage, uint64_t done, uint64_t total) {
    if (progress) progress(static_cast<uint8_t>(stage), done, total);
}

}  // namespace vantrel::store
