// Ending the program while work runs: the program (run_veskar, as the
// executable runs it, serving a test page that drives it) is started on a
// long document and a short one, and asked to end mid-way through a Check
// of the long one, and through that Check and a redaction of the short one,
// by the page's process exit and by SIGTERM. In the sanitizer build no
// report may appear, the exit status is 0 and the presence file is gone.
// The program runs in a process of its own: this test program started again
// with the case named in its environment.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "../support/test_web_assets.hpp"
#include "checkers.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/shell/startup.hpp"

namespace veskar {
namespace {

constexpr const char* kCaseVariable = "VESKAR_EXIT_PROBE_CASE";
constexpr const char* kDocumentVariable = "VESKAR_EXIT_PROBE_DOCUMENT";
constexpr const char* kRedactedVariable = "VESKAR_EXIT_PROBE_REDACTED";

std::string home() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "";
}

// The test page with the case as its query: the context is built from the
// environment, as a builder takes no arguments.
Result<AppContext> exit_probe_context() {
  static std::string start = std::string("exit-probe.html?") + std::getenv(kCaseVariable);
  auto context = build_app_context_from(testing::test_web_assets());
  if (context) context->window.start_page = start;
  return context;
}

// sigterm_on_store_write sends this process SIGTERM as soon as the page has
// written its signature library (the page writes it once the work it wants
// ended is under way: a write of the per-user store that needs no key).
// Until then the thread waits in inotify.
void sigterm_on_store_write() {
  const std::string veskar = home() + "/.veskar";
  mkdir(veskar.c_str(), 0700);
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, veskar.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    std::fprintf(stderr, "exit probe: cannot watch %s\n", veskar.c_str());
    std::exit(3);
  }
  std::thread([watch, veskar] {
    // The presence file is rewritten in the same folder: only the library's own name counts.
    alignas(inotify_event) char buffer[4096];
    for (bool written = false; !written;) {
      const ssize_t got = read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == "signatures.json") written = true;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    struct stat st {};
    if (lstat((veskar + "/desktop.json").c_str(), &st) != 0)
      std::fputs("exit probe: no presence file while the program ran\n", stderr);
    kill(getpid(), SIGTERM);
  }).detach();
}

// The program itself, when this test program runs as it.
TEST(ProgramExit, Program) {
  const char* which = std::getenv(kCaseVariable);
  if (which == nullptr) GTEST_SKIP() << "run by the other tests of this file";
  if (std::string(which).ends_with("-term")) sigterm_on_store_write();
  char program[] = "veskar";
  std::string document = std::getenv(kDocumentVariable);
  std::string redacted = std::getenv(kRedactedVariable);
  char* argv[] = {program, document.data(), redacted.data(), nullptr};
  // Everything a normal end runs, static destructors and the leak check
  // included.
  std::exit(run_veskar(3, argv, &exit_probe_context));
}

// text_document: |pages| pages of text in two fonts. The Check reads a
// long one, so that it is still reading pages when the program is asked to
// end; the redaction, which runs to its end on the main thread before the
// request to end is even read, gets a short one.
std::string text_document(int pages) {
  std::string ps =
      "/H { /Helvetica findfont 9 scalefont setfont } def\n"
      "/C { /Courier findfont 9 scalefont setfont } def\n";
  for (int page = 0; page < pages; ++page) {
    for (int line = 0; line < 60; ++line) {
      ps += (line % 2 == 0 ? "H " : "C ") + std::to_string(40) + " " + std::to_string(760 - line * 12) +
            " moveto (Page " + std::to_string(page + 1) + " line " + std::to_string(line + 1) +
            ": the quick brown fox jumps over the lazy dog 0123456789) show\n";
    }
    ps += "showpage\n";
  }
  auto made = testing::ps_to_pdf(ps);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
  return made.ok() ? *made : std::string();
}

struct Ended {
  int status = -1;
  std::string err;
};

// run_case starts this test program as the program with |which| and waits
// for it to end.
Ended run_case(const std::string& which, const std::string& document, const std::string& redacted) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  self[n > 0 ? n : 0] = '\0';
  const std::string err_path = std::string(g_get_tmp_dir()) + "/veskar-exit-probe-" + std::to_string(getpid()) + ".err";
  const std::string suppressions = std::string(g_get_tmp_dir()) + "/veskar-exit-probe-lsan-" + std::to_string(getpid());
  // As for the program itself: fontconfig's caches are fontconfig's.
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  g_subprocess_launcher_setenv(launcher, kCaseVariable, which.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, kDocumentVariable, document.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, kRedactedVariable, redacted.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), TRUE);
  g_subprocess_launcher_set_stderr_file_path(launcher, err_path.c_str());
  GError* error = nullptr;
  GSubprocess* child =
      g_subprocess_launcher_spawn(launcher, &error, self, "--gtest_filter=ProgramExit.Program", nullptr);
  g_object_unref(launcher);
  Ended ended;
  if (child == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return ended;
  }
  g_subprocess_wait(child, nullptr, nullptr);
  ended.status = g_subprocess_get_status(child);
  g_object_unref(child);
  std::ifstream in(err_path);
  std::ostringstream text;
  text << in.rdbuf();
  ended.err = text.str();
  unlink(err_path.c_str());
  unlink(suppressions.c_str());
  return ended;
}

TEST(ProgramExit, EndingMidWayThroughACheckOrARedactionIsClean) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under with_display.sh";
  auto dir = make_work_dir("veskar-exit-probe-");
  ASSERT_TRUE(dir.ok());
  const std::string document = dir->file("long.pdf");
  const std::string redacted = dir->file("short.pdf");
  for (const auto& [path, pages] : {std::pair{document, 150}, std::pair{redacted, 2}}) {
    const std::string pdf = text_document(pages);
    ASSERT_TRUE(write_new_private_file(path, {reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()}).ok());
  }
  for (const char* which : {"check-exit", "check-term", "redact-exit", "redact-term"}) {
    SCOPED_TRACE(which);
    const Ended ended = run_case(which, document, redacted);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << "status " << ended.status << "\n"
                                                                           << ended.err;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "exit probe:"})
      EXPECT_EQ(ended.err.find(report), std::string::npos) << ended.err;
    struct stat st {};
    EXPECT_NE(lstat((home() + "/.veskar/desktop.json").c_str(), &st), 0) << "the presence file was left behind";
  }
}

}  // namespace
}  // namespace veskar
