// The running program's events through the real window: what the page hears,
// and the quit guard that asks the page before unsaved work is lost.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/test_web_assets.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/command_bridge.hpp"
#include "veskar/shell/run_events.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::ShellWindow;

// The window with the program's run events; every loop end is recorded
// instead of ending the test.
// The shell's events are judged on the test pages: the shipped interface
// listens for "quit-requested" and "close-requested" and answers them itself.
const AppContext& run_events_quiet_page() {
  static const AppContext context = [] {
    AppContext c = *build_app_context();
    c.assets = &testing::test_web_assets();
    return c;
  }();
  return context;
}

struct Running {
  ShellWindow& shell;
  std::vector<int> ends;
  RunEvents events;

  Running()
      : shell(ShellWindow::open(run_events_quiet_page())),
        events(gtk_window_get_application(shell.window), [this](int code) { ends.push_back(code); }) {
    shell.bridge.plugins = [this](const std::string& name, const CommandArgs& args, CommandResponder respond) {
      return events.plugin(name, args, respond);
    };
    install_run_events(gtk_window_get_application(shell.window), events);
    // The page records what it hears in window.heard.
    Result<Json> listening = shell.call(R"JS(
      window.heard = [];
      const waiting = [];
      const note = e => { window.heard.push(e); for (const wake of waiting.splice(0)) wake(); };
      window.until = n => new Promise(done => {
        const check = () => window.heard.length >= n ? done(window.heard) : waiting.push(check);
        check();
      });
      window.stopQuit = await window.veskar.listen('quit-requested', note);
      window.stopTest = await window.veskar.listen('test-event', note);
      return true;)JS");
    EXPECT_TRUE(listening.ok()) << listening.error();
  }

  // heard waits until the page has heard |count| events and returns all it
  // heard.
  Json heard(size_t count) {
    Result<Json> seen = shell.call("return await window.until(" + std::to_string(count) + ");");
    EXPECT_TRUE(seen.ok()) << (seen.ok() ? "" : seen.error());
    return seen.ok() ? *seen : Json::array();
  }
};

TEST(RunEvents, EventPayloadsArriveUnchanged) {
  Running running;
  OrderedJson payload = OrderedJson::object();
  payload["text"] = "quote \" backslash \\ newline \n separators \u2028\u2029 </script> caf\u00e9 \U0001F600";
  payload["list"] = OrderedJson::array({1, -2.5, true, nullptr});
  emit_event(running.shell.view, "test-event", payload);
  emit_event(running.shell.view, "test-event", "</script><script>window.heard.push('injected')</script>");
  Json heard = running.heard(2);
  ASSERT_EQ(heard.size(), 2u) << heard.dump();
  EXPECT_EQ(heard[0]["event"], "test-event");
  EXPECT_EQ(heard[0]["payload"].dump(), Json::parse(payload.dump()).dump());
  EXPECT_EQ(heard[1]["payload"], "</script><script>window.heard.push('injected')</script>");

  // After unlisten the page hears nothing more of that event.
  ASSERT_TRUE(running.shell.call("await window.stopTest(); return true;").ok());
  emit_event(running.shell.view, "test-event", "late");
  emit_event(running.shell.view, "quit-requested", nullptr);
  heard = running.heard(3);
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard.back()["event"], "quit-requested");
}

TEST(RunEvents, QuitIsHeldWhileUnsavedAndTheProcessExitAlwaysEnds) {
  Running running;
  GActionGroup* app = G_ACTION_GROUP(gtk_window_get_application(running.shell.window));
  auto invoke = [&](const std::string& cmd, const std::string& args) {
    Result<Json> r = running.shell.call("return await window.veskar.invoke('" + cmd + "', " + args + ");");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  };

  // Unsaved: app.quit is held and the page is asked.
  invoke("set_unsaved_state", "{unsaved: true}");
  g_action_group_activate_action(app, "quit", nullptr);
  Json heard = running.heard(1);
  EXPECT_EQ(heard, Json::parse(R"([{"event":"quit-requested","payload":null}])"));
  EXPECT_TRUE(running.ends.empty());

  // The page's answer after asking: the process exit with code 0 ends the
  // loop even while the flag is still set.
  invoke("plugin:process|exit", "{code: 0}");
  EXPECT_EQ(running.ends, std::vector<int>{0});
  EXPECT_TRUE(unsaved_state());

  // Saved: the same request ends at once, and the page is not asked again.
  invoke("set_unsaved_state", "{unsaved: false}");
  g_action_group_activate_action(app, "quit", nullptr);
  EXPECT_EQ(running.ends, (std::vector<int>{0, 0}));
  EXPECT_EQ(running.heard(1).size(), 1u);

  // A bad exit code is refused like any argument, and ends nothing.
  Result<Json> refused = running.shell.call(
      "return await window.veskar.invoke('plugin:process|exit', {code: 1.5}).then(() => 'ended', e => e.message);");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(*refused,
            "invalid args `code` for command `plugin:process|exit`: invalid type: floating point `1.5`, "
            "expected i32");
  EXPECT_EQ(running.ends.size(), 2u);
}

}  // namespace
}  // namespace veskar
