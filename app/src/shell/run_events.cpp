/*
 * Handles how a run starts, listens for page events and ends. The quit action, the session's end,
 * termination signals and the page's own exit command all meet in RunEvents::exit_requested, which
 * either asks the page about unsaved work or calls end_. RunEvents also keeps the table of the
 * page's event listeners, changed by the plugin commands and read by listening. At startup a
 * background thread clears stale print folders, and on_exit removes the folders this run recorded.
 */
#include "veskar/shell/run_events.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/command_bridge.hpp"
#include "veskar/shell/help_pages.hpp"
#include "veskar/shell/print_dirs.hpp"

namespace veskar {

bool purge_keystore_requested(int argc, char** argv) {
  // The switch must be a whole argument, so one with anything added does not match. Null entries
  // are skipped because a string_view cannot be built from them.
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == kPurgeKeystoreSwitch) return true;
  return false;
}

// Looks only at the direct child of each window and takes the first web view, or gives null when
// there is none.
WebKitWebView* main_view(GtkApplication* app) {
  for (GList* w = gtk_application_get_windows(app); w != nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
  }
  return nullptr;
}

// Returns true when the exit is held back for the page to decide. That takes a request without a
// code, unsaved work and a view to ask in; if one is missing, end_ is called. For example,
// exit_requested(3) calls end_(3) even with unsaved work.
bool RunEvents::exit_requested(std::optional<int> code) {
  if (!code && unsaved_state().load()) {
    if (WebKitWebView* view = main_view(app_)) {
      // The page asks the user and ends the process itself when told to.
      emit_event(view, "quit-requested", OrderedJson());
      return true;
    }
  }
  end_(code.value_or(0));
  return false;
}

// Returns whether the name was one of these commands, not whether it succeeded: bad arguments are
// answered with an error and still give true. False means respond was not called, so the caller
// must answer.
bool RunEvents::plugin(const std::string& name, const CommandArgs& args, const CommandResponder& respond) {
  auto answer = [&](Result<CommandAnswer> result) {
    respond(result ? std::move(*result) : CommandAnswer{CommandError{result.error()}});
  };
  if (name == "plugin:event|listen") {
    ArgReader reader(name, args);
    Result<std::string> event = reader.text("event");
    if (!event) return answer(fail(event.error())), true;
    listeners_[next_listener_] = *event;
    // The listener was stored under the current number, which is answered before it is raised:
    // with next_listener_ at 5, the page gets 5 and the next listener 6.
    answer(CommandAnswer{OrderedJson(next_listener_++)});
    return true;
  }
  if (name == "plugin:event|unlisten") {
    ArgReader reader(name, args);
    Result<std::string> event = reader.text("event");
    if (!event) return answer(fail(event.error())), true;
    Result<int32_t> id = reader.int32("eventId");
    if (!id) return answer(fail(id.error())), true;
    // The id and the event name must both match. An unknown or already removed id changes nothing
    // and still gets a normal answer.
    if (auto it = listeners_.find(*id); it != listeners_.end() && it->second == *event) listeners_.erase(it);
    answer(CommandAnswer{OrderedJson()});
    return true;
  }
  if (name == "plugin:process|exit") {
    ArgReader reader(name, args);
    Result<int32_t> code = reader.int32("code");
    if (!code) return answer(fail(code.error())), true;
    // Answered first, because end_ may not return.
    answer(CommandAnswer{OrderedJson()});
    // A request with a code is never held back, whatever is unsaved.
    exit_requested(*code);
    return true;
  }
  return false;
}

// Several ids can share an event name, so removing one listener may leave the event still listened
// to.
bool RunEvents::listening(std::string_view event) const {
  for (const auto& [id, name] : listeners_)
    if (name == event) return true;
  return false;
}

namespace {

void on_quit(GSimpleAction*, GVariant*, gpointer data) { static_cast<RunEvents*>(data)->exit_requested(std::nullopt); }

void on_query_end(GtkApplication* app, gpointer data) {
  // Held: the session manager waits until the page has asked the user.
  if (static_cast<RunEvents*>(data)->exit_requested(std::nullopt))
    gtk_application_inhibit(app, gtk_application_get_active_window(app), GTK_APPLICATION_INHIBIT_LOGOUT,
                            "Unsaved changes");
}

void on_startup(GApplication*, gpointer) { setup_app(); }

}  // namespace

// Call this before the application runs, or "startup" is missed. The signals keep a bare pointer
// to events, which must outlive their use.
void install_run_events(GtkApplication* app, RunEvents& events) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(&on_quit), &events);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  // The action map holds its own reference, so this one is no longer needed.
  g_object_unref(quit);
  // The session's end asks first, like the quit action.
  g_object_set(app, "register-session", TRUE, nullptr);
  g_signal_connect(app, "query-end", G_CALLBACK(&on_query_end), &events);
  g_signal_connect(app, "startup", G_CALLBACK(&on_startup), nullptr);
}

TerminationSignals::TerminationSignals(RunEvents& events) {
  // GLib runs these callbacks from the main loop and not inside the signal handler, so they may do
  // ordinary work such as ending the run.
  for (int signal : {SIGTERM, SIGINT}) {
    sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          // Passing 0 instead of nullopt means a termination signal does not wait for the page,
          // even with unsaved work.
          static_cast<RunEvents*>(data)->exit_requested(0);
          return G_SOURCE_CONTINUE;
        },
        &events));
  }
}

TerminationSignals::~TerminationSignals() {
  // Stops callbacks from reaching events after this object is gone.
  for (guint source : sources_) g_source_remove(source);
}

void setup_app() {
  // Touches only folders of other, dead or stale, runs: nothing to wait for.
  std::thread([] { clean_stale_print_dirs(); }).detach();
}

namespace {

// remove_recorded_dir removes the folder |recorded| names, with everything in
// it, never following a link; failures are ignored.
void remove_recorded_dir(Guarded<std::optional<std::string>>& recorded) {
  recorded.with([](std::optional<std::string>& dir) {
    if (!dir) return;
    std::string path = *dir;
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return;
    // Splits the path at its last slash: "/tmp/a" opens "/tmp" and removes "a", while "/a" needs
    // "/" because the part before its slash is empty. The temporary string lives until open
    // returns.
    int parent = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    remove_tree_at(parent, path.substr(slash + 1));
    close(parent);
  });
}

}  // namespace

void on_exit() {
  // A folder that was never recorded is skipped, so this also suits a run that made neither.
  remove_recorded_dir(print_temp_dir());
  remove_recorded_dir(help_pages_dir());
}

}  // namespace veskar
