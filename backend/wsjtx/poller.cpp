/*
 * Keeps the operating context in step with a radio: a background thread polls rigctld, publishes
 * each reading in the guarded status and stores only what changed from one reading to the next.
 * apply_rig_settings is the way in; under the service lock it ends the running thread, picks the
 * endpoint and has start_rig_poller fill a shared PollerContext and spawn run_rig_poller. The
 * thread and its owner meet in the status and the stop flag, which the loops test between
 * exchanges and during waits.
 */
#include "wsjtx/poller.h"

#include <thread>

#include "base/error.h"
#include "base/language.h"
#include "base/words.h"
#include "logbooks/store_access.h"
#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "store/meta.h"
#include "store/presets.h"
#include "base/time.h"

namespace vantrel::wsjtx {
namespace {

// Kept in both languages: the status shows it in the one of the moment it is read.
Words full_text(const std::exception& e) { return words_of(e); }

void report_link(PollerContext& context, bool connected, std::optional<Words> error) {
    if (logbooks::set_rig_link(*context.status, connected, std::move(error))) logbooks::notify_changed(context.shared);
}

bool same_endpoint(const store::RigSettings& a, const store::RigSettings& b) {
    return a.host == b.host && a.port == b.port && a.enabled == b.enabled && a.radios == b.radios;
}

}  // namespace

std::string rig_address_missing() { return bilingual("Podaj adres i port rigctld.", "Enter the rigctld address and port."); }

// The flag is tested before the clock, so a stop raised during the last slice still answers false.
// The one-second kPollPause takes about ten slices, which lets a joining caller wait some 100 ms
// rather than the whole pause.
bool wait_unless_stopped(const logbooks::StopFlag& stop, std::chrono::milliseconds total) {
    const auto end = std::chrono::steady_clock::now() + total;
    for (;;) {
        if (logbooks::raised(stop)) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        std::this_thread::sleep_for(std::min(left, kWaitSlice));
    }
}

// A field is written only when the radio's own value moved, so a band or mode set elsewhere
// survives while the radio stands still. With no previous reading both frequency and mode are
// taken.
bool apply_rig_reading(store::Store& store, const std::optional<RigReading>& previous, const RigReading& reading) {
    return store::update_operating(store, [&](model::Operating& op) {
        const model::Operating before = op;
        if (!previous || previous->frequency_hz != reading.frequency_hz) {
            op.frequency_hz = reading.frequency_hz;
            // A frequency for which no band is found leaves the stored band as it was.
            if (const std::optional<std::string_view> band = model::band_for_frequency(reading.frequency_hz))
                op.band = std::string(*band);
        }
        if (!previous || previous->mode != reading.mode) {
            // A mode missing from the table, such as PKTUSB, leaves both mode and submode alone.
            if (const std::optional<RigMode> mapped = rig_mode_to_mode(reading.mode)) {
                // A data mode run in the radio's USB or LSB setting is not replaced by SSB.
                const bool keep = mapped->mode == "SSB" && model::mode_group(op.mode) == "DATA";
                if (!keep) {
                    op.mode = mapped->mode;
                    op.submode = mapped->submode;
                }
            }
        }
        return !(op == before);
    });
}

// The outer loop holds one connection per pass and the inner one polls it about once a second; a
// failed poll breaks out, which drops the connection and makes a new one.
void run_rig_poller(PollerContext& context) {
    std::optional<RigReading> previous;
    // rigctld resets a connection that arrives as its last client leaves: the first reset of a
    // fresh connection is retried quietly, once.
    bool quiet_retry_used = false;
    while (!logbooks::raised(context.stop)) {
        RigctldConnection connection;
        try {
            connection = connect_rigctld(context.endpoint);
        } catch (const std::exception& e) {
            report_link(context, false, full_text(e));
            if (!wait_unless_stopped(context.stop, kRetryPause)) break;
            continue;
        }
        // The first reading of a new connection is applied whole, as the radio may have been
        // retuned in between.
        previous.reset();
        bool fresh = true;
        while (!logbooks::raised(context.stop)) {
            RigReading reading;
            try {
                reading = poll_rigctld(connection);
            } catch (const std::exception& e) {
                // Only a reset before the first answer goes unreported. The flag outlives the
                // connection: a second reset in a row finds it set, so it is reported and followed
                // by the three-second pause.
                if (fresh && !quiet_retry_used && dynamic_cast<const RigctldReset*>(&e)) {
                    quiet_retry_used = true;
                    wait_unless_stopped(context.stop, kResetRetryPause);
                    break;
                }
                report_link(context, false, full_text(e));
                previous.reset();
                wait_unless_stopped(context.stop, kRetryPause);
                break;
            }
            // One good answer makes the quiet retry available again for a later connection.
            fresh = quiet_retry_used = false;
            const bool link_changed = logbooks::set_rig_link(*context.status, true, std::nullopt);
            const int64_t now = now_unix_seconds();
            context.status->with([&](logbooks::RigStatus& s) {
                s.frequency_hz = reading.frequency_hz;
                s.rig_mode = reading.mode;
                s.read_at = now;
            });
            // The status already carries the new read_at; an unchanged reading needs no store and
            // notifies only when the link state changed.
            if (previous && *previous == reading) {
                if (link_changed) logbooks::notify_changed(context.shared);
                if (!wait_unless_stopped(context.stop, kPollPause)) break;
                continue;
            }
            bool context_changed = false;
            try {
                store::Store store = context.open_store();
                context_changed = apply_rig_reading(store, previous, reading);
            } catch (const std::exception& e) {
                // A store failure is shown as text while the link stays connected, since rigctld
                // did answer.
                context_changed = logbooks::set_rig_link(*context.status, true, full_text(e));
            }
            previous = reading;
            if (link_changed || context_changed) logbooks::notify_changed(context.shared);
            if (!wait_unless_stopped(context.stop, kPollPause)) break;
        }
    }
    logbooks::reset_rig_status(*context.status);
}

std::vector<model::Radio> normalize_radios(const std::vector<model::Radio>& radios) {
    std::vector<model::Radio> out;
    for (const model::Radio& r : radios) {
        model::Radio kept{std::string(model::trim_unicode_whitespace(r.name)),
                          std::string(model::trim_unicode_whitespace(r.host)), r.port};
        if (!kept.name.empty() && !kept.host.empty()) out.push_back(std::move(kept));
    }
    return out;
}

store::RigSettings effective_rig_settings(const store::RigSettings& settings, std::string_view rig_text) {
    const std::vector<std::string> choices = model::split_choice_list(rig_text);
    const std::string choice = choices.empty() ? std::string() : choices.front();
    store::RigSettings out;
    out.enabled = settings.enabled;
    out.host = std::string(model::trim_unicode_whitespace(settings.host));
    out.port = settings.port;
    for (const model::Radio& r : settings.radios) {
        const std::string_view name = model::trim_unicode_whitespace(r.name);
        // The first radio with the name wins; without a match the settings' own host and port,
        // copied above, stand.
        if (name.empty() || choice.empty() || !ascii_iequal(name, choice)) continue;
        out.host = std::string(model::trim_unicode_whitespace(r.host));
        out.port = r.port;
        break;
    }
    return out;
}

// Throws before anything is touched when host or port is missing. The context is shared with the
// thread, but open_store refers to `state`, which must therefore outlive the thread.
logbooks::ServiceHandle start_rig_poller(const store::RigSettings& connection, logbooks::DesktopState& state) {
    const std::string host(model::trim_unicode_whitespace(connection.host));
    if (host.empty() || connection.port == 0) throw Error(rig_address_missing());
    auto context = std::make_shared<PollerContext>();
    logbooks::ServiceHandle handle;
    context->endpoint = RigEndpoint{host, connection.port};
    context->open_store = [&state] { return logbooks::open_logbook_store(state); };
    context->status = state.rig_status;
    context->stop = handle.stop;
    context->shared = state.status;
    // Written before the thread starts, so it cannot wipe what the thread reports.
    state.rig_status->with([&](logbooks::RigStatus& s) {
        s = logbooks::RigStatus{};
        s.polling = true;
        s.address = host + ":" + std::to_string(connection.port);
    });
    try {
        handle.thread = logbooks::ServiceThread::spawn("vantrel-rig", [context] {
            try {
                run_rig_poller(*context);
            } catch (const std::exception& e) {
                // Nothing leaves the thread; the reason stays visible in the status.
                context->status->with([&](logbooks::RigStatus& s) {
                    s = logbooks::RigStatus{};
                    s.error = full_text(e);
                });
            }
        });
    } catch (...) {
        logbooks::reset_rig_status(*state.rig_status);
        throw;
    }
    return handle;
}

void apply_rig_settings(logbooks::DesktopState& state, store::Store& store, const store::RigSettings& settings) {
    state.rig_poller.with([&](std::optional<logbooks::ServiceHandle>& slot) {
        if (slot) {
            // Joining first means the old thread stores no more readings, so the frequency emptied
            // below is not filled again with the old radio's.
            slot->stop_and_join();
            slot.reset();
        }
        logbooks::reset_rig_status(*state.rig_status);
        std::optional<store::RigSettings> connection;
        if (settings.enabled) {
            std::string rig;
            try {
                rig = store::load_operating(store).my_rig;
            } catch (const Error&) {
                // An unreadable context selects by the settings' own endpoint.
            }
            connection = effective_rig_settings(settings, rig);
        }
        // Read before the set below replaces it. Switching off clears the entry, so a later start
        // finds no previous endpoint and keeps the stored frequency.
        const std::shared_ptr<store::RigSettings> previous = state.rig_config.get<store::RigSettings>();
        if (connection) state.rig_config.set(std::make_shared<store::RigSettings>(*connection));
        else state.rig_config.clear();
        if (!connection) return;
        if (previous && !same_endpoint(*previous, *connection)) {
            // The old radio's frequency is not the new one's.
            store::update_operating(store, [](model::Operating& op) {
                if (!op.frequency_hz) return false;
                op.frequency_hz.reset();
                return true;
            });
        }
        // If the start throws, the slot stays empty and the next call has nothing to join.
        slot = start_rig_poller(*connection, state);
    });
}

}  // namespace vantrel::wsjtx
