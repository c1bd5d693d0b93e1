#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "loopback_https.hpp"
#include "services_fixture.hpp"

namespace veskar {
namespace {

using testing::args_of;
using testing::write_file;

// The system's URL handlers are those of a temporary XDG data folder, set
// before GLib reads the environment: one recording handler for every scheme,
// which writes the URL it was given into a FIFO.
const std::string& handler_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/veskar-opener.XXXXXX";
    std::string root = mkdtemp(pattern);
    for (const char* sub : {"/data", "/data/applications", "/config"}) mkdir((root + sub).c_str(), 0700);
    write_file(root + "/record.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + root + "/fifo\"\n");
    const char* schemes[] = {"mailto", "tel", "http", "https", "file", "smb", "javascript"};
    std::string mime, defaults = "[Default Applications]\n";
    for (const char* s : schemes) {
      mime += std::string("x-scheme-handler/") + s + ";";
      defaults += std::string("x-scheme-handler/") + s + "=recorder.desktop\n";
    }
    write_file(root + "/data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/sh " + root +
                   "/record.sh %u\nMimeType=" + mime + "\nNoDisplay=true\n");
    write_file(root + "/config/mimeapps.list", defaults);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root + "/config").c_str(), 1);
    return root;
  }();
  return dir;
}
const bool kHandlersReady = !handler_dir().empty();

// next_launch waits until the handler writes, and returns the URL it got.
std::string next_launch() {
  int fd = open((handler_dir() + "/fifo").c_str(), O_RDONLY | O_CLOEXEC);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string url_args(const std::string& url) { return OrderedJson{{"url", url}}.dump(); }

TEST(Opener, AllowedSchemesReachTheHandlerUnchanged) {
  ASSERT_TRUE(kHandlersReady);
  std::string fifo = handler_dir() + "/fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::Services s;
  for (std::string url : {std::string("mailto:help@veskar.test?subject=It's \"broken\" $(touch /tmp/x) `id`"),
                          std::string("tel:+49 30 1234"), std::string("http://veskar.test/a b?q='1'"),
                          std::string("https://veskar.test/$(reboot);&|<>")}) {
    testing::Answer a = s.call("plugin:opener|open_url", args_of(url_args(url).c_str()));
    ASSERT_TRUE(a.ok()) << url << ": " << a.error();
    EXPECT_EQ(next_launch(), url);
  }
}

TEST(Opener, OtherSchemesAreRefusedAndNeverLaunched) {
  std::string fifo = handler_dir() + "/fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::Services s;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://server/share", ""})
    EXPECT_EQ(s.call("plugin:opener|open_url", args_of(url_args(url).c_str())).error(),
              std::string("Not allowed to open url ") + url);
  // The first launch the handler sees is the one allowed after them.
  ASSERT_TRUE(s.call("plugin:opener|open_url", args_of(url_args("mailto:after").c_str())).ok());
  EXPECT_EQ(next_launch(), "mailto:after");
}

// A file manager on the private session bus that records ShowItems.
class RecordingFileManager {
 public:
  RecordingFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return state_ != 0; });
  }
  ~RecordingFileManager() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return state_ == 1; }
  std::vector<std::string> uris;
  std::string startup_id;

 private:
  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return signal(2);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<RecordingFileManager*>(data);
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          g_variant_get(parameters, "(as&s)", &iter, &startup);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(iter, "&s", &uri)) self->uris.emplace_back(uri);
          g_variant_iter_free(iter);
          self->startup_id = startup;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    guint registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    guint owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<RecordingFileManager*>(data)->signal(1); },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<RecordingFileManager*>(data)->signal(2); },
        this, nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, registration);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  void signal(int state) {
    std::lock_guard lock(mutex_);
    if (state_ == 0) state_ = state;
    ready_.notify_all();
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  int state_ = 0;
};

TEST(Opener, RevealSendsShowItemsWithTheFileUri) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  RecordingFileManager manager;
  ASSERT_TRUE(manager.owned());
  std::string file = handler_dir() + "/a file #1.pdf";
  write_file(file, "%PDF");
  testing::Services s;
  testing::Answer a = s.call("plugin:opener|reveal_item_in_dir", args_of(OrderedJson{{"path", file}}.dump().c_str()));
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(manager.uris, std::vector<std::string>{"file://" + handler_dir() + "/a%20file%20%231.pdf"});
  EXPECT_EQ(manager.startup_id, "");
  EXPECT_EQ(s.call("plugin:opener|reveal_item_in_dir", args_of(R"({"path": "relative.pdf"})")).error(),
            "cannot reveal relative.pdf: not an existing absolute path");
}

}  // namespace
}  // namespace veskar
