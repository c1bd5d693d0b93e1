/*
 * Records what a program asks the desktop to open or show. For launches, handler_dir writes a
 * desktop entry and a script and points the XDG variables at them; the launched script then writes
 * its argument into a FIFO that next_launch reads, so expect_launch has to create the FIFO before
 * the launch. For file manager requests, RecordingFileManager answers D-Bus calls on its own
 * thread and main context, and hands its state and the recorded calls to the test under a mutex.
 */
#include "desktop_recorders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "../support/loopback_https.hpp"

namespace veskar::testing {

// The static's initializer runs on the first call only, so the files and the environment are set
// up once and every later call returns the same folder. The first call has to come before GLib
// reads the XDG variables.
const std::string& handler_dir() {
  static const std::string dir = [] {
    // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/veskar-opener.XXXXXX";
    std::string root = mkdtemp(pattern);
    // The order matters: /data has to exist before /data/applications can be made inside it.
    for (const char* sub : {"/data", "/data/applications", "/config"}) mkdir((root + sub).c_str(), 0700);
    // printf '%s' adds no newline and does not interpret the argument, so the FIFO carries exactly
    // what the handler was given.
    write_file(root + "/record.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + root + "/fifo\"\n");
    // File URLs have no scheme handler: like on a desktop, they open with
    // the default application of the file's type (text/plain for a file
    // such as /etc/passwd, which the opener must never launch).
    const char* types[] = {"x-scheme-handler/mailto",
                           "x-scheme-handler/tel",
                           "x-scheme-handler/http",
                           "x-scheme-handler/https",
                           "x-scheme-handler/smb",
                           "x-scheme-handler/javascript",
                           "text/plain",
                           "application/json",
                           "text/html",
                           "inode/directory"};
    std::string mime, defaults = "[Default Applications]\n";
    // Each type goes into both lists. For text/plain the entry's MimeType gains "text/plain;" and
    // the defaults gain the line "text/plain=recorder.desktop".
    for (const char* t : types) {
      mime += std::string(t) + ";";
      defaults += std::string(t) + "=recorder.desktop\n";
    }
    // The %u field passes a single URL, which the script receives as $1.
    write_file(root + "/data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/sh " + root +
                   "/record.sh %u\nMimeType=" + mime + "\nNoDisplay=true\n");
    write_file(root + "/config/mimeapps.list", defaults);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // The system's MIME database tells a file's type; its applications lose
    // to the defaults of the private configuration folder.
    setenv("XDG_DATA_DIRS", (root + "/data:/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // Set as well as the home folder, so that a mimeapps.list in the system's configuration
    // folders cannot supply other defaults.
    setenv("XDG_CONFIG_DIRS", (root + "/config").c_str(), 1);
    return root;
  }();
  return dir;
}

void expect_launch() {
  const std::string fifo = handler_dir() + "/fifo";
  // mkfifo fails if the path exists, so the FIFO of an earlier launch is removed first. On the
  // very first call there is nothing to remove, and the result of unlink is ignored.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
}

std::string next_launch() {
  // Opening a FIFO for reading blocks until a writer opens it, and this is the wait for the
  // handler. The loop then reads until the writer closes its end, so an argument longer than the
  // buffer is still returned whole.
  int fd = open((handler_dir() + "/fifo").c_str(), O_RDONLY | O_CLOEXEC);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Returns only once serve has reported an outcome, so a test can ask owned() straight away. State
// 1 means the name was acquired, 2 that the connection failed or the name was not obtained.
RecordingFileManager::RecordingFileManager() {
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return state_ != 0; });
}

RecordingFileManager::~RecordingFileManager() {
  // The quit is handed to the serving thread's context, so it runs inside that loop. The join then
  // waits until serve has released its bus objects.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

std::vector<RecordingFileManager::Call> RecordingFileManager::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingFileManager::serve() {
  context_ = g_main_context_new();
  // Pushed before the object is registered and the name requested, because GDBus delivers
  // callbacks to the context that is the thread's default at that time. The calls are thus
  // answered while the test's own thread is blocked.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  GError* error = nullptr;
  // Opens a connection of its own rather than the shared session connection. The second flag makes
  // GDBus introduce itself to the message bus, without which it could not own a name.
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // Wakes the constructor, which would otherwise wait forever for a name that cannot be
    // acquired.
    return signal(2);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startup_id' direction='in'/></method>"
      "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startup_id' direction='in'/></method>"
      "</interface></node>",
      nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<RecordingFileManager*>(data);
        Call call;
        call.method = method;
        GVariantIter* iter = nullptr;
        const gchar* startup = nullptr;
        // The iterator is allocated and must be freed, whereas the & strings point into the
        // parameters, so they are copied into the Call.
        g_variant_get(parameters, "(as&s)", &iter, &startup);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) call.uris.emplace_back(uri);
        g_variant_iter_free(iter);
        call.startup_id = startup;
        {
          // The call is stored before the reply is sent, so a caller that has its answer is
          // certain to find the call in calls(). The inner scope releases the lock before
          // replying.
          std::lock_guard lock(self->mutex_);
          self->calls_.push_back(std::move(call));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  guint registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                         &vtable, this, nullptr, nullptr);
  // The two callbacks settle the state: acquired signals 1, lost signals 2. Lost is also reported
  // when another owner already holds the name, since no flag asks to replace it.
  guint owner = g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<RecordingFileManager*>(data)->signal(1); },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<RecordingFileManager*>(data)->signal(2); }, this,
      nullptr);
  // Serves requests until the destructor quits the loop. The cleanup after it gives up the name
  // first, then the object, and the connection they depend on later.
  g_main_loop_run(loop_);
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, registration);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void RecordingFileManager::signal(int state) {
  std::lock_guard lock(mutex_);
  // Only the first outcome counts: once the state is 1, a later loss of the name leaves it at 1.
  if (state_ == 0) state_ = state;
  ready_.notify_all();
}

}  // namespace veskar::testing
