// The logbook's index behind its lock: the build behind an opening page, the catch-up after a
// change, and the progress a whole build reports.
#include "log_index/index_holder.h"

#include <chrono>
#include <mutex>

#include "log_index/index_state.h"
#include "log_index/opening_page.h"
#include "logbooks/store_access.h"
#include "store/presets.h"

namespace vantrel::log_index {

HeldLogIndex::Progress log_index_progress(logbooks::DesktopState& state) {
    logbooks::ProgressCallback callback = logbooks::progress_callback(state.status);
    if (!callback) return {};
    // A build over in a moment says nothing: the first report waits 250 ms, and the last one
    // comes only after a first.
    struct Last {
        std::mutex mutex;
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> at;
    };
    auto last = std::make_shared<Last>();
    return [callback = std::move(callback), last](uint64_t done, uint64_t total) {
        {
            std::lock_guard lock(last->mutex);
            const auto now = std::chrono::steady_clock::now();
            if (done == 0) last->started = now;
            if (done >= total) {
                if (!last->at) return;
            } else if (last->at ? now - *last->at < std::chrono::milliseconds(100)
                                : now - last->started < std::chrono::milliseconds(250)) {
                return;
            }
            last->at = now;
        }
        json::Value value = json::Value::object();
        value.add("done", json::Value::from_u64(done));
        value.add("stage", json::Value::string("index"));
        value.add("total", json::Value::from_u64(total));
        callback(value);
    };
}

void follow_log_changes(logbooks::DesktopState& state) {
    const std::shared_ptr<LogIndexHolder> holder = state.log_index.get<LogIndexHolder>();
    if (!holder || holder->building) return;
    std::unique_lock lock(holder->mutex);
    if (!holder->index.built()) return;
    try {
        store::Store store = logbooks::open_logbook_store(state);
        holder->index.catch_up(store, nullptr, log_index_progress(state));
        holder->index.refresh_map();
    } catch (const std::exception&) {
        // The change itself stands; the next read catches up again and reports what fails.
    }
}

LogIndexHolder::~LogIndexHolder() {
    stop = true;
    if (build.joinable()) build.join();
}

namespace {

// Builds the index on a connection of its own while the opening page answers; a read that comes
// meanwhile waits for it as for any build. One such build per holder: if it fails, the next read
// builds as when there is no page.
void build_behind(logbooks::DesktopState& state, LogIndexHolder& holder) {
    std::lock_guard guard(holder.build_mutex);
    if (holder.build.joinable()) return;
    holder.building = true;
    holder.build = std::thread([&holder, folder = state.folder, storage = state.secure_storage,
                                hooks = logbooks::projection_hooks(state), progress = log_index_progress(state)] {
        try {
            store::Store store = store::open_store(folder, storage, *hooks);
            std::unique_lock lock(holder.mutex);
            // A read that came first may have built it already: catching up again would only
            // wait, holding every reader off, for what that opening still counts behind it.
            if (!holder.index.built()) holder.index.catch_up(store, &holder.stop, progress);
        } catch (const std::exception&) {
            // Left for the next read, which reports what fails.
        }
        holder.building = false;
    });
}

}  // namespace

std::optional<json::Value> rows_before_index(logbooks::DesktopState& state, store::Store& store, const RowsRequest& request) {
    if (!opening_request(request)) return std::nullopt;
    const std::shared_ptr<LogIndexHolder> holder = log_index_holder(state);
    {
        std::shared_lock lock(holder->mutex, std::try_to_lock);
        if (lock.owns_lock() && holder->index.built()) return std::nullopt;
    }
    store::Connection& connection = store.connection();
    std::optional<json::Value> reply;
    {
        store::Transaction tx(connection, store::Transaction::Begin::Deferred);
        const std::optional<OpeningPage> page = read_opening_page(connection);
        if (page && page->stamp == read_log_index_stamp(connection))
            reply = opening_rows(connection, *page, request, store::load_presets(connection));
        tx.commit();
    }
    if (!reply) return std::nullopt;
    holder->opening_pages += 1;
    build_behind(state, *holder);
    return reply;
}

void want_log_map(logbooks::DesktopState& state, const MapRowsRequest& request) {
    // The world's squares alone come without the stations.
    if (!IndexState::world_squares_alone(request)) log_index_holder(state)->map_wanted = true;
}

std::shared_ptr<LogIndexHolder> log_index_holder(logbooks::DesktopState& state) {
    return state.log_index.get_or_make<LogIndexHolder>([] { return std::make_shared<LogIndexHolder>(); });
}

void read_log_index(logbooks::DesktopState& state, store::Store& store,
                    const std::function<void(const LogIndex&, store::Connection&)>& read) {
    std::shared_ptr<LogIndexHolder> holder = log_index_holder(state);
    store::Connection& connection = store.connection();
    for (int attempt = 0;; ++attempt) {
        if (attempt < 3) {
            std::shared_lock lock(holder->mutex);
            store::Transaction tx(connection, store::Transaction::Begin::Deferred);
            if (holder->index.current(read_log_index_stamp(connection))) {
                read(holder->index, connection);
                tx.commit();
                return;
            }
        }
        std::unique_lock lock(holder->mutex);
        holder->index.catch_up(store, nullptr, log_index_progress(state));
        if (attempt >= 2) {
            // Writes keep coming between catching up and reading: read while holding the index.
            store::Transaction tx(connection, store::Transaction::Begin::Deferred);
            if (holder->index.current(read_log_index_stamp(connection))) {
                read(holder->index, connection);
                tx.commit();
                return;
            }
        }
    }
}

}  // namespace vantrel::log_index
