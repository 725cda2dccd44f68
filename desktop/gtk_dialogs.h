#pragma once
// The native file dialogs: GtkFileChooserDialog, built and shown on the GTK thread while the
// worker that asked waits for the one answer. Transient for the main window.
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "requests/shell/file_dialogs.h"

namespace vantrel::desktop {

class GtkFileDialogs : public requests::FileDialogs {
public:
    using Post = std::function<void(std::function<void()>)>;
    // `post` runs a function on the GTK thread; `parent` gives the main window (or null) there.
    // With `record_path`, each dialog appends the JSON line of what the widget itself was set to.
    GtkFileDialogs(Post post, std::function<GtkWindow*()> parent, std::string record_path = {});

    requests::DialogAnswer show(const requests::DialogRequest& request) override;

    // On the GTK thread, when the shell ends: every open dialog closes without an answer, and
    // every later request is answered as lost at once.
    void close_all();

private:
    struct Open;
    void open_on_ui(const requests::DialogRequest& request, std::shared_ptr<std::promise<requests::DialogAnswer>> answer);
    void record(GtkWidget* dialog);

    Post post_;
    std::function<GtkWindow*()> parent_;
    std::string record_path_;
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    std::set<GtkWidget*> open_;
};

}  // namespace vantrel::desktop
