#include "app.h"

#include <glib/gstdio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "assets.h"
#include "backend_port.h"
#include "bridge_policy.h"
#include "bridge_script.h"
#include "commands.h"
#include "language_choice.h"
#include "requests/common/file_replace.h"
#include "requests/request_bound.h"
#include "requests/shell/file_dialogs.h"
#include "requests/files/file_texts.h"
#include "gtk_dialogs.h"
#include "instance_lock.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "json/writer.h"
#include "links.h"
#include "page_probe.h"
#include "ui_thread.h"
#include "window_icon.h"
#include "window_state.h"
#include "worker_pool.h"

namespace vantrel::desktop {
namespace {

// A script run at the start of every document of ours in the top frame, before the page's own.
void add_page_script(WebKitUserContentManager* content, std::string_view source_text) {
    const std::string pattern = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string source(source_text);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Whether a GPU's render node can be opened, which hardware-accelerated drawing needs.
bool gpu_render_node_usable() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool usable = false;
    while (const gchar* name = g_dir_read_name(dir)) {
        if (!g_str_has_prefix(name, "renderD")) continue;
        const std::string path = std::string("/dev/dri/") + name;
        if (g_access(path.c_str(), R_OK | W_OK) == 0) {
            usable = true;
            break;
        }
    }
    g_dir_close(dir);
    return usable;
}

// One pending answer to the page. Dropping it unanswered still releases WebKit's objects. A task
// carries it to the worker and back inside its responder, so it lives in a UiShared: whichever
// thread lets go of it last, its context and reply are released on the UI thread.
class PendingReply {
public:
    PendingReply(JSCContext* context, WebKitScriptMessageReply* reply)
        : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}
    ~PendingReply() {
        require_ui_thread("a page's reply released");
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const std::string& text) {
        require_ui_thread("a page's reply answered");
        if (answered_) return;
        answered_ = true;
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    JSCContext* context_;
    WebKitScriptMessageReply* reply_;
    bool answered_ = false;
};

std::string envelope(const std::string& command, const Reply& reply) {
    json::Value out = json::Value::object();
    if (reply.ok) {
        out.add("ok", reply.value);
        // The dispatcher's replies are written in the reply form; the logbook records keep
        // their declared key order.
        return command == "desktop_request" || requests::is_file_command(command) ? json::sorted(out) : json::compact(out);
    }
    out.add("err", json::Value::string(reply.error));
    return json::compact(out);
}

class DesktopApp {
public:
    int run();

private:
    bool set_up(std::string& failure);
    void build_window();
    void restore_window_state();
    void save_window_state();
    void emit(const char* event, std::string payload_json);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void serve(WebKitURISchemeRequest* request);
    void set_theme(std::optional<bool> dark);
    void set_web_language(bool english);
    void remember_language(bool english);
    void make_dialogs();
    // A file of the shell's own in the data folder.
    std::string beside_state(const char* name) const {
        return (data_folder_.empty() ? std::string() : data_folder_ + "/") + name;
    }
    void show_with_page();
    void show_window();
    void listen_for_second_starts();
    void add_probe(WebKitUserContentManager* content, const PageProbe& probe);

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    void begin_stop();
    bool finish_stop();
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

    std::string data_folder_;
    std::optional<InstanceLock> instance_;
    GSocketService* second_starts_ = nullptr;
    std::string state_path_;
    std::unique_ptr<BackendPort> port_;
    WorkerPool pool_;
    std::unique_ptr<CommandRouter> router_;
    GtkFileDialogs* gtk_dialogs_ = nullptr;  // owned by dialogs_ when the native dialogs are used
    std::unique_ptr<requests::FileDialogs> dialogs_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WindowState state_;
    gboolean system_dark_ = FALSE;
    bool shown_ = false;
    static constexpr guint kLongestHiddenMs = 3000;
    // The logbooks' stop at a close runs on `closing_`; the program ends at its deadline at the
    // latest.
    static constexpr std::chrono::milliseconds kLongestStop{2000};
    bool stop_started_ = false;
    std::chrono::steady_clock::time_point stop_deadline_;
    std::thread closing_;
};

bool DesktopApp::set_up(std::string& failure) {
    state_path_ = beside_state(kWindowStateFile);
    try {
        port_ = open_backend(data_folder_);
    } catch (const Error& e) {
        failure = e.what();
        return false;
    }
    // The page reads again only for a notice numbered above the snapshot it shows.
    port_->on_changed([this](uint64_t notice) { emit("vantrel-changed", "{\"notice\":" + std::to_string(notice) + "}"); });
    port_->on_progress([this](json::Value value) { emit("vantrel-progress", json::compact(value)); });
    ShellHooks hooks;
    hooks.post_to_ui = post_to_ui;
    hooks.open_uri = open_uri;
    hooks.set_theme = [this](std::optional<bool> dark) { set_theme(dark); };
    hooks.set_web_language = [this](bool english) { set_web_language(english); };
    hooks.remember_language = [this](bool english) { remember_language(english); };
    make_dialogs();
    hooks.dialogs = dialogs_.get();
    router_ = std::make_unique<CommandRouter>(*port_, pool_, std::move(hooks));
    return true;
}

// The native dialogs; the test settings answer them from a file instead, and record them. Each
// starts in the folder its kind of file was last used in, kept beside the window's state.
void DesktopApp::make_dialogs() {
    const char* answers = std::getenv("VANTREL_DIALOG_ANSWERS");
    const char* record = std::getenv("VANTREL_DIALOG_RECORD");
    std::unique_ptr<requests::FileDialogs> dialogs;
    if (answers && *answers) {
        dialogs = requests::dialogs_from_environment(nullptr);
    } else {
        auto native = std::make_unique<GtkFileDialogs>(
            post_to_ui, [this] { return window_ ? GTK_WINDOW(window_) : nullptr; }, record ? record : "");
        gtk_dialogs_ = native.get();
        dialogs = std::move(native);
    }
    dialogs_ = std::make_unique<requests::FolderDialogs>(beside_state(requests::kDialogFoldersFile), std::move(dialogs));
}

void DesktopApp::emit(const char* event, std::string payload_json) {
    post_to_ui([this, script = emit_script(event, payload_json)] {
        require_ui_thread("an event sent to the page");
        if (!view_) return;
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri || !is_app_uri(uri)) return;
        // Delivery is best effort: a page that is reloading simply misses the event.
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
}

void DesktopApp::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    require_ui_thread("a page's message handled");
    auto pending = UiShared<PendingReply>::make(jsc_value_get_context(value), reply);
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri || !bridge_accepts(uri)) {
        pending->answer(envelope("", Reply::failure("the shell answers only its own pages")));
        return;
    }
    std::string command;
    json::Value args = json::Value::object();
    bool well_formed = false;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        try {
            // A request far beyond any real one is refused before the reader builds its tree.
            requests::check_request_text(text);
        } catch (const Error& e) {
            g_free(text);
            pending->answer(envelope("", Reply::failure(e.what())));
            return;
        }
        try {
            json::Value message = json::parse_value(text);
            const json::Value* cmd = message.find("cmd");
            if (message.is_object() && cmd && cmd->is_string()) {
                command = cmd->str;
                if (const json::Value* a = message.find("args")) args = *a;
                well_formed = true;
            }
        } catch (const Error&) {
        }
        g_free(text);
    }
    if (!well_formed) {
        pending->answer(envelope("", Reply::failure("malformed command message")));
        return;
    }
    router_->dispatch(command, args, [pending, command](Reply r) { pending->answer(envelope(command, r)); });
}

void DesktopApp::serve(WebKitURISchemeRequest* request) {
    require_ui_thread("a page asset served");
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string> bytes;
    std::string path;
    if (uri && is_app_uri(uri)) {
        path = asset_path(webkit_uri_scheme_request_get_path(request));
        bytes = asset(path);
    }
    const bool found = bytes.has_value();
    if (!found) bytes = std::string("not found");
    const gsize size = bytes->size();
    GBytes* data = g_bytes_new(bytes->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
    const std::string type = found ? std::string(content_type_for(path)) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Once headers are given, WebKit takes the type from them too: without it here a style
    // sheet would be refused as having no CSS type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", std::string(found ? cache_control_for(path) : "no-store").c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void DesktopApp::set_theme(std::optional<bool> dark) {
    require_ui_thread("the window's theme set");
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    const gboolean wanted = dark ? (*dark ? TRUE : FALSE) : system_dark_;
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    // Restyling the window holds the GTK thread for tens of milliseconds, which the page's
    // start, calling this at every load, cannot spare.
    if (now != wanted) g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
}

// The engine's own texts (the file picker's button and its "no file" line, the page's languages)
// follow the interface language rather than the desktop's.
// The page names its language at every load: the file is written only when the choice changes.
void DesktopApp::remember_language(bool english) {
    const std::string path = beside_state(kLanguageFile);
    if (read_language_choice(path) == english) return;
    try {
        requests::write_file_replacing(path, language_choice_text(english));
    } catch (const Error& e) {
        // The shell then speaks the locale's language before the page, as before any choice.
        std::fprintf(stderr, "vantrel: cannot keep the interface language in %s: %s\n", path.c_str(), e.what());
    }
}

void DesktopApp::set_web_language(bool english) {
    require_ui_thread("the web view's languages set");
    if (!view_) return;
    static const gchar* const polish[] = {"pl-PL", "pl", nullptr};
    static const gchar* const british[] = {"en-GB", "en", nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(view_), english ? british : polish);
}

gboolean DesktopApp::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<DesktopApp*>(self)->handle_message(value, reply);
    return TRUE;
}

gboolean DesktopApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean DesktopApp::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* app = static_cast<DesktopApp*>(self);
    app->save_window_state();
    // The window goes at once; the close request's stop of every logbook's services runs behind
    // it, never on this thread.
    gtk_widget_hide(app->window_);
    gdk_display_flush(gtk_widget_get_display(app->window_));
    app->begin_stop();
    return FALSE;
}

void DesktopApp::begin_stop() {
    if (!port_ || stop_started_) return;
    stop_started_ = true;
    stop_deadline_ = std::chrono::steady_clock::now() + kLongestStop;
    closing_ = std::thread([this] { port_->shutdown(); });
}

// The exit request: the logbooks' second stop changes nothing the first one left running, and the
// workers finish what they run. The program waits for them until the stop's deadline, then ends
// without them: what a store had half written its journal undoes at the next opening.
bool DesktopApp::finish_stop() {
    begin_stop();
    if (!port_) return true;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread exiting([this, done] {
        if (closing_.joinable()) closing_.join();
        port_->shutdown();
        pool_.stop();
        done->set_value();
    });
    if (finished.wait_until(stop_deadline_) == std::future_status::ready) {
        exiting.join();
        return true;
    }
    exiting.detach();
    std::fprintf(stderr, "vantrel: the background work did not stop within %lld s; it ends with the program\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kLongestStop).count()));
    return false;
}

gboolean DesktopApp::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* app = static_cast<DesktopApp*>(self);
    if (!app->state_.maximized && !app->state_.fullscreen) {
        gint w = 0, h = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(app->window_), &w, &h);
        gtk_window_get_position(GTK_WINDOW(app->window_), &x, &y);
        app->state_.width = w;
        app->state_.height = h;
        app->state_.x = x;
        app->state_.y = y;
    }
    return FALSE;
}

gboolean DesktopApp::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* app = static_cast<DesktopApp*>(self);
    const bool was_normal = !app->state_.maximized && !app->state_.fullscreen;
    app->state_.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    app->state_.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    if (was_normal && (app->state_.maximized || app->state_.fullscreen)) {
        app->state_.prev_x = app->state_.x;
        app->state_.prev_y = app->state_.y;
    }
    return FALSE;
}

void DesktopApp::restore_window_state() {
    const auto saved = read_window_state(state_path_);
    if (!saved) {
        state_.prev_x = state_.x;
        state_.prev_y = state_.y;
        return;
    }
    state_.width = std::max<int64_t>(saved->width, kMinimumWidth);
    state_.height = std::max<int64_t>(saved->height, kMinimumHeight);
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(state_.width), static_cast<gint>(state_.height));
    // Only to a place that some monitor still shows; otherwise the system places the window.
    GdkDisplay* display = gtk_widget_get_display(window_);
    const GdkRectangle wanted{static_cast<int>(saved->x), static_cast<int>(saved->y), static_cast<int>(state_.width),
                              static_cast<int>(state_.height)};
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (gdk_rectangle_intersect(&wanted, &area, nullptr)) {
            gtk_window_move(GTK_WINDOW(window_), wanted.x, wanted.y);
            state_.x = saved->x;
            state_.y = saved->y;
            break;
        }
    }
    state_.prev_x = saved->prev_x;
    state_.prev_y = saved->prev_y;
    gtk_window_set_decorated(GTK_WINDOW(window_), saved->decorated);
    // A window that was hidden when the state was written still opens: an invisible window
    // could never be closed or shown again.
    if (saved->maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (saved->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
}

void DesktopApp::save_window_state() {
    WindowState out = state_;
    out.visible = gtk_widget_get_visible(window_);
    out.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
    try {
        write_window_state(state_path_, out);
    } catch (const Error& e) {
        std::fprintf(stderr, "vantrel: %s\n", e.what());
    }
}

// A benchmark build's script beside the bridge, on our pages only; its notes go to the probe.
void DesktopApp::add_probe(WebKitUserContentManager* content, const PageProbe& probe) {
    constexpr const char* kHandler = "vantrelProbe";
    g_signal_connect(
        content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
            if (jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                static_cast<const PageProbe*>(data)->note(text);
                g_free(text);
            }
            JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
            webkit_script_message_reply_return_value(reply, none);
            g_object_unref(none);
            return TRUE;
        }),
        const_cast<PageProbe*>(&probe));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
    add_page_script(content, probe.script);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<const PageProbe*>(data)->note("window");
                         return FALSE;
                     }),
                     const_cast<PageProbe*>(&probe));
}

// The window appears once WebKit has the page, so that it never stands blank while WebKit's
// processes start (on a busy machine most of a second); the page draws its frame in the next
// moments. Should the page never come, the window appears all the same.
void DesktopApp::show_with_page() {
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED)
                             static_cast<DesktopApp*>(self)->show_window();
                     }),
                     this);
    g_signal_connect_swapped(view_, "web-process-terminated", G_CALLBACK(+[](DesktopApp* self) { self->show_window(); }), this);
    g_timeout_add(
        kLongestHiddenMs,
        +[](gpointer self) -> gboolean {
            static_cast<DesktopApp*>(self)->show_window();
            return G_SOURCE_REMOVE;
        },
        this);
}

void DesktopApp::show_window() {
    if (!window_ || shown_) return;
    shown_ = true;
    gtk_widget_show(window_);
}

void DesktopApp::build_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "vantrel");
    // The pixel buffer only borrows the constant table.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
                                               kWindowIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
    GdkGeometry hints{};
    hints.min_width = kMinimumWidth;
    hints.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    restore_window_state();

    const std::string webview_data = (data_folder_.empty() ? std::string() : data_folder_ + "/") + "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", webview_data.c_str(), "base-cache-directory", (webview_data + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string scheme(kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<DesktopApp*>(self)->serve(request); }, this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(kBridgeHandler);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    add_page_script(content, kBridgeScript);
    if (const PageProbe* probe = page_probe()) add_probe(content, *probe);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Console output may carry what the page was handling; it stays out of our streams.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // Without a GPU, WebKit's compositor would run OpenGL in software: compiling its shaders
    // kept the window blank for seconds at the first start and long after later ones, where
    // drawing the page straight on the processor shows it at once.
    if (!gpu_render_node_usable())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<DesktopApp*>(self)->view_ = nullptr;
                         gtk_main_quit();
                     }),
                     this);
}

// A second start on this data folder asks for the window (ask_to_show): it comes to the front.
// Without the socket a second start still refuses; it then says so in a window of its own.
void DesktopApp::listen_for_second_starts() {
    const std::string name = instance_socket_name(data_folder_);
    GSocketAddress* address =
        g_unix_socket_address_new_with_type(name.c_str(), static_cast<gint>(name.size()), G_UNIX_SOCKET_ADDRESS_ABSTRACT);
    GSocketService* service = g_socket_service_new();
    GError* error = nullptr;
    const gboolean listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                             G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    if (!listening) {
        g_clear_error(&error);
        g_object_unref(service);
        return;
    }
    g_signal_connect(service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer self) -> gboolean {
                         auto* app = static_cast<DesktopApp*>(self);
                         if (app->window_) gtk_window_present(GTK_WINDOW(app->window_));
                         return FALSE;
                     }),
                     this);
    g_socket_service_start(service);
    second_starts_ = service;
}

// A start that cannot go on says why on stderr and, where a display can be opened, in a small
// window of its own too: started from the launcher, the operator sees no terminal. Both in the
// language of the locale, which is the interface's until its page runs.
void report_start_failure(const std::string& line, const std::string& heading, std::string reason) {
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return;
    const bool polish = !vantrel::english();
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), polish ? "Zamknij" : "Close", GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), "vantrel");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

std::string cannot_start_heading() { return bilingual("Nie można uruchomić vantrela", "vantrel cannot start"); }

int DesktopApp::run() {
    claim_ui_thread();
    g_set_prgname("vantrel");
    g_set_application_name("vantrel");
    data_folder_ = choose_data_folder(std::getenv("VANTREL_DATA"), g_get_user_data_dir());
    // Until the page names the operator's language, the shell and the backend speak the one the
    // operator last chose (the locale's before any choice): a start that cannot go on says why
    // in it.
    set_interface_language(shell_speaks_english(data_folder_) ? Language::English : Language::Polish);
    // Before anything is opened or written in the data folder: a second program on the same
    // folder would write beside the first.
    try {
        instance_ = InstanceLock::take(data_folder_);
    } catch (const Error& e) {
        report_start_failure(std::string("cannot start vantrel desktop: ") + e.what(), cannot_start_heading(), e.what());
        return 1;
    }
    if (!instance_) {
        // The first program brings its window to the front, and this one says why it opens
        // nothing there.
        ask_to_show(data_folder_);
        const std::string text = already_open_text(data_folder_);
        report_start_failure(text, bilingual("vantrel jest już otwarty", "vantrel is already open"), text);
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot start vantrel desktop: no display to open the window on\n");
        return 1;
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_get(settings, "gtk-application-prefer-dark-theme", &system_dark_, nullptr);
    }
    std::string failure;
    if (!set_up(failure)) {
        report_start_failure("cannot start vantrel desktop: " + failure, cannot_start_heading(), failure);
        return 1;
    }
    build_window();
    listen_for_second_starts();
    webkit_web_view_load_uri(view_, std::string(kStartPage).c_str());
    show_with_page();
    gtk_main();
    // Dialogs still open close unanswered, so no worker waits for them.
    if (gtk_dialogs_) gtk_dialogs_->close_all();
    if (!finish_stop()) {
        // Work still running would meet the program's objects as they are destroyed.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace

int run_desktop() {
    static DesktopApp app;
    return app.run();
}

}  // namespace vantrel::desktop
