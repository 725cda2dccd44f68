#include "ui_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantrel::desktop {
namespace {

std::atomic<std::thread::id> g_ui_thread{};

}  // namespace

void claim_ui_thread() { g_ui_thread.store(std::this_thread::get_id()); }

bool on_ui_thread() { return g_ui_thread.load() == std::this_thread::get_id(); }

void require_ui_thread(const char* what) {
    if (on_ui_thread()) return;
    std::fprintf(stderr, "vantrel: %s off the UI thread; the toolkit's objects live on that thread only\n", what);
    std::abort();
}

void post_to_ui(std::function<void()> fn) {
    using Fn = std::function<void()>;
    // The default context is the one the GTK main loop runs. The function, with all it holds, is
    // taken out and dropped inside the run: the source's destroy notify may come on the posting
    // thread instead, when that thread lets go of the source only after the UI thread ran it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            Fn fn;
            fn.swap(*static_cast<Fn*>(data));
            fn();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

void release_on_ui(std::function<void()> release) {
    if (on_ui_thread()) {
        release();
    } else {
        post_to_ui(std::move(release));
    }
}

}  // namespace vantrel::desktop
