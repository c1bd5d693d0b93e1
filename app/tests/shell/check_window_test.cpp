// The Check through the real window: a page calls check_pdf and cancel_check
// with window.veskar.invoke and hears "check-progress" as the program emits
// it, from the check's own thread through the main loop.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../support/check_rig.hpp"
#include "../support/sealed_documents.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"
#include "veskar/check/check_commands.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/run_events.hpp"
#include "veskar/shell/shell_services.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::ShellWindow;

// CheckWindow: the window with the check commands, their files approved.
// The emitter is the program's own (emit_on_main); a test may hold the
// check's thread once, after the event |hold_at| is posted, until the page
// calls test_release_check.
struct CheckWindow : testing::CheckRig {
  ShellWindow& shell;
  // The program's run events: they answer the page's listen calls.
  RunEvents events;
  std::mutex mutex;
  std::optional<uint64_t> hold_at;
  std::promise<void> release;
  CheckServices services{read_paths,
                         write_paths,
                         session,
                         jobs,
                         [this](const OrderedJson& payload) -> Status {
                           emit_on_main(gtk_window_get_application(shell.window), std::string(kCheckProgressEvent),
                                        payload);
                           bool hold = false;
                           {
                             std::lock_guard<std::mutex> lock(mutex);
                             hold = hold_at && *hold_at == payload["done"].get<uint64_t>();
                             if (hold) hold_at.reset();
                           }
                           if (hold) release.get_future().wait();
                           return {};
                         },
                         "5.0.1",
                         "0123456789abcdef0123456789abcdef01234567",
                         {}};
  std::string pdf = file("statement.pdf", testing::one_page_document("Quarterly statement of account"));
  std::string text = file("notes.txt", "not a PDF at all\n");

  CheckWindow()
      : shell(ShellWindow::open(*build_app_context())), events(gtk_window_get_application(shell.window), [](int) {}) {
    shell.bridge.plugins = [this](const std::string& name, const CommandArgs& args, CommandResponder respond) {
      return events.plugin(name, args, respond);
    };
    install_run_events(gtk_window_get_application(shell.window), events);
    add_check_commands(shell.router, services);
    shell.router.add({"test_release_check", CommandRuns::Main, [this](const ArgReader&) -> Result<CommandAnswer> {
                        release.set_value();
                        return CommandAnswer(OrderedJson(true));
                      }});
    // The page keeps every "done" it hears in window.progress.
    Result<Json> listening = shell.call(R"JS(
      window.progress = [];
      const waiting = [];
      window.untilHeard = n => new Promise(done => {
        const check = () => window.progress.length >= n ? done(window.progress) : waiting.push(check);
        check();
      });
      window.stopProgress = await window.veskar.listen('check-progress', e => {
        window.progress.push(e.payload.done);
        for (const wake of waiting.splice(0)) wake();
      });
      window.settle = p => p.then(v => ({ok: true, state: v.state, reasons: v.reasons.map(r => r.text)}),
                                  e => ({ok: false, error: e.message}));
      return true;)JS");
    EXPECT_TRUE(listening.ok()) << listening.error();
  }
  ~CheckWindow() { (void)shell.call("await window.stopProgress(); return true;"); }

  std::vector<std::string> recorded_paths() {
    std::vector<std::string> out;
    session.records.with([&](std::vector<CheckSessionRecord>& r) {
      for (const CheckSessionRecord& record : r) out.push_back(record.path);
    });
    return out;
  }
};

std::string check_window_js_text(const std::string& text) { return Json(text).dump(); }

TEST(CheckWindow, ThePageHearsEveryStepInOrder) {
  CheckWindow w;
  Result<Json> got = w.shell.call(
      "const pdf = await window.settle(window.veskar.invoke('check_pdf', {path: " + check_window_js_text(w.pdf) +
      "}));"
      "await window.untilHeard(6);"
      "const text = await window.settle(window.veskar.invoke('check_pdf', {path: " +
      check_window_js_text(w.text) +
      "}));"
      "return {pdf, text, progress: await window.untilHeard(8)};");
  ASSERT_TRUE(got.ok()) << got.error();
  const Json& r = *got;
  EXPECT_EQ(r["pdf"]["ok"], true) << r.dump();
  EXPECT_EQ(r["pdf"]["state"], "safe_to_send") << r.dump();
  // A file that is not a PDF: the first and the last event only.
  EXPECT_EQ(r["text"]["state"], "cannot_verify") << r.dump();
  EXPECT_EQ(r["text"]["reasons"], Json::array({"The file could not be read as a PDF."})) << r.dump();
  EXPECT_EQ(r["progress"], Json::array({0, 1, 2, 3, 4, 5, 0, 5}));
  EXPECT_EQ(w.recorded_paths(), (std::vector<std::string>{w.pdf, w.text}));
}

// A cancel sent before any check stops nothing; one sent while a check runs
// stops it at its next step, even when another check starts at once, and
// that check itself runs to its end.
TEST(CheckWindow, CancelStopsOnlyTheRunningCheck) {
  CheckWindow w;
  Result<Json> before = w.shell.call(
      "await window.veskar.invoke('cancel_check', {});"
      "return await window.settle(window.veskar.invoke('check_pdf', {path: " +
      check_window_js_text(w.pdf) + "}));");
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ((*before)["state"], "safe_to_send") << before->dump();

  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.hold_at = 2;
  }
  Result<Json> got = w.shell.call(
      "window.progress.length = 0;"
      "const first = window.settle(window.veskar.invoke('check_pdf', {path: " +
      check_window_js_text(w.pdf) +
      "}));"
      "await window.untilHeard(3);"
      "await window.veskar.invoke('cancel_check', {});"
      "const second = window.settle(window.veskar.invoke('check_pdf', {path: " +
      check_window_js_text(w.text) +
      "}));"
      "await window.veskar.invoke('test_release_check', {});"
      "return {first: await first, second: await second, progress: await window.untilHeard(5)};");
  ASSERT_TRUE(got.ok()) << got.error();
  const Json& r = *got;
  EXPECT_EQ(r["first"], Json::parse(R"({"ok": false, "error": "Check cancelled"})")) << r.dump();
  EXPECT_EQ(r["second"]["ok"], true) << r.dump();
  EXPECT_EQ(r["second"]["state"], "cannot_verify") << r.dump();
  // Each check posts its events before its answer, so all have arrived: the
  // first check's up to where it was held, none after the cancel, then the
  // second check's first and last.
  EXPECT_EQ(r["progress"], Json::array({0, 1, 2, 0, 5})) << r.dump();
  // The cancelled check left no record.
  EXPECT_EQ(w.recorded_paths(), (std::vector<std::string>{w.pdf, w.text}));
}

}  // namespace
}  // namespace veskar
