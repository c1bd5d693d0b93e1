// The shell's built-in operations as the page reaches them: every
// "plugin:{group}|{operation}" call is first checked against the window's
// permission set (and, for the HTTP client and the opener, against its URL
// scope), so that even a page that was taken over reaches only what the set
// grants. Granted operations this shell does not build on Linux (tray,
// images, menus, ...) answer "{name} is not available", never success.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "veskar/config/app_context.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/shell/http_client.hpp"
#include "veskar/shell/run_events.hpp"
#include "veskar/shell/updater.hpp"

namespace veskar {

// kUpdateProgressEvent: the event that carries the updater's progress
// ({"event": "Started" | "Progress" | "Finished", "data": ...}) to the page.
inline constexpr std::string_view kUpdateProgressEvent = "update-progress";
// kCloseRequestedEvent: sent to the page instead of closing the window while
// it listens for it.
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";

struct ShellServiceSettings {
  const AppContext* context = nullptr;
  std::string window = "main";  // the window whose page calls
  std::string web_domain;       // the HTTP client's scope
  size_t max_http_request_body = size_t(1) << 20;
  size_t max_http_response_body = size_t(8) << 20;
  HttpTrust http_trust;  // tests only
  UpdaterSettings updater;
  ProgramLaunch launch;            // what restart and install act on
  std::function<void()> clean_up;  // the exit clean-up, run before a restart
};

// built_shell_operations: the granted operations this shell builds, without
// their "plugin:" prefix ("dialog|message", ...); every other granted one
// answers "{name} is not available".
std::span<const std::string_view> built_shell_operations();

// emit_on_main delivers |event| with |payload| to the page of |app|'s window
// "main" from any thread: the delivery is posted to the main loop, where the
// page's script context lives (nothing when the window is gone).
void emit_on_main(GtkApplication* app, std::string event, OrderedJson payload);

// program_shell_service_settings: the compiled-in web domain and updater,
// the recorded launch and the program's exit clean-up.
ShellServiceSettings program_shell_service_settings(const AppContext& context);

class ShellServices {
 public:
  // |app| may be null (no window operations then); |events| answers the
  // event listeners and process exit.
  ShellServices(GtkApplication* app, RunEvents& events, ShellServiceSettings settings);
  ~ShellServices();
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // handle answers every "plugin:" call (true); false for any other name,
  // which belongs to the command router. Answers are given on the main
  // thread.
  bool handle(const std::string& name, const CommandArgs& args, CommandResponder respond);

  // install gives the window "main", when it opens, its close guard: the
  // close button sends "close-requested" to a page that listens for it and
  // keeps the window; without a listener the window closes.
  void install();
  // watch_window gives an already open window that guard.
  void watch_window(GtkWindow* window);

 private:
  struct Fetch;
  struct Update;
  void dispatch(const std::string& name, const CommandArgs& args, CommandResponder respond);
  void http(const std::string& op, const CommandArgs& args, const CommandResponder& respond);
  void updater(const std::string& op, const CommandArgs& args, const CommandResponder& respond);
  void opener(const std::string& op, const CommandArgs& args, const CommandResponder& respond);
  void message_box(const CommandArgs& args, const CommandResponder& respond);

  GtkApplication* app_;
  RunEvents& events_;
  ShellServiceSettings settings_;
  std::mutex mutex_;
  int64_t next_rid_ = 1;
  std::map<int64_t, std::shared_ptr<Fetch>> fetches_;
  std::map<int64_t, std::shared_ptr<Update>> updates_;
};

}  // namespace veskar
