/*
 * Lets a worker thread ask for a file and block until the operator answers. `show` posts
 * `open_on_ui` to the GTK thread and waits on a future; the dialog's response handler fulfils the
 * matching promise and destroys the widget. A promise destroyed unfulfilled, or `closed_` being
 * set, ends the wait with DialogLost. `open_` lists the dialogs without an answer so that
 * `close_all` can destroy them at the end. `record` optionally writes down how each widget was set
 * up, read back from the widget itself.
 */
#include "gtk_dialogs.h"

#include <chrono>
#include <fstream>
#include <future>

#include "base/utf8.h"
#include "json/value.h"
#include "json/writer.h"
#include "requests/shell/file_dialogs.h"
#include "ui_thread.h"

namespace vantrel::desktop {

using namespace std::chrono_literals;

namespace {

// Key of the text attached to a save dialog that must not replace files. `record` also takes its
// presence as the sign of that mode.
constexpr const char* kKeepText = "vantrel-keep-text";

// A file that is never replaced: the chooser says why and stays open for another name.
GtkFileChooserConfirmation refuse_existing(GtkFileChooser* chooser, gpointer) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(chooser), kKeepText));
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    GtkWidget* message = gtk_message_dialog_new(GTK_WINDOW(chooser), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                                text ? text : "");
    gtk_dialog_run(GTK_DIALOG(message));
    gtk_widget_destroy(message);
    // Sends the operator back to the chooser without a response, so the waiting worker goes on
    // waiting for another name.
    return GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
}

}  // namespace

// Data of the response handler, holding the promise's last share once `open_on_ui` has returned.
// Deleting it with `answer` still set breaks the promise, which `show` turns into DialogLost.
struct GtkFileDialogs::Open {
    GtkFileDialogs* owner;
    std::shared_ptr<std::promise<requests::DialogAnswer>> answer;
};

GtkFileDialogs::GtkFileDialogs(Post post, std::function<GtkWindow*()> parent, std::string record_path)
    : post_(std::move(post)), parent_(std::move(parent)), record_path_(std::move(record_path)) {}

// Call it from a worker: on the GTK thread it would block the very loop that has to run the posted
// task.
requests::DialogAnswer GtkFileDialogs::show(const requests::DialogRequest& request) {
    if (closed_) throw requests::DialogLost();
    // The promise lives with the GTK task only: a task dropped unrun breaks it.
    auto answer = std::make_shared<std::promise<requests::DialogAnswer>>();
    std::future<requests::DialogAnswer> future = answer->get_future();
    // The request is copied because the task may outlive this call when the wait is given up. The
    // promise sits in a shared_ptr because std::function needs a copyable callable. `this` is
    // captured bare, so the object must outlive the posted tasks.
    post_([this, request, answer]() mutable { open_on_ui(request, std::move(answer)); });
    // Gives up the worker's own share. If it were kept, a dropped task would not break the promise
    // and the wait below would go on until `closed_` is set.
    answer.reset();
    // Wakes every 100 ms to look at `closed_`, so a shutdown is noticed after at most about that
    // long.
    while (future.wait_for(100ms) != std::future_status::ready) {
        // A main loop that ended runs no more tasks, and drops none either.
        if (closed_) throw requests::DialogLost();
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The broken promise arrives as a future_error; callers see the same DialogLost as for a
        // shutdown.
        throw requests::DialogLost();
    }
}

void GtkFileDialogs::open_on_ui(const requests::DialogRequest& request,
                                std::shared_ptr<std::promise<requests::DialogAnswer>> answer) {
    require_ui_thread("a file dialog opened");
    // Reached by a task that was posted before `close_all` and runs after it.
    if (closed_) return;  // the promise breaks with the last share
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    const char* accept = "_Save";
    if (request.kind == requests::DialogKind::OpenFile) {
        action = GTK_FILE_CHOOSER_ACTION_OPEN;
        accept = "_Open";
    } else if (request.kind == requests::DialogKind::ChooseFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkWindow* parent = parent_ ? parent_() : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), parent, action,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        // An extension is given without its dot: "txt" becomes the pattern "*.txt".
        for (const std::string& ext : request.filter->extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        gtk_file_chooser_set_filter(chooser, filter);
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        // Every save asks about a file already there: GTK's own question before replacing it, or
        // ours, that it is kept, before another name is chosen.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (request.existing == requests::ExistingFile::Keep) {
            // The dialog owns its own copy of the text and frees it with itself; the request
            // belongs to the posted task and is gone by the time the operator confirms a name.
            g_object_set_data_full(G_OBJECT(dialog), kKeepText, g_strdup(request.keep_text.c_str()), g_free);
            g_signal_connect(dialog, "confirm-overwrite", G_CALLBACK(refuse_existing), nullptr);
        }
        if (request.suggested_name) gtk_file_chooser_set_current_name(chooser, request.suggested_name->c_str());
    }
    {
        std::lock_guard lock(mutex_);
        // From here until its response, the dialog is one that `close_all` has to destroy.
        open_.insert(dialog);
    }
    // Freed by the closure's destroy function when the handler goes with the widget, so both an
    // answer and `close_all` release it.
    auto* open = new Open{this, std::move(answer)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* o = static_cast<Open*>(data);
            // Anything but accept counts as cancelled, including closing the window.
            requests::DialogAnswer result = requests::DialogAnswer::cancelled();
            if (response == GTK_RESPONSE_ACCEPT) {
                gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                // GTK gives null when the choice has no local path.
                result = name ? requests::DialogAnswer::chosen(name) : requests::DialogAnswer::not_local();
                g_free(name);
            }
            // A promise takes one value and throws on a second; the reset makes a repeated
            // response harmless.
            if (o->answer) {
                o->answer->set_value(std::move(result));
                o->answer.reset();
            }
            {
                std::lock_guard lock(o->owner->mutex_);
                // Taken off the list before the destroy below, or `close_all` would later destroy
                // a dead widget.
                o->owner->open_.erase(GTK_WIDGET(d));
            }
            // Needs the widget alive, so it comes before the destroy; it does nothing if the
            // folder signal has already recorded this dialog.
            o->owner->record(GTK_WIDGET(d));
            // Drops the handler and with it `o`, so `o` must not be used after this.
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        open, +[](gpointer data, GClosure*) { delete static_cast<Open*>(data); }, GConnectFlags(0));
    // The chooser knows the folder it shows once it has loaded it.
    g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser* chooser, gpointer self) {
                         static_cast<GtkFileDialogs*>(self)->record(GTK_WIDGET(chooser));
                     }),
                     this);
    gtk_widget_show(dialog);
}

// Once per dialog: when it has loaded its first folder, else when it is answered.
void GtkFileDialogs::record(GtkWidget* dialog) {
    if (record_path_.empty() || g_object_get_data(G_OBJECT(dialog), "vantrel-recorded")) return;
    // Marked before the work, so further folder changes and the final response add no second line.
    g_object_set_data(G_OBJECT(dialog), "vantrel-recorded", GINT_TO_POINTER(1));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    json::Value v = json::Value::object();
    const GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    v.add("kind", json::Value::string(action == GTK_FILE_CHOOSER_ACTION_OPEN            ? "open"
                                      : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                                        : "save"));
    const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
    v.add("title", json::Value::string(title ? title : ""));
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    // A folder name is raw bytes that need not be UTF-8, which JSON text must be.
    v.add("folder", folder ? json::Value::string(utf8_lossy(folder)) : json::Value::null());
    g_free(folder);
    json::Value extensions = json::Value::array();
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    if (filter) {
        v.add("filter", json::Value::string(gtk_file_filter_get_name(filter)));
        // Read back from the filter itself: its name and patterns "(sa(us))".
        GVariant* form = gtk_file_filter_to_gvariant(filter);
        // Child 0 is the filter's name, child 1 its array of rules.
        GVariant* rules = g_variant_get_child_value(form, 1);
        for (gsize i = 0; i < g_variant_n_children(rules); ++i) {
            guint32 kind = 0;
            const gchar* pattern = nullptr;
            // "&s" lends the string from the variant, so it is copied into `p` before the unrefs
            // below.
            g_variant_get_child(rules, i, "(u&s)", &kind, &pattern);
            std::string p = pattern ? pattern : "";
            // Undoes the pattern made in `open_on_ui`: "*.txt" is recorded as "txt".
            if (p.rfind("*.", 0) == 0) p.erase(0, 2);
            extensions.push(json::Value::string(p));
        }
        g_variant_unref(rules);
        g_variant_unref(form);
    } else {
        v.add("filter", json::Value::null());
    }
    v.add("extensions", std::move(extensions));
    // Only a save dialog has a typed name, so the other kinds record null.
    gchar* name = action == GTK_FILE_CHOOSER_ACTION_SAVE ? gtk_file_chooser_get_current_name(chooser) : nullptr;
    v.add("suggested", name ? json::Value::string(name) : json::Value::null());
    g_free(name);
    // The question GTK was set to ask, and whether ours takes its place.
    const bool asks = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
    const bool keeps = g_object_get_data(G_OBJECT(dialog), kKeepText) != nullptr;
    // "refuse" when an existing file is kept, "ask" for GTK's own question, null for open and
    // folder dialogs.
    v.add("overwrite", asks ? json::Value::string(keeps ? "refuse" : "ask") : json::Value::null());
    v.add("transient", json::Value::from_bool(gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr));
    std::ofstream(record_path_, std::ios::app) << json::compact(v) << '\n';
}

void GtkFileDialogs::close_all() {
    require_ui_thread("the file dialogs closed");
    // Set first and never cleared: waiting workers give up, and tasks that still run open nothing.
    closed_ = true;
    std::set<GtkWidget*> open;
    {
        std::lock_guard lock(mutex_);
        // The set is emptied under the lock and the widgets destroyed after it, so no GTK code
        // runs with `mutex_` held.
        open.swap(open_);
    }
    // Destroying a dialog frees its response handler's data, and with it the promise: the
    // waiting worker gets the lost answer.
    for (GtkWidget* dialog : open) gtk_widget_destroy(dialog);
}

}  // namespace vantrel::desktop
