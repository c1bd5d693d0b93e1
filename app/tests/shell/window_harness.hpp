// Drives the program's real window from a test: a GtkApplication with the
// shell's window installed, its main loop iterated until an awaited event has
// happened, and script run in the page with webkit's JavaScript calls.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "veskar/base/json.hpp"
#include "veskar/base/result.hpp"
#include "veskar/config/app_context.hpp"
#include "veskar/shell/command_bridge.hpp"

namespace veskar::testing {

class ShellWindow {
 public:
  // open returns the process's one window showing |context|'s start page. The
  // window is opened on first use; a later call with another context serves
  // that context's assets from then on and reloads the start page.
  static ShellWindow& open(const AppContext& context);

  // run_until iterates the main loop, blocking for events, until |done|.
  void run_until(const std::function<bool()>& done);

  // call runs |body| as the body of an async function in the page and
  // returns its JSON result, or the script's error message.
  Result<Json> call(const std::string& body);

  // load shows |uri| and waits until it has finished loading.
  void load(const std::string& uri);

  AppContext context{};  // what the window serves
  // The commands its pages reach: the program's own, and rows tests add.
  CommandRouter router;
  CommandBridge bridge{&router, {}};
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int configure_events = 0;
  int width = 0;  // the window's size at its last configure event
  int height = 0;
  std::vector<std::string> load_starts;  // every load the view started
  bool finished = false;                 // the latest load finished
};

// answer_next_message_box clicks the button labelled |label| of the next
// message box as soon as it is mapped; |asked|, when given, receives the
// box's text.
void answer_next_message_box(const std::string& label, std::string* asked = nullptr);

}  // namespace veskar::testing
