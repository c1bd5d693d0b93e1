/*
 * Pins down what the page may call. A call goes through several gates: a name without the
 * "plugin:" prefix is left unhandled, a name not granted to the window is "not allowed", and a
 * granted one that has no implementation is "not available". HTTP and opener calls then have their
 * URL checked against a scope. The tests cover the permission table itself, these gates through
 * ShellServices, and the two URL checks called directly.
 */
#include <gtest/gtest.h>

#include <map>

#include "services_fixture.hpp"
#include "veskar/config/shell_permissions.hpp"

namespace veskar {
namespace {

using testing::args_of;
using testing::Services;

TEST(ShellPermissions, OneHundredAndNineOperationsInFourteenGroupsAllForMain) {
  std::map<std::string_view, int> counts;
  std::set<std::string_view> names;
  for (const ShellPermission& p : shell_permission_set()) {
    ++counts[p.group];
    EXPECT_EQ(p.window, "main") << p.operation;
    // insert reports false in second when the name is already present, so a duplicated operation
    // is named in the failure.
    EXPECT_TRUE(names.insert(p.operation).second) << "twice: " << p.operation;
    EXPECT_EQ(p.operation.rfind("plugin:", 0), 0u) << p.operation;
    // The scope follows from the group alone: the five HTTP client operations are held to the web
    // domain, both opener operations carry the opener scope, and the rest have none.
    PermissionScope expected = p.group == "HTTP client" ? PermissionScope::WebDomainHttps
                               : p.group == "opener"    ? PermissionScope::OpenerUrl
                                                        : PermissionScope::None;
    EXPECT_EQ(p.scope, expected) << p.operation;
  }
  // The counts add up to the 109 checked below. Comparing whole maps also catches a group that is
  // missing or new, so adding an operation means updating its count, the total and the test's
  // name.
  std::map<std::string_view, int> expected = {{"application", 8}, {"dialogs", 3},   {"events", 4}, {"HTTP client", 5},
                                              {"images", 5},      {"menus", 22},    {"opener", 2}, {"paths", 8},
                                              {"process", 2},     {"resources", 1}, {"tray", 12},  {"updater", 4},
                                              {"webviews", 4},    {"windows", 29}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(shell_permission_set().size(), 109u);
  // No other window is granted anything.
  EXPECT_EQ(find_shell_permission("other", "plugin:app|version"), nullptr);
  // The same operation is found for "main", so the null result above is due to the window name and
  // not to the operation.
  EXPECT_NE(find_shell_permission("main", "plugin:app|version"), nullptr);
}

TEST(ShellPermissions, CallsOutsideTheSetAreRefusedBeforeAnythingRuns) {
  Services s;
  // Arguments that would do harm, were the call run, are never read.
  for (const char* name : {"plugin:fs|read_file", "plugin:shell|execute", "plugin:app|versions",
                           "plugin:", "plugin:event|listen2", "plugin:http|fetch ", "plugin:HTTP|fetch"}) {
    testing::Answer a = s.call(name, args_of(R"({"path": "/etc/shadow", "program": "sh"})"));
    // A refusal still counts as handled: the services answer the call themselves and do not pass
    // it back to the router.
    EXPECT_TRUE(a.handled) << name;
    EXPECT_EQ(a.error(), std::string(name) + " not allowed");
  }
  // The same call from another window's page is refused too.
  ShellServiceSettings other;
  // The window comes from the settings given at construction, not from the call, so a second
  // Services is needed.
  other.window = "second";
  Services elsewhere(other);
  EXPECT_EQ(elsewhere.call("plugin:app|version").error(), "plugin:app|version not allowed");
}

TEST(ShellPermissions, TheProgramsOwnCommandsNeedNoEntry) {
  Services s;
  // Names without the "plugin:" prefix are the router's: the services leave them alone.
  for (const char* name : {"set_unsaved_state", "pick_open_path", "verify_signature", "fs|read_file"})
    EXPECT_FALSE(s.call(name).handled) << name;
}

TEST(ShellPermissions, GrantedOperationsLinuxDoesNotBuildAreNotAvailable) {
  Services s;
  // These names pass the permission check, which is why the answer differs from the "not allowed"
  // given to unknown names.
  for (const char* name :
       {"plugin:tray|new", "plugin:image|from_path", "plugin:menu|popup", "plugin:path|join", "plugin:resources|close",
        "plugin:webview|toggle_devtools", "plugin:window|is_maximized", "plugin:dialog|open", "plugin:app|bundle_type"})
    EXPECT_EQ(s.call(name).error(), std::string(name) + " is not available");
}

TEST(ShellPermissions, TheApplicationReadsAsVeskar501) {
  Services s;
  EXPECT_EQ(s.call("plugin:app|version").json(), "5.0.1");
  EXPECT_EQ(s.call("plugin:app|name").json(), "Veskar");
  EXPECT_EQ(s.call("plugin:app|supports_multiple_windows").json(), false);
}

TEST(ShellPermissions, HttpScopeIsCheckedOnTheParsedUrl) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://veskar.test/support", true},
      {"https://veskar.test", true},
      {"https://VESKAR.test/a?b=c#d", true},
      {"https://veskar.test:443/x", true},
      {"http://veskar.test/support", false},      // plain HTTP
      {"https://other.test/support", false},      // another host
      {"https://veskar.test.evil.test/", false},  // look-alike host
      {"https://veskar.testevil.test/", false},
      {"https://sub.veskar.test/", false},        // not the exact host
      {"https://veskar.test@evil.test/", false},  // user info hides the real host
      {"https://user:pw@veskar.test/", false},    // user info on the right host
      {"https://veskar.test:8443/", false},       // another port
      {"https://veskar.test:444/", false},
      {"ftp://veskar.test/", false},
      {"veskar.test/support", false},
      {"", false},
      {"https://veskar.test\\@evil.test/", false},
  };
  for (const Case& c : cases) {
    Status checked = check_web_domain_url(c.url, "veskar.test");
    EXPECT_EQ(checked.ok(), c.allowed) << c.url;
    // The refusal quotes the URL exactly as it was given, not a normalised form.
    if (!c.allowed) {
      EXPECT_EQ(checked.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
  }
  // The client refuses out of scope when the request is made, before any connection.
  Services s;
  EXPECT_EQ(s.call("plugin:http|fetch", args_of(R"({"url": "https://veskar.test@evil.test/"})")).error(),
            "url not allowed on the configured scope: https://veskar.test@evil.test/");
  // Nor may a header name another host for a request in scope.
  EXPECT_EQ(
      s.call("plugin:http|fetch", args_of(R"({"url": "https://veskar.test/", "headers": [["HOST", "evil.test"]]})"))
          .error(),
      "invalid args `headers` for command `plugin:http|fetch`: the Host header is not allowed");
}

TEST(ShellPermissions, OpenerScopeAllowsMailTelAndWebOnly) {
  for (const char* url : {"mailto:help@veskar.test", "tel:+4912345", "http://veskar.test/", "https://veskar.test/x"})
    EXPECT_TRUE(check_opener_url(url).ok()) << url;
  // Matching is strict on the raw text: capitals in MAILTO, a single slash after http: and a
  // leading space are each enough for a refusal.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share", "", "MAILTO:x", "http:/x",
                          "data:text/html,x", " https://x"}) {
    Status checked = check_opener_url(url);
    ASSERT_FALSE(checked.ok()) << url;
    EXPECT_EQ(checked.error(), std::string("Not allowed to open url ") + url);
  }
}

}  // namespace
}  // namespace veskar
