// The program's window under a real display, with the pages it ships and
// with test pages built into a table the same way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_web_assets.hpp"
#include "veskar/assets/asset_table.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/shell/main_window.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::ShellWindow;

// Compared with the header as one string, so order and spacing count. 'wasm-unsafe-eval' lets
// WebAssembly compile while eval stays refused, connect-src limits fetch to the page's origin, and
// object-src 'none' blocks every object element. The tests below check each of these effects.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

// Built once, so each test passes the same asset table pointer and ShellWindow::open does not
// reload the page between them.
const AppContext& shipped_context() {
  static const AppContext context = *build_app_context();
  return context;
}

// Differs from the shipped context only in its asset table. That different pointer is what makes
// ShellWindow::open reload when the tests move from the shipped pages to these.
const AppContext& test_pages_context() {
  static const AppContext context = [] {
    AppContext c = *build_app_context();
    c.assets = &testing::test_web_assets();
    return c;
  }();
  return context;
}

// A failed call is recorded with its error text, and the test goes on with a default Json instead
// of dereferencing a missing result.
Json must(Result<Json> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : Json();
}

// The first size checks need the window as it was opened. All tests share one window and this one
// leaves it at its minimum size, so a test that resizes it must not run earlier.
TEST(ShippedWindow, OpensAt1200By820TitledVeskarAndCannotShrinkBelow720By540) {
  ShellWindow& shell = ShellWindow::open(shipped_context());
  EXPECT_STREQ(gtk_window_get_title(shell.window), "Veskar");
  EXPECT_EQ(must(shell.call("return document.title;")), "Veskar");
  EXPECT_EQ(shell.width, 1200);
  EXPECT_EQ(shell.height, 820);
  // The page view has the same size as the window, so nothing else takes up room inside it.
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(shell.view)), 1200);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(shell.view)), 820);

  // The count is taken before the resize so that an older configure event cannot end the wait. The
  // request for 300 by 200 lies below the minimum in both directions and must come out as 720 by
  // 540.
  int seen = shell.configure_events;
  gtk_window_resize(shell.window, 300, 200);
  shell.run_until([&] { return shell.configure_events > seen; });
  EXPECT_EQ(shell.width, 720);
  EXPECT_EQ(shell.height, 540);
}

TEST(ShippedWindow, ItsIconIsCompiledInAndItsPagesRunSandboxed) {
  ShellWindow& shell = ShellWindow::open(shipped_context());
  EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(shell.view)));
  // The window keeps ownership of the icon, so the test does not unref it.
  GdkPixbuf* icon = gtk_window_get_icon(shell.window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
}

TEST(ShippedWindow, TheStartPageCarriesThePolicyHeaderAndMountsItsScript) {
  ShellWindow& shell = ShellWindow::open(shipped_context());
  EXPECT_STREQ(webkit_web_view_get_uri(shell.view), "app://localhost/index.html");
  // A script cannot read the headers of the page's own load, so the page fetches the same path
  // again and reads the header from that response.
  EXPECT_EQ(must(shell.call("return (await fetch('/index.html')).headers.get('Content-Security-Policy');")), kPolicy);
  // The interface's module script ran under that policy and mounted itself.
  // The load ends before the first render does, so the page waits for it.
  EXPECT_EQ(must(shell.call(R"js(
    const root = document.getElementById('root');
    const button = () => [...root.querySelectorAll('button')].find((b) => b.textContent === 'Open a document');
    if (button() === undefined) {
      await new Promise((mounted) => {
        const observer = new MutationObserver(() => {
          if (button() !== undefined) (observer.disconnect(), mounted());
        });
        observer.observe(root, { childList: true, subtree: true });
      });
    }
    return button().textContent;)js")),
            "Open a document");
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which then shows up as a digest mismatch in the caller.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// with_args prefixes |body| with a const declaration per argument.
std::string with_args(const std::map<std::string, Json>& args, const std::string& body) {
  // A dumped JSON value is also a JavaScript literal, so strings arrive quoted and escaped: the
  // argument path with the value /a.js becomes the line const path = "/a.js"; ahead of the body.
  std::string out;
  for (const auto& [name, value] : args) out += "const " + name + " = " + value.dump() + ";\n";
  return out + body;
}

// pdf.js asks for the character maps of CJK fonts and the standard fonts
// itself; from a page not served over http it does so with XMLHttpRequest on
// the page's thread. Those requests must come back whole under the policy.
TEST(ShippedWindow, PdfjsGetsItsCharacterMapsAndStandardFontsByXmlHttpRequest) {
  ShellWindow& shell = ShellWindow::open(shipped_context());
  // The page returns a SHA-256 digest instead of the bytes, which keeps binary data out of the
  // JSON result yet still reveals a single changed or missing byte.
  const std::string read = R"(
    const x = await new Promise((done, failed) => {
      const r = new XMLHttpRequest();
      r.open('GET', path, true);
      r.responseType = 'arraybuffer';
      r.onload = () => done(r);
      r.onerror = () => failed(new Error('request failed: ' + path));
      r.send(null);
    });
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', x.response));
    return {status: x.status, sha256: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
  )";
  for (const char* path : {"/pdfjs/cmaps/UniJIS-UCS2-H.bcmap", "/pdfjs/standard_fonts/FoxitSerif.pfb"}) {
    // The expected digest comes from the table compiled into the program, so the test compares
    // what the page received with what was embedded.
    auto shipped = embedded_web_assets().read(path);
    ASSERT_TRUE(shipped.has_value()) << path;
    Json got = must(shell.call(with_args({{"path", path}}, read)));
    EXPECT_EQ(got["status"], 200) << path;
    EXPECT_EQ(got["sha256"], sha256_hex(*shipped)) << path;
  }
}

// Serves as a full inventory of the test pages: each entry is fetched by the page and checked for
// status, type, policy and content.
TEST(TestPages, EachFileIsServedWithItsTypeAndBytesAndAnythingElseIs404) {
  ShellWindow& shell = ShellWindow::open(test_pages_context());
  const std::map<std::string, std::string> types = {
      {"/index.html", "text/html"},
      {"/assets/probe.mjs", "text/javascript"},
      {"/assets/double.mjs", "text/javascript"},
      {"/assets/worker.mjs", "text/javascript"},
      {"/assets/empty.js", "text/javascript"},
      {"/assets/probe.css", "text/css"},
      {"/assets/add.wasm", "application/wasm"},
      {"/ocr/sample.txt.gz", "application/gzip"},
      {"/exit-probe.html", "text/html"},
      {"/assets/exit-probe.mjs", "text/javascript"},
      {"/help/help.html", "text/html"},
  };
  // With equal counts and each listed path answering 200, no entry can be left out of the map.
  // Adding a file to the test pages means adding its type here.
  ASSERT_EQ(testing::test_web_assets().entries().size(), types.size());
  // The content encoding is reported because a gzip file must reach the page as plain data. With a
  // Content-Encoding header the browser would unpack it, and the digest would no longer match the
  // file.
  const std::string fetch_facts = R"(
    const r = await fetch(path);
    const bytes = new Uint8Array(await r.arrayBuffer());
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return {status: r.status, type: r.headers.get('Content-Type'),
            encoding: r.headers.get('Content-Encoding'), policy: r.headers.get('Content-Security-Policy'),
            first: Array.from(bytes.slice(0, 2)),
            sha256: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
  )";
  for (const auto& [path, type] : types) {
    Json got = must(shell.call(with_args({{"path", path}}, fetch_facts)));
    EXPECT_EQ(got["status"], 200) << path;
    EXPECT_EQ(got["type"], type) << path;
    EXPECT_EQ(got["encoding"], nullptr) << path;
    EXPECT_EQ(got["policy"], kPolicy) << path;
    // Here the expected bytes are read from the source folder on disk, not from the table, so a
    // mistake made while building the table shows up too.
    EXPECT_EQ(got["sha256"], sha256_hex(slurp(std::string(VESKAR_TEST_DATA_DIR) + "/web" + path))) << path;
  }
  // The first two bytes, 0x1f and 0x8b, are the gzip signature, which shows that the data arrived
  // still compressed.
  Json gz = must(shell.call(with_args({{"path", "/ocr/sample.txt.gz"}}, fetch_facts)));
  EXPECT_EQ(gz["first"], Json::array({0x1f, 0x8b}));

  // Two paths differ from real entries only in letter case, one has no entry, and one names a
  // folder. Lookup is therefore exact, and a folder has no listing or index page.
  for (const char* path : {"/Index.html", "/assets/PROBE.mjs", "/missing.js", "/assets/"}) {
    Json got = must(shell.call(with_args({{"path", path}}, "return (await fetch(path)).status;")));
    EXPECT_EQ(got, 404) << path;
  }
}

// An inline script that is allowed runs as soon as it is appended, so inlineRan can be read
// straight afterwards. Only an EvalError counts as a refusal of eval or Function. The moduleRan
// flag is the counterpart: it shows that the page's own script did run under the same policy.
TEST(TestPages, InlineScriptAndEvalAreRefused) {
  ShellWindow& shell = ShellWindow::open(test_pages_context());
  Json got = must(shell.call(R"(
    window.inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.head.appendChild(s);
    const refused = (f) => { try { f(); return false; } catch (e) { return e instanceof EvalError; } };
    return {inlineRan: window.inlineRan, evalRefused: refused(() => eval('1 + 1')),
            functionRefused: refused(() => new Function('return 1')),
            moduleRan: window.probeStarted === true};
  )"));
  EXPECT_EQ(got["inlineRan"], false);
  EXPECT_EQ(got["evalRefused"], true);
  EXPECT_EQ(got["functionRefused"], true);
  EXPECT_EQ(got["moduleRan"], true);
}

// LoopbackServer accepts connections on 127.0.0.1 and records each request's
// first line until one asks for "/control".
class LoopbackServer {
 public:
  // The address leaves the port at zero, so the kernel picks a free one and getsockname reads it
  // back. The thread starts last, once the descriptor and port are set.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen on the loopback interface";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The thread ends at a control request or a failed accept, so a test calls
    // requests_before_control before the server goes out of scope. That call has already joined
    // the thread, hence the joinable check.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

  // requests_before_control connects as a control client and returns every
  // request line that arrived before it. Connections are accepted in the
  // order they were made, so anything the page sent earlier is in the list.
  std::vector<std::string> requests_before_control() {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char request[] = "GET /control HTTP/1.0\r\n\r\n";
    // The size less one leaves out the string's terminating null byte.
    EXPECT_EQ(::write(c, request, sizeof request - 1), static_cast<ssize_t>(sizeof request - 1));
    // Once the thread has ended nothing else touches requests_, so the list can be read without a
    // lock.
    thread_.join();
    ::close(c);
    return requests_;
  }

 private:
  // Reads each connection byte by byte up to the end of its first line and closes it without an
  // answer. A page request that did get through would thus fail in the page as well, so only the
  // recorded list can show that it arrived.
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string line;
      char ch;
      while (::read(c, &ch, 1) == 1 && ch != '\r' && ch != '\n') line += ch;
      ::close(c);
      // The space after the path makes the match exact: "GET /control HTTP/1.0" ends the loop,
      // while a request for /controls would be recorded. The control request itself is not added
      // to the list.
      if (line.rfind("GET /control ", 0) == 0) return;
      requests_.push_back(line);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Filled by the serving thread and read by the test only after that thread has been joined.
  std::vector<std::string> requests_;
};

// Tries three ways out of the page, each governed by a different directive: connect-src,
// script-src and object-src. The page's own account is not enough, because a server that never
// answers also looks like a refusal, so the last check asks the server what it saw.
TEST(TestPages, AScriptFetchOrObjectAimedAtALoopbackServerNeverReachesIt) {
  ShellWindow& shell = ShellWindow::open(test_pages_context());
  LoopbackServer server;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  Json got = must(shell.call(with_args({{"base", base}}, R"(
    const out = {};
    try { await fetch(base + 'fetch'); out.fetch = 'reached'; } catch (e) { out.fetch = 'refused'; }
    out.script = await new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = base + 'script.js';
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('refused');
      document.head.appendChild(s);
    });
    out.object = await new Promise((resolve) => {
      // A report names only the origin of a blocked address elsewhere.
      document.addEventListener('securitypolicyviolation', (e) => {
        if (e.effectiveDirective === 'object-src') resolve(e.blockedURI);
      });
      const o = document.createElement('object');
      o.data = base + 'object';
      document.body.appendChild(o);
    });
    return out;
  )")));
  EXPECT_EQ(got["fetch"], "refused");
  EXPECT_EQ(got["script"], "refused");
  // The base address ends in a slash and the object adds a path, but the report carries only
  // scheme, host and port.
  EXPECT_EQ(got["object"], "http://127.0.0.1:" + std::to_string(server.port()));
  // The control connection is made after the page's attempts have settled, so an empty list means
  // that none of them connected.
  EXPECT_EQ(server.requests_before_control(), std::vector<std::string>{});
}

// Each result proves one step: 2 + 3 gives 5 from WebAssembly, the module worker answers 21 with
// 42, and the blob worker adds one to 41. compileStreaming also needs the application/wasm type on
// the response, and crypto.subtle, which other tests here use, exists only in a secure context.
TEST(TestPages, WasmModuleWorkersAndBlobWorkersRunInASecureContext) {
  ShellWindow& shell = ShellWindow::open(test_pages_context());
  Json got = must(shell.call(R"(
    const out = {secure: isSecureContext};
    const module = await WebAssembly.compileStreaming(fetch('/assets/add.wasm'));
    const instance = await WebAssembly.instantiate(module);
    out.wasm = instance.exports.add(2, 3);
    const ask = (worker, value) => new Promise((resolve) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => resolve('error: ' + e.message);
      worker.postMessage(value);
    });
    out.moduleWorker = await ask(new Worker('/assets/worker.mjs', {type: 'module'}), 21);
    const source = new Blob(['onmessage = (e) => postMessage(e.data + 1);'], {type: 'text/javascript'});
    out.blobWorker = await ask(new Worker(URL.createObjectURL(source)), 41);
    return out;
  )"));
  EXPECT_EQ(got["secure"], true);
  EXPECT_EQ(got["wasm"], 5);
  EXPECT_EQ(got["moduleWorker"], 42);
  EXPECT_EQ(got["blobWorker"], 42);
}

// Policy requests for navigations, as WebKit asks for them: an emission hook
// runs before any handler, so it sees every request the shell then decides.
std::vector<std::string>* navigation_requests = nullptr;

gboolean record_navigation(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  // The signal's values are the view, the decision and the decision type, in that order. Returning
  // TRUE keeps the hook installed for the next emission.
  if (count < 3 || navigation_requests == nullptr) return TRUE;
  auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  // Response decisions are objects of another class, so they must be filtered out before the cast
  // below.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return TRUE;
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  navigation_requests->emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return TRUE;
}

// Waits for each refused navigation's policy request before moving on, so the final checks cannot
// pass merely because a navigation had not been attempted yet.
TEST(TestPages, NavigatingElsewhereOrOpeningWindowsLeavesThePageInPlace) {
  ShellWindow& shell = ShellWindow::open(test_pages_context());
  std::vector<std::string> requests;
  navigation_requests = &requests;
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, &record_navigation, nullptr,
                             nullptr);
  // A global variable is lost when a document is replaced, so the marker detects even a reload of
  // the same address, which location.href alone would not show.
  ASSERT_EQ(must(shell.call("window.marker = 'still here'; return location.href;")), "app://localhost/index.html");
  // Compared at the end: a navigation stopped at the policy decision never reaches LOAD_STARTED,
  // so the count must not grow.
  size_t starts = shell.load_starts.size();
  auto wait_for_request = [&](const std::string& uri) {
    shell.run_until([&] { return std::find(requests.begin(), requests.end(), uri) != requests.end(); });
  };

  // The page's own navigation to the web, and the kind of load a dropped file
  // starts, which comes from outside the page.
  std::string file_uri = "file://" + std::string(VESKAR_TEST_DATA_DIR) + "/web/index.html";
  must(shell.call("location.href = 'https://example.com/'; return null;"));
  wait_for_request("https://example.com/");
  // Calls WebKit directly because ShellWindow::load waits for the end of a load, while the event
  // awaited here is the policy request.
  webkit_web_view_load_uri(shell.view, file_uri.c_str());
  wait_for_request(file_uri);
  webkit_web_view_load_uri(shell.view, "app://elsewhere/index.html");
  wait_for_request("app://elsewhere/index.html");
  // The address is the window's own start page, so the refusal concerns opening a window at all,
  // not where it leads.
  Json opened = must(shell.call("return window.open('app://localhost/index.html') === null;"));

  EXPECT_EQ(opened, true);
  EXPECT_EQ(must(shell.call("return [window.marker, location.href];")),
            Json::array({"still here", "app://localhost/index.html"}));
  EXPECT_EQ(shell.load_starts.size(), starts) << shell.load_starts.back();
  GList* windows = gtk_application_get_windows(gtk_window_get_application(shell.window));
  EXPECT_EQ(g_list_length(windows), 1u);
  // The vector is local to this test while the hook lives on, so the pointer must not outlast it.
  navigation_requests = nullptr;
}

// The accepted cases show that query and fragment are dropped: /assets/a.js?v=1#x gives
// /assets/a.js. The others must give no path, among them an address with a port, one with user
// information, and localhost.evil, which a plain prefix comparison without the following slash
// would let through.
TEST(OwnPages, OnlyTheWindowsOwnOriginIsItsOwn) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"app://localhost/index.html", "/index.html"},
      {"app://localhost/assets/a.js?v=1#x", "/assets/a.js"},
      {"app://localhost/", "/"},
      {"app://localhost", std::nullopt},
      {"app://localhost:80/index.html", std::nullopt},
      {"app://localhost.evil/index.html", std::nullopt},
      {"app://user@localhost/index.html", std::nullopt},
      {"app://elsewhere/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"file:///index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, path] : cases) {
    auto got = own_page_path(uri);
    // The path is copied into an optional string so that a missing path and an empty one stay
    // distinct in the comparison.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, path) << uri;
  }
}

}  // namespace
}  // namespace veskar
