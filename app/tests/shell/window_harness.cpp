/*
 * Runs the program's window inside the test process and turns the asynchronous signals of GTK and
 * WebKit into blocking calls. open builds the application once; from then on signal handlers write
 * the window's size and load state into the shared ShellWindow. run_until iterates the default
 * main context until a condition over that state holds, and load and call both start a request and
 * then wait through it. The sanitizer defaults at the end apply to the whole test binary.
 */
#include "window_harness.hpp"

#include <gtest/gtest.h>

#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/main_window.hpp"

namespace veskar::testing {
namespace {

// Counting the events lets a test note the count before a resize and wait for it to grow.
// Returning FALSE lets GTK's own handling of the event continue.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  ++self->configure_events;
  self->width = event->width;
  self->height = event->height;
  return FALSE;
}

// A start clears finished and a finish sets it, so the flag follows the latest load. WebKit
// reports FINISHED after a failed load too, so finished means that the load ended, not that it
// succeeded.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->finished = false;
    self->load_starts.emplace_back(webkit_web_view_get_uri(view));
  }
  if (event == WEBKIT_LOAD_FINISHED) self->finished = true;
}

struct Call {
  bool done = false;
  std::string json;
  std::string error;
};

void on_call_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    call->error = error->message;
    g_error_free(error);
  } else {
    // undefined has no JSON form, so a script without a return value is reported as "null", which
    // Json::parse accepts.
    if (jsc_value_is_undefined(value)) {
      call->json = "null";
    } else {
      char* json = jsc_value_to_json(value, 0);
      call->json = json ? json : "null";
      g_free(json);
    }
    g_object_unref(value);
  }
  // Set last, when json or error is already filled in, because this ends the wait in
  // ShellWindow::call.
  call->done = true;
}

}  // namespace

ShellWindow& ShellWindow::open(const AppContext& context) {
  static ShellWindow* shell = nullptr;
  if (shell != nullptr) {
    // Contexts are told apart by their asset table's pointer. Opening with the same table returns
    // the page as the previous test left it, globals included; another table replaces the context
    // in place and reloads.
    if (shell->context.assets != context.assets) {
      shell->context = context;
      shell->load(std::string(kPageOrigin) + "/" + std::string(context.window.start_page));
    }
    return *shell;
  }
  shell = new ShellWindow();
  shell->context = context;
  if (!gtk_init_check(nullptr, nullptr)) {
    ADD_FAILURE() << "no display: run under with_display.sh";
    std::abort();
  }
  GtkApplication* app =
      gtk_application_new(std::string(context.package.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // The commands and the window are installed before registration and activation, and GApplication
  // must be registered before it can be activated.
  add_app_commands(shell->router, system_keyring());
  install_main_window(app, shell->context, shell->bridge);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    ADD_FAILURE() << "cannot register the application: " << error->message;
    std::abort();
  }
  g_application_activate(G_APPLICATION(app));
  GList* windows = gtk_application_get_windows(app);
  if (windows == nullptr || windows->next != nullptr) {
    ADD_FAILURE() << "activation must open exactly one window";
    // Aborting is the way out here because open returns a reference whose window and view the
    // callers use at once.
    std::abort();
  }
  shell->window = GTK_WINDOW(windows->data);
  shell->view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shell->window)));
  g_signal_connect(shell->window, "configure-event", G_CALLBACK(&on_configure), shell);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(&on_load_changed), shell);
  // The start page's load began inside activation, before the handler above.
  shell->load_starts.emplace_back(webkit_web_view_get_uri(shell->view));
  // Waiting for a configure event as well as the load ensures that width and height hold a real
  // size when the first caller reads them.
  shell->run_until([] { return shell->finished && shell->configure_events > 0; });
  return *shell;
}

void ShellWindow::run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

Result<Json> ShellWindow::call(const std::string& body) {
  // The callback writes into this stack object, so the function must not return before done is
  // set.
  Call call;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_call_done, &call);
  run_until([&] { return call.done; });
  if (!call.error.empty()) return fail(call.error);
  return Json::parse(call.json);
}

void answer_next_message_box(const std::string& label, std::string* asked) {
  struct Wanted {
    std::string label;
    std::string* asked;
  };
  // A lambda passed as a C callback cannot capture, so the label and the target live in a static.
  // It holds one request at a time, and |asked| must outlive the wait for the box.
  static Wanted wanted;
  wanted = {label, asked};
  g_signal_add_emission_hook(
      g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
        auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
        if (!GTK_IS_MESSAGE_DIALOG(widget)) return TRUE;
        // Only the responses 0, 1 and 2 are searched. GTK's predefined responses are negative, so
        // buttons added with those are not found.
        for (gint id = 0; id < 3; ++id) {
          GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), id);
          if (button != nullptr && gtk_button_get_label(GTK_BUTTON(button)) == wanted.label) {
            if (wanted.asked != nullptr) {
              gchar* text = nullptr;
              g_object_get(widget, "text", &text, nullptr);
              *wanted.asked = text != nullptr ? text : "";
              g_free(text);
            }
            // The click waits for an idle callback because the dialog is still in the middle of
            // its map signal here.
            g_idle_add(
                [](gpointer b) -> gboolean {
                  gtk_button_clicked(GTK_BUTTON(b));
                  return G_SOURCE_REMOVE;
                },
                button);
            return FALSE;  // done: the hook removes itself
          }
        }
        return TRUE;
      },
      nullptr, nullptr);
}

void ShellWindow::load(const std::string& uri) {
  // Cleared before the request; otherwise the true left by the previous load would end the wait at
  // once.
  finished = false;
  webkit_web_view_load_uri(view, uri.c_str());
  run_until([this] { return finished; });
}

}  // namespace veskar::testing

// Fontconfig's caches and JavaScriptCore's process-wide structures, made
// while GTK and WebKit start, are never freed before exit; they are not the
// program's to free. Nor is what a library's constructor allocates while it
// is loaded (GLib's first quark block, given up on purpose once GTK's file
// chooser has made more quarks than it holds). Read by LeakSanitizer in the
// sanitizer build only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:_dl_init\n";
}

// GLib and GTK are built without frame pointers: only full unwinding reaches
// the loader frame that suppression names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
