/*
 * Runs one logbook's periodic synchronisation on a detached thread that ends only through its stop
 * flag. The thread sleeps in short steps, makes one pass, and takes its next wait from what the
 * pass answers. An exception from a pass is caught in the loop, so one bad pass does not end the
 * thread.
 */
#include "logbooks/background.h"

#include <cstdio>
#include <thread>

#include "base/error.h"
#include "base/language.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "logbooks/sync_preferences.h"

namespace vantrel::logbooks {

uint64_t background_tick(DesktopState& state) {
    if (!regular_file_exists(state.folder / kStoreFile)) return kIdleTickSeconds;
    SyncPlan plan;
    {
        store::Store store = open_logbook_store(state);
        if (!is_set_up(store.connection())) return kIdleTickSeconds;
        plan = plan_background_sync(get_sync_preferences(store.connection()));
    }  // the store is closed before synchronising; "sync" opens its own
    if (!plan.enabled || (!plan.lan && !plan.internet)) return plan.retry_seconds;
    // A state made without the request layer has nothing to synchronise with.
    if (!state.requests) return plan.retry_seconds;
    // Tried again on each pass that wants the Internet; a failure is dropped so that the sync
    // below still runs.
    if (plan.internet) {
        try {
            state.requests->start_internet_listener(state);
        } catch (...) {
        }
    }
    state.requests->sync(state);
    return plan.retry_seconds;
}

void run_logbook_background(const StopFlag& stop, const StateHandle& state, std::chrono::milliseconds first_wait) {
    std::chrono::milliseconds wait = first_wait;
    for (;;) {
        // A fixed deadline keeps the short sleeps from adding up to more than the wait: 600 ms is
        // slept as about 250, 250 and 100.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (raised(stop)) return;
            const auto left = deadline - std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopPollInterval));
        }
        // Catches a flag raised during the last sleep, and one raised before a zero wait, which
        // skips the loop above.
        if (raised(stop)) return;
        uint64_t next = kIdleTickSeconds;
        try {
            next = background_tick(*state);
        } catch (...) {
            next = kIdleTickSeconds;
        }
        wait = std::chrono::seconds(next);
    }
}

StopFlag spawn_background_thread(const StateHandle& state, std::chrono::milliseconds first_wait) {
    StopFlag stop = make_stop_flag();
    try {
        // The lambda copies the flag and the handle, since the detached thread outlives this call
        // and its references.
        ServiceThread thread = ServiceThread::spawn(
            std::string(kBackgroundThreadName), [stop, state, first_wait]() { run_logbook_background(stop, state, first_wait); });
        thread.detach();
        state->status->with([](SharedStatus& s) { s.background_error.reset(); });
    } catch (const Error& e) {
        const Words message = in_both_languages([&] {
            return bilingual("nie można uruchomić synchronizacji w tle: ", "cannot start background synchronisation: ") +
                   e.what();
        });
        state->status->with([&](SharedStatus& s) { s.background_error = message; });
        // The program's log: nothing else would tell that this logbook is not kept in step.
        std::fprintf(stderr, "vantrel: %s: %s\n", state->folder.string().c_str(), message.said().c_str());
    }
    return stop;
}

}  // namespace vantrel::logbooks
