#include "projection/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "crypto/sign.h"

namespace vantrel::projection {

namespace {

// -1: ask the system; 0: forced "cannot say"; otherwise the forced count.
std::atomic<int64_t> forced_processors{-1};

std::optional<unsigned> system_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    if (count == 0) return std::nullopt;
    return count;
}

void report(const PassProgress& progress, uint64_t done) {
    if (progress) progress(done);
}

}  // namespace

std::optional<unsigned> available_processors() {
    const int64_t forced = forced_processors.load();
    if (forced == 0) return std::nullopt;
    if (forced > 0) return static_cast<unsigned>(forced);
    return system_processors();
}

ForcedProcessorCount::ForcedProcessorCount(std::optional<unsigned> count) {
    forced_processors.store(count ? static_cast<int64_t>(*count) : 0);
}

ForcedProcessorCount::~ForcedProcessorCount() { forced_processors.store(-1); }

PassPlan plan_pass(size_t n, std::optional<unsigned> processors) {
    PassPlan plan;
    if (!processors || *processors < 2 || n < kParallelThreshold) return plan;
    const size_t slots = kChunksPerProcessor * static_cast<size_t>(*processors);
    plan.parallel = true;
    plan.chunk_size = std::max((n + slots - 1) / slots, kMinChunk);
    plan.workers = (n + plan.chunk_size - 1) / plan.chunk_size;
    return plan;
}

void run_chunks(size_t n, const PassPlan& plan, const std::function<void(size_t, size_t)>& chunk,
                const PassProgress& progress) {
    if (!plan.parallel || plan.chunk_size == 0) {
        report(progress, 0);
        chunk(0, n);
        report(progress, n);
        return;
    }

    const size_t workers = (n + plan.chunk_size - 1) / plan.chunk_size;
    std::atomic<uint64_t> finished{0};
    std::vector<std::exception_ptr> faults(workers);
    std::mutex mutex;
    std::condition_variable wake;
    size_t ended = 0;  // guarded by mutex

    std::vector<std::thread> threads;
    threads.reserve(workers);
    std::exception_ptr start_failure;
    for (size_t w = 0; w < workers; ++w) {
        const size_t begin = w * plan.chunk_size;
        const size_t end = std::min(n, begin + plan.chunk_size);
        try {
            threads.emplace_back([&, w, begin, end] {
                try {
                    chunk(begin, end);
                } catch (...) {
                    faults[w] = std::current_exception();
                }
                finished.fetch_add(end - begin);
                // Notify under the lock: the waiting thread may return and drop `wake` as soon
                // as it sees the count.
                std::lock_guard<std::mutex> lock(mutex);
                ++ended;
                wake.notify_one();
            });
        } catch (...) {
            start_failure = std::current_exception();
            break;
        }
    }

    {
        std::unique_lock<std::mutex> lock(mutex);
        while (ended < threads.size()) {
            lock.unlock();
            report(progress, finished.load());
            lock.lock();
            wake.wait_for(lock, std::chrono::milliseconds(kProgressIntervalMs),
                          [&] { return ended >= threads.size(); });
        }
    }
    for (std::thread& t : threads) t.join();

    if (start_failure) std::rethrow_exception(start_failure);
    for (const std::exception_ptr& fault : faults)
        if (fault) std::rethrow_exception(fault);
    report(progress, n);
}

// ---- Passes --------------------------------------------------------------------------------

EventText digest_prepare_item(const store::SignedEvent& event) {
    EventText out;
    out.json = crypto::write_signed_canonical(event);
    out.digest = digest_of(out.json);
    return out;
}

std::vector<ItemResult<EventText>> run_parallel_pass_prepare(const std::vector<store::SignedEvent>& events,
                                                             const PassProgress& progress) {
    return map_items(events, [](const store::SignedEvent& e) { return digest_prepare_item(e); }, progress);
}

std::vector<ItemCheck> run_parallel_pass_ingest(const std::vector<store::PreparedEvent>& events,
                                                const store::DeviceMap& devices, const store::Context& context,
                                                bool trusted, const PassProgress& progress) {
    return check_items(
        events,
        [&](const store::PreparedEvent& p) { store::validate_event(p.event, devices, context, !trusted); },
        progress);
}

store::SignedEvent parse_event_item(std::string_view text) { return store::read_signed_event_json(text); }

std::vector<store::SignedEvent> parse_events_parallel(store::Connection& connection) {
    std::vector<std::string> texts;
    {
        store::Statement st = connection.prepare("SELECT json FROM events ORDER BY id");
        while (st.step()) texts.push_back(st.text(0));
    }
    // Each text is released as soon as it is decoded, so the log is held about once, not twice.
    std::vector<ItemResult<store::SignedEvent>> results(texts.size());
    run_chunks(
        texts.size(), plan_pass(texts.size(), available_processors()),
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                try {
                    results[i].value.emplace(parse_event_item(texts[i]));
                } catch (const Error& e) {
                    results[i].error.emplace(e);
                }
                std::string().swap(texts[i]);
            }
        },
        {});
    texts.clear();
    texts.shrink_to_fit();

    std::vector<store::SignedEvent> events;
    events.reserve(results.size());
    for (ItemResult<store::SignedEvent>& r : results) {
        if (r.error) throw *r.error;
        events.push_back(std::move(*r.value));
        r.value.reset();
    }
    return events;
}

std::vector<ItemResult<ViewRow>> digest_rebuild_parallel(const std::vector<store::QsoView>& views) {
    return map_items(views, [](const store::QsoView& v) { return json_digest(v); });
}

std::vector<ItemResult<std::optional<ViewRow>>> digest_views_parallel(
    const std::vector<std::optional<store::QsoView>>& views) {
    return map_items(views, [](const std::optional<store::QsoView>& v) -> std::optional<ViewRow> {
        if (!v) return std::nullopt;
        return json_digest(*v);
    });
}

}  // namespace vantrel::projection
