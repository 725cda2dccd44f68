// The window tests' thread check, preloaded into the shell (LD_PRELOAD): a reference taken or
// dropped on a GTK, GDK, WebKit or JavaScriptCore object, a page's reply released or answered,
// or script run in the web view, anywhere but on the UI thread (the process's main thread, which
// runs the GTK main loop), stops the program with a line naming the call and the object's type.
// It sees every such call, the toolkit's own as well as the shell's, whatever the shell's code
// says of itself.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int off_ui_thread(void) { return (pid_t)syscall(SYS_gettid) != getpid(); }

static const char* toolkit_type(gpointer object) {
    if (!object) return NULL;
    const char* name = g_type_name(G_TYPE_FROM_INSTANCE(object));
    // Pixel buffers are made on GTK's icon-loading threads: the one toolkit type that may be.
    if (!name || strncmp(name, "GdkPixbuf", 9) == 0) return NULL;
    static const char* const prefixes[] = {"WebKit", "JSC", "Gtk", "Gdk"};
    for (size_t i = 0; i < sizeof prefixes / sizeof prefixes[0]; ++i) {
        if (strncmp(name, prefixes[i], strlen(prefixes[i])) == 0) return name;
    }
    return NULL;
}

static void caught(const char* call, const char* what) {
    char name[32];
    pthread_getname_np(pthread_self(), name, sizeof name);
    fprintf(stderr, "ui-thread check: %s(%s) on thread %s, not the UI thread\n", call, what, name);
    abort();
}

// The definition this one stands in front of.
#define NEXT(name)                        \
    static __typeof__(name)* next_##name; \
    if (!next_##name) next_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

gpointer(g_object_ref)(gpointer object) {
    NEXT(g_object_ref);
    const char* type = off_ui_thread() ? toolkit_type(object) : NULL;
    if (type) caught("g_object_ref", type);
    return next_g_object_ref(object);
}

void g_object_unref(gpointer object) {
    NEXT(g_object_unref);
    const char* type = off_ui_thread() ? toolkit_type(object) : NULL;
    if (type) caught("g_object_unref", type);
    next_g_object_unref(object);
}

// WebKit's reply is a boxed type, not an object.
void* webkit_script_message_reply_ref(void* reply) {
    NEXT(webkit_script_message_reply_ref);
    if (off_ui_thread()) caught("webkit_script_message_reply_ref", "WebKitScriptMessageReply");
    return next_webkit_script_message_reply_ref(reply);
}

void webkit_script_message_reply_unref(void* reply) {
    NEXT(webkit_script_message_reply_unref);
    if (off_ui_thread()) caught("webkit_script_message_reply_unref", "WebKitScriptMessageReply");
    next_webkit_script_message_reply_unref(reply);
}

void webkit_script_message_reply_return_value(void* reply, void* value) {
    NEXT(webkit_script_message_reply_return_value);
    if (off_ui_thread()) caught("webkit_script_message_reply_return_value", "WebKitScriptMessageReply");
    next_webkit_script_message_reply_return_value(reply, value);
}

void* jsc_value_new_string(void* context, const char* text) {
    NEXT(jsc_value_new_string);
    if (off_ui_thread()) caught("jsc_value_new_string", "JSCContext");
    return next_jsc_value_new_string(context, text);
}

void webkit_web_view_evaluate_javascript(void* view, const char* script, gssize length, const char* world,
                                         const char* source, void* cancellable, void* callback, gpointer data) {
    NEXT(webkit_web_view_evaluate_javascript);
    if (off_ui_thread()) caught("webkit_web_view_evaluate_javascript", "WebKitWebView");
    next_webkit_web_view_evaluate_javascript(view, script, length, world, source, cancellable, callback, data);
}
