// The shell's services through the real window and bridge: what the page
// reaches with "plugin:" calls, the message box, and the close guard.
#include <gtest/gtest.h>

#include <string>

#include "../support/test_web_assets.hpp"
#include "veskar/shell/shell_services.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::ShellWindow;

// The shell's events are judged on the test pages: the shipped interface
// listens for "quit-requested" and "close-requested" and answers them itself.
const AppContext& services_quiet_page() {
  static const AppContext context = [] {
    AppContext c = *build_app_context();
    c.assets = &testing::test_web_assets();
    return c;
  }();
  return context;
}

struct Serviced {
  ShellWindow& shell;
  std::vector<int> ends;
  RunEvents events;
  ShellServices services;

  static ShellServiceSettings settings(const ShellWindow& shell) {
    ShellServiceSettings s;
    s.context = &shell.context;
    s.web_domain = "veskar.test";
    return s;
  }

  Serviced()
      : shell(ShellWindow::open(services_quiet_page())),
        events(gtk_window_get_application(shell.window), [this](int code) { ends.push_back(code); }),
        services(gtk_window_get_application(shell.window), events, settings(shell)) {
    shell.bridge.plugins = [this](const std::string& name, const CommandArgs& args, CommandResponder respond) {
      return services.handle(name, args, std::move(respond));
    };
    services.watch_window(shell.window);
  }

  std::string invoke(const std::string& cmd, const std::string& args = "{}") {
    Result<Json> got = shell.call("return await window.veskar.invoke('" + cmd + "', " + args +
                                  ").then(v => ({ok: v}), e => ({error: e.message}));");
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? got->dump() : "";
  }
};

TEST(ShellServicesWindow, ThePageReachesOnlyWhatTheSetGrantsAndAMessageBoxAnswersTheClickedLabel) {
  Serviced s;
  EXPECT_EQ(s.invoke("plugin:app|version"), R"({"ok":"5.0.1"})");
  EXPECT_EQ(s.invoke("plugin:app|name"), R"({"ok":"Veskar"})");
  EXPECT_EQ(s.invoke("plugin:window|title"), R"({"ok":"Veskar"})");
  EXPECT_EQ(s.invoke("plugin:fs|read_file", "{path: '/etc/passwd'}"), R"({"error":"plugin:fs|read_file not allowed"})");
  EXPECT_EQ(s.invoke("plugin:tray|new"), R"({"error":"plugin:tray|new is not available"})");
  EXPECT_EQ(s.invoke("plugin:http|fetch", "{url: 'http://veskar.test/'}"),
            R"({"error":"url not allowed on the configured scope: http://veskar.test/"})");
  // The program's own commands pass without any entry.
  EXPECT_EQ(s.invoke("set_unsaved_state", "{unsaved: false}"), R"({"ok":null})");

  testing::answer_next_message_box("Discard \"all\"");
  EXPECT_EQ(s.invoke("plugin:dialog|message",
                     "{message: 'Discard changes?', title: 'Veskar', kind: 'warning', "
                     "buttons: ['Keep editing', 'Discard \"all\"', 'Cancel']}"),
            R"({"ok":"Discard \"all\""})");
}

TEST(ShellServicesWindow, AHeldCloseReachesTheListeningPageThenDestroyEndsTheWindow) {
  Serviced s;
  GtkApplication* app = gtk_window_get_application(s.shell.window);
  Result<Json> listening = s.shell.call(R"JS(
    window.closes = 0;
    window.closeHeard = new Promise(done => window.veskar.listen('close-requested', () => { window.closes++; done(); }));
    return true;)JS");
  ASSERT_TRUE(listening.ok()) << listening.error();
  // The listener is registered once its listen call has been answered.
  s.shell.run_until([&] { return s.events.listening(kCloseRequestedEvent); });
  gtk_window_close(s.shell.window);
  Result<Json> heard = s.shell.call("await window.closeHeard; return window.closes;");
  ASSERT_TRUE(heard.ok()) << heard.error();
  EXPECT_EQ(*heard, 1);
  ASSERT_NE(gtk_application_get_windows(app), nullptr);  // held: the window is still there

  bool destroyed = false;
  g_signal_connect(s.shell.window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed);
  // The page asks for the destroy; with the window goes the application's
  // last window, which ends its loop with status 0. The script is started
  // without waiting for its own result, which the view being destroyed
  // might never deliver.
  webkit_web_view_evaluate_javascript(s.shell.view, "window.veskar.invoke('plugin:window|destroy');", -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  s.shell.run_until([&] { return destroyed; });
  EXPECT_EQ(gtk_application_get_windows(app), nullptr);
  EXPECT_TRUE(s.ends.empty());  // no exit request was needed
}

// Unsaved work alone holds nothing: only a page that listens for
// "close-requested" can answer it.
TEST(ShellServicesWindow, WithoutAListenerTheCloseButtonClosesTheWindowEvenWithUnsavedWork) {
  Serviced s;
  GtkApplication* app = gtk_window_get_application(s.shell.window);
  EXPECT_EQ(s.invoke("set_unsaved_state", "{unsaved: true}"), R"({"ok":null})");
  ASSERT_FALSE(s.events.listening(kCloseRequestedEvent));
  bool destroyed = false;
  g_signal_connect(s.shell.window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed);
  gtk_window_close(s.shell.window);
  s.shell.run_until([&] { return destroyed; });
  EXPECT_EQ(gtk_application_get_windows(app), nullptr);
}

}  // namespace
}  // namespace veskar
