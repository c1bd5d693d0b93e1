// Updates and support through the shipped interface in the real window, its
// "plugin:" calls answered by the shell's own services with the compiled-in
// release host and web domain. Those names reach a loopback HTTPS server
// whose certificate is made at test time for them (trusted in code only, as
// production trust is never changed), the release is signed with a minisign
// key made at test time, and the program the updater replaces and a restart
// executes is a stub that writes a marker. The restart replaces the process
// that runs the window, so the window runs in a child and this process
// judges the marker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/loopback_https.hpp"
#include "fixture_pdf.hpp"
#include "veskar/config/shell_permissions.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/command_bridge.hpp"
#include "veskar/shell/file_commands.hpp"
#include "veskar/shell/main_window.hpp"
#include "veskar/shell/open_requests.hpp"
#include "veskar/shell/shell_services.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::read_file;
using testing::ShellWindow;

// The program before the update fails its run; the release copies the phase
// file (what the test was doing) to the marker, and is padded so that it
// downloads in many chunks.
constexpr const char* kStubBefore = "#!/bin/sh\necho old > \"$1\"\nexit 3\n";
std::string stub_after() {
  return std::string("#!/bin/sh\ncat \"$2\" > \"$1\"\nexit 0\n#") + std::string(300000, 'x') + "\n";
}

constexpr const char* kReminder =
    "Veskar doesn’t phone home, so it never checks for updates on its own. You have to check yourself.";
constexpr const char* kOffer = "Veskar 5.1.0 is available.";
constexpr const char* kInstallFailed = "Couldn’t install the update from here — you can download it manually instead.";
constexpr const char* kReminderKey = "veskar.updates.reminderLast";

// give_up ends the window's process as failed, its failures printed.
[[noreturn]] void give_up() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

std::string updates_js(const std::string& text) { return Json(text).dump(); }

// What the window shares with the judging process: the server, the keys, the
// program's place and the marker the program writes when it is executed.
struct Release {
  testing::LoopbackHttps server{std::vector<std::string>{std::string(kWebDomain), std::string(kReleaseHost)}};
  testing::SigningKey key{server.dir(), "release"};
  testing::SigningKey other{server.dir(), "other"};
  std::string program = server.dir() + "/install/veskar";
  std::string marker = server.dir() + "/marker";
  std::string phase = server.dir() + "/phase";
  std::string pdf = server.dir() + "/minutes.pdf";

  Release() {
    std::filesystem::create_directory(server.dir() + "/install");
    testing::write_file(program, kStubBefore);
    chmod(program.c_str(), 0755);
    testing::write_file(pdf, testing::one_page_document("Minutes of the meeting"));
  }

  // publish offers 5.1.0: the new stub, signed by |signer|, served from
  // |path| on the release host.
  void publish(const testing::SigningKey& signer, const std::string& path = "/files/update.bin") const {
    server.put("update.bin", stub_after());
    std::string signature = signer.sign(server.dir() + "/update.bin");
    server.put("latest.json", testing::release_manifest(std::string(kReleaseHost), "5.1.0", signature, path));
  }
};

// The window with the shell's services as the program builds them, but
// trusting the test's server and key and launching the stub.
struct UpdatesWindow {
  ShellWindow& shell;
  RunEvents events;
  ShellServices services;
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  std::optional<OpenRequests> requests;
  int message_boxes_answered = 0;
  bool restart_answered = false;

  static ShellServiceSettings settings(const ShellWindow& shell, const Release& release) {
    ShellServiceSettings s = program_shell_service_settings(shell.context);
    s.http_trust = release.server.trust();
    s.updater.trust = release.server.trust();
    s.updater.public_key = release.key.public_key_setting();
    s.launch = ProgramLaunch{release.program, {release.program, release.marker, release.phase}};
    s.clean_up = nullptr;
    return s;
  }

  explicit UpdatesWindow(const Release& r)
      : shell(ShellWindow::open(*build_app_context())),
        events(gtk_window_get_application(shell.window), [](int) {}),
        services(gtk_window_get_application(shell.window), events, settings(shell, r)) {
    shell.bridge.plugins = [this](const std::string& name, const CommandArgs& args, CommandResponder respond) {
      CommandResponder noted = [this, name, respond = std::move(respond)](CommandAnswer answer) {
        if (name == "plugin:dialog|message") ++message_boxes_answered;
        if (name == "plugin:process|restart") restart_answered = true;
        respond(std::move(answer));
      };
      return services.handle(name, args, std::move(noted));
    };
    services.watch_window(shell.window);
    add_file_commands(shell.router, FileCommands{&read_paths, &write_paths});
  }

  // restart_page starts the interface afresh without a stored reminder time.
  void restart_page() {
    page("localStorage.removeItem(" + updates_js(kReminderKey) + "); return true;");
    shell.load(std::string(kPageOrigin) + "/" + std::string(shell.context.window.start_page));
  }

  Json page(const std::string& body) {
    Result<Json> got = shell.call(body);
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? *got : Json();
  }

  // wait_for waits, on the page's own changes, until |condition| (an
  // expression) holds; it gives up saying what it waited for.
  void wait_for(const std::string& what, const std::string& condition) {
    Json waited = page(R"JS(
      return await new Promise(done => {
        let observer;
        const timer = setTimeout(() => { observer.disconnect(); done(false); }, 90000);
        const check = () => { if ()JS" +
                       condition + R"JS() { observer.disconnect(); clearTimeout(timer); done(true); } };
        observer = new MutationObserver(check);
        observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
        check();
      });)JS");
    if (waited != true) {
      ADD_FAILURE() << "waited in vain for " << what << "; the page reads:\n"
                    << page("return document.body.innerText.slice(0, 3000);").dump();
      give_up();
    }
  }

  static std::string bar_text() {
    return "(document.querySelector('[aria-label=\"Update notice\"] span')?.textContent ?? '')";
  }
  void wait_for_bar(const std::string& text) {
    wait_for("the bar saying " + text, bar_text() + " === " + updates_js(text));
  }

  // click presses the enabled button named |name| inside |scope| (a selector).
  void click(const std::string& scope, const std::string& name) {
    std::string button = "[...document.querySelectorAll(" + updates_js(scope + " button") +
                         ")].find(b => b.textContent.trim() === " + updates_js(name) + " && !b.disabled)";
    wait_for("the button " + name, button + " !== undefined");
    page(button + ".click(); return true;");
  }

  // type sets a field of the About dialog as typing would.
  void type(const std::string& selector, const std::string& text) {
    page("const field = document.querySelector(" + updates_js(selector) +
         ");"
         "const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;"
         "setter.call(field, " +
         updates_js(text) +
         ");"
         "field.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  }

  // Every text the bar shows from now on, in order.
  void record_bar() {
    page("window.barTexts = []; new MutationObserver(() => { const t = " + bar_text() +
         "; if (window.barTexts.at(-1) !== t) window.barTexts.push(t); })"
         ".observe(document.body, {subtree: true, childList: true, characterData: true}); return true;");
  }

  // click_labelled presses the first enabled button labelled |label|.
  void click_labelled(const std::string& label) {
    std::string button =
        "document.querySelector(" + updates_js("button[aria-label=\"" + label + "\"]:not([disabled])") + ")";
    wait_for("the button " + label, button + " !== null");
    page(button + ".click(); return true;");
  }

  void menu(const std::string& id) { emit_event(shell.view, "menu", OrderedJson(id)); }
};

// The window's whole run. It ends in the restart, which executes the stub in
// this process; returning means it failed.
void run_window(Release& r) {
  UpdatesWindow w(r);
  w.restart_page();
  const std::string bar = "[aria-label=\"Update notice\"]";

  // Nothing is asked of the network before the user checks.
  w.wait_for_bar(kReminder);
  EXPECT_EQ(r.server.requests(), "");

  // A release signed with another key is offered, then refused.
  r.publish(r.other);
  w.click(bar, "Check for updates");
  w.wait_for_bar(kOffer);
  w.click(bar, "Update now");
  w.wait_for_bar(kInstallFailed);
  EXPECT_EQ(read_file(r.program), kStubBefore);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r.server.dir() + "/install"), {}), 1);
  std::string host(kReleaseHost);
  EXPECT_EQ(r.server.requests(), host + "/stable/latest.json\n" + host + "/files/update.bin\n");

  // A support message: a failing server first, then one that takes it.
  w.menu("about");
  const std::string about = "[role=\"dialog\"]";
  w.wait_for("the About dialog", "document.querySelector('" + about + " textarea') !== null");
  w.type(about + " input[type=\"text\"]", "  Printing stops  ");
  w.type(about + " textarea", "\n It stops at page 2.  \n");
  r.server.put("support-reply", "500\n");
  w.click(about, "Send");
  w.wait_for("the support failure", "document.body.innerText.includes('Couldn’t send. Email')");
  std::filesystem::remove(r.server.dir() + "/support-reply");
  std::filesystem::remove(r.server.dir() + "/support.json");
  w.click(about, "Send");
  w.wait_for("the support thanks", "document.body.innerText.includes('Thanks — we’ll be in touch.')");
  Json sent = Json::parse(read_file(r.server.dir() + "/support.json"), nullptr, false);
  Json agent = w.page("return navigator.userAgent;");
  EXPECT_EQ(
      sent,
      Json({{"subject", "Printing stops"}, {"message", "It stops at page 2."}, {"version", "5.0.1"}, {"os", agent}}))
      << sent.dump();
  EXPECT_TRUE(r.server.requests().ends_with(std::string(kWebDomain) + "/api/support\n")) << r.server.requests();

  // Afresh, with a document that holds pending work (a rotated page), a
  // good release.
  w.requests.emplace(w.read_paths, [&w](const std::string& path) -> Status {
    emit_event(w.shell.view, "open-document", OrderedJson(path));
    return {};
  });
  add_open_request_commands(w.shell.router, *w.requests);
  w.requests->accept_path(r.pdf);
  w.restart_page();
  // A document handed over from outside opens in front, its Check (which
  // cannot run here) in a tab behind it.
  w.wait_for("the document's text", "document.body.innerText.includes('Minutes of the meeting')");
  w.menu("panel_thumbnails");
  w.click_labelled("Rotate right");
  w.shell.run_until([] { return unsaved_state().load(); });
  w.wait_for_bar(kReminder);
  // The server holds the second half of the release until the bar has
  // drawn a percentage: otherwise a quick download's steps can all reach
  // the page in the same render as its end.
  r.publish(r.key, "/held/update.bin");
  w.record_bar();
  w.click(bar, "Check for updates");
  w.wait_for_bar(kOffer);
  w.click(bar, "Update now");
  w.wait_for("a percentage on the bar", "/^Downloading update… \\d+%$/.test(" + UpdatesWindow::bar_text() + ")");
  r.server.put("update.bin.go", "");
  w.wait_for_bar("Update installed.");
  EXPECT_TRUE(read_file(r.program) == stub_after()) << "the program file is not the release";
  std::vector<int> percents;
  for (const Json& text : w.page("return window.barTexts;")) {
    const std::string prefix = "Downloading update… ";
    std::string t = text.get<std::string>();
    if (t.starts_with(prefix)) percents.push_back(std::stoi(t.substr(prefix.size())));
  }
  // How many steps are drawn depends on how the events meet the page's
  // renders (the last ones may share a render with the end); what is drawn
  // only climbs, stays within 0–100, and halfway through was below 100.
  Json drawn = w.page("return window.barTexts;");
  EXPECT_FALSE(percents.empty()) << drawn.dump();
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << drawn.dump();
  EXPECT_TRUE(std::all_of(percents.begin(), percents.end(), [](int p) { return p >= 0 && p <= 100; })) << drawn.dump();
  EXPECT_TRUE(!percents.empty() && percents.front() < 100) << drawn.dump();

  // While work is pending the restart asks first; cancelled, nothing runs.
  testing::write_file(r.phase, "asked\n");
  std::string asked;
  int answered = w.message_boxes_answered;
  testing::answer_next_message_box("Cancel", &asked);
  w.click(bar, "Restart to finish");
  w.shell.run_until([&] { return w.message_boxes_answered > answered; });
  EXPECT_EQ(asked, "This document has edits that may not have been saved. Save before closing?");
  w.page("return true;");  // the page has acted on the answer
  EXPECT_FALSE(w.restart_answered);
  EXPECT_FALSE(std::filesystem::exists(r.marker));

  // Discarded, the installed program is executed in this process.
  if (::testing::Test::HasFailure()) give_up();
  testing::write_file(r.phase, "discarded\n");
  testing::answer_next_message_box("Discard and Close");
  std::fflush(stdout);
  w.click(bar, "Restart to finish");
  w.shell.run_until([&] { return w.restart_answered; });
  ADD_FAILURE() << "the restart did not execute the program";
}

TEST(UpdatesWindow, ChecksOnlyWhenAskedInstallsOnlyTheSignedReleaseAndSendsOnlyTheMessage) {
  Release r;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    run_window(r);
    give_up();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the window's process ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the window's run failed (see above)";
  // The new program ran, and only after the pending work was discarded.
  EXPECT_EQ(read_file(r.marker), "discarded\n");
  EXPECT_TRUE(read_file(r.program) == stub_after()) << "the program file is not the release";
}

}  // namespace
}  // namespace veskar
