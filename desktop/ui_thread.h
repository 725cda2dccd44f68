#pragma once
// The shell's one rule for the toolkit's objects: every GTK, GDK, WebKit and JavaScriptCore
// object is made, used and released on the UI thread, the thread that runs the GTK main loop.
// None of them is safe on another thread; JavaScriptCore's heap is corrupted when a context is
// released on a worker while the UI thread runs script. So:
//   - work on other threads reaches them only through post_to_ui;
//   - where a worker must keep one alive (a reply the page awaits), it holds it in a UiShared,
//     whose last release, on whatever thread it happens, is carried out on the UI thread;
//   - code that touches them says so with require_ui_thread, which stops the program at the
//     wrong touch rather than letting the heap break later, far from its cause.
#include <functional>
#include <memory>
#include <utility>

namespace vantrel::desktop {

// Names the calling thread the UI thread; called by that thread before its main loop runs.
void claim_ui_thread();
bool on_ui_thread();
// Aborts with a message naming `what` when called off the UI thread.
void require_ui_thread(const char* what);

// Queues the function on the UI thread's main loop; safe from any thread. The function, and all
// it holds, is destroyed there after it ran. Once the loop has ended nothing queued runs, and
// what it holds is never released.
void post_to_ui(std::function<void()> fn);

// Runs `release` at once on the UI thread, else queues it there.
void release_on_ui(std::function<void()> release);

// A shared handle to an object that owns toolkit objects: made and used on the UI thread only,
// it may be copied, carried and dropped on any thread; the object is destroyed on the UI thread.
template <class T>
class UiShared {
public:
    UiShared() = default;

    template <class... Args>
    static UiShared make(Args&&... args) {
        require_ui_thread("a UI object made");
        UiShared held;
        held.object_ =
            std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* object) { release_on_ui([object] { delete object; }); });
        return held;
    }

    T& operator*() const {
        require_ui_thread("a UI object used");
        return *object_;
    }
    T* operator->() const { return &**this; }
    explicit operator bool() const { return static_cast<bool>(object_); }

private:
    std::shared_ptr<T> object_;
};

}  // namespace vantrel::desktop
