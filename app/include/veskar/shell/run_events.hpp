// What the running program does when it is asked to end: the quit guard,
// which holds an exit request back while the interface has unsaved work and
// asks the page instead ("quit-requested"), the shell's own "plugin:" calls
// (event listen and unlisten, process exit), the start-up hook and the
// clean-up at exit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veskar/router/command_router.hpp"

namespace veskar {

// kPurgeKeystoreSwitch: the one command-line switch. Given, the program
// deletes this install's signing keys and exits without a window.
inline constexpr std::string_view kPurgeKeystoreSwitch = "--veskar-uninstall-purge-keystore";

// purge_keystore_requested returns true when one of the |argc| arguments, the
// program path included, is exactly the switch, byte for byte.
bool purge_keystore_requested(int argc, char** argv);

class RunEvents {
 public:
  // |end| ends the event loop; the process then exits with the code given.
  RunEvents(GtkApplication* app, std::function<void(int code)> end) : app_(app), end_(std::move(end)) {}

  // exit_requested: a request without |code| (the app.quit action, the end
  // of the session) is held back while unsaved work exists and the window
  // "main" shows a page, which is then sent "quit-requested"; every other
  // request ends the loop at once. Returns true when the request was held.
  bool exit_requested(std::optional<int> code);

  // plugin answers "plugin:event|listen", "plugin:event|unlisten" and
  // "plugin:process|exit"; false for any other name.
  bool plugin(const std::string& name, const CommandArgs& args, const CommandResponder& respond);

  // listening returns true while the page holds a listener for |event|.
  bool listening(std::string_view event) const;
  // forget_listeners drops every listener: the page that held them is gone
  // (a new load started, or its web process ended).
  void forget_listeners() { listeners_.clear(); }

 private:
  GtkApplication* app_;
  std::function<void(int)> end_;
  int64_t next_listener_ = 1;
  std::map<int64_t, std::string> listeners_;  // id -> event
};

// install_run_events gives |app| its "quit" action and its end-of-session
// guard, both exit requests without a code, and the start-up hook
// (setup_app); |events| must outlive |app|.
void install_run_events(GtkApplication* app, RunEvents& events);

// TerminationSignals: while it lives, SIGTERM and SIGINT are exit requests
// with code 0 to |events|, handled on the main loop: the program ends through
// the same clean-up as its quit, instead of dying where it stands.
class TerminationSignals {
 public:
  explicit TerminationSignals(RunEvents& events);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  std::vector<guint> sources_;
};

// setup_app: run once when the event loop is ready; starts the removal of
// stale print folders without waiting for it.
void setup_app();

// on_exit: the clean-up as the loop ends; removes the print folder this run
// recorded. Failures are ignored.
void on_exit();

// main_view returns the web view of the window "main", or null when it is
// not open.
WebKitWebView* main_view(GtkApplication* app);

}  // namespace veskar
