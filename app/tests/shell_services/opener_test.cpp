/*
 * Checks which URLs and files the opener calls pass on to the desktop, and in what form. URL
 * launches end in a recording handler, read back with next_launch, while reveals go to a recording
 * file manager on the session bus. When no file manager is there, a reveal falls back to the
 * handler with the containing folder. Tests call expect_launch before the call whose launch they
 * read.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../support/loopback_https.hpp"
#include "desktop_recorders.hpp"
#include "services_fixture.hpp"

namespace veskar {
namespace {

using testing::args_of;
using testing::write_file;

using testing::expect_launch;
using testing::handler_dir;
using testing::next_launch;
using testing::RecordingFileManager;
// Set during static initialisation, so handler_dir() has run before the first test body starts.
const bool kHandlersReady = !handler_dir().empty();

// Building the JSON with dump escapes quotes in the URL, which the mailto case below contains.
std::string url_args(const std::string& url) { return OrderedJson{{"url", url}}.dump(); }

TEST(Opener, AllowedSchemesReachTheHandlerUnchanged) {
  ASSERT_TRUE(kHandlersReady);
  expect_launch();
  testing::Services s;
  // The URLs hold quotes, spaces, $(...), backticks and ;&|. Getting each back unchanged shows
  // that no shell expanded it and that nothing percent-encoded it on the way.
  for (std::string url : {std::string("mailto:help@veskar.test?subject=It's \"broken\" $(touch /tmp/x) `id`"),
                          std::string("tel:+49 30 1234"), std::string("http://veskar.test/a b?q='1'"),
                          std::string("https://veskar.test/$(reboot);&|<>")}) {
    testing::Answer a = s.call("plugin:opener|open_url", args_of(url_args(url).c_str()));
    ASSERT_TRUE(a.ok()) << url << ": " << a.error();
    EXPECT_EQ(next_launch(), url);
  }
}

TEST(Opener, OtherSchemesAreRefusedAndNeverLaunched) {
  expect_launch();
  testing::Services s;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share", ""})
    EXPECT_EQ(s.call("plugin:opener|open_url", args_of(url_args(url).c_str())).error(),
              std::string("Not allowed to open url ") + url);
  // The first launch the handler sees is the one allowed after them.
  ASSERT_TRUE(s.call("plugin:opener|open_url", args_of(url_args("mailto:after").c_str())).ok());
  // Had one of the refused URLs been launched, it would be read here in place of mailto:after.
  EXPECT_EQ(next_launch(), "mailto:after");
}

TEST(Opener, RevealSendsShowItemsWithTheFileUri) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  // The manager must own its bus name before the call, or the reveal would take the folder
  // fallback tested below.
  RecordingFileManager manager;
  ASSERT_TRUE(manager.owned());
  // The space and the # are there for the encoding: an unescaped # would begin a URI fragment and
  // cut the name short, so %20 and %23 are expected.
  std::string file = handler_dir() + "/a file #1.pdf";
  write_file(file, "%PDF");
  testing::Services s;
  testing::Answer a = s.call("plugin:opener|reveal_item_in_dir", args_of(OrderedJson{{"path", file}}.dump().c_str()));
  ASSERT_TRUE(a.ok()) << a.error();
  auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "ShowItems");
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + handler_dir() + "/a%20file%20%231.pdf"});
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_EQ(s.call("plugin:opener|reveal_item_in_dir", args_of(R"({"path": "relative.pdf"})")).error(),
            "cannot reveal relative.pdf: not an existing absolute path");
}

TEST(Opener, RevealWithoutAFileManagerOpensTheFolder) {
  ASSERT_TRUE(kHandlersReady);
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  // No RecordingFileManager is created in this test, which is what forces the fallback.
  expect_launch();
  std::string file = handler_dir() + "/no manager.pdf";
  write_file(file, "%PDF");
  testing::Services s;
  testing::Answer a = s.call("plugin:opener|reveal_item_in_dir", args_of(OrderedJson{{"path", file}}.dump().c_str()));
  ASSERT_TRUE(a.ok()) << a.error();
  // The handler is given the folder itself (a local file, so as a path).
  EXPECT_EQ(next_launch(), handler_dir());
}

}  // namespace
}  // namespace veskar
