// The real program, started as a user or the desktop starts it: a document
// named on its command line becomes an open request, approved, noted as
// recent before Open Recent is shown, and a second launch hands its own
// document to the first. Observed from outside, over the session bus the
// program publishes its menu and actions on, and in its recent-files list.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kBusName = "app.veskar";

void iterate_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// MenuGroups: the menus a program publishes (org.gtk.Menus), by (group,
// menu), each a list of items.
using MenuKey = std::pair<guint32, guint32>;
using MenuGroups = std::map<MenuKey, std::vector<GVariant*>>;

// open_recent_labels reads the published menu bar and answers the labels of
// Open Recent, its sections flattened.
Strings open_recent_labels(GDBusConnection* bus) {
  GVariantBuilder groups;
  g_variant_builder_init(&groups, G_VARIANT_TYPE("au"));
  for (guint32 g = 0; g < 32; ++g) g_variant_builder_add(&groups, "u", g);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, "/app/veskar/menus/menubar", "org.gtk.Menus", "Start",
                                                g_variant_new("(au)", &groups), G_VARIANT_TYPE("(a(uuaa{sv}))"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    Strings failed{error->message};
    g_error_free(error);
    return failed;
  }
  MenuGroups menus;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(uuaa{sv}))", &iter);
  guint32 group = 0, menu = 0;
  GVariantIter* items = nullptr;
  while (g_variant_iter_next(iter, "(uuaa{sv})", &group, &menu, &items)) {
    while (GVariant* item = g_variant_iter_next_value(items)) menus[{group, menu}].push_back(item);
    g_variant_iter_free(items);
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);

  std::function<void(MenuKey, Strings&)> flatten = [&](MenuKey key, Strings& out) {
    for (GVariant* item : menus[key]) {
      guint32 g = 0, m = 0;
      const char* label = nullptr;
      if (g_variant_lookup(item, ":section", "(uu)", &g, &m))
        flatten({g, m}, out);
      else if (g_variant_lookup(item, "label", "&s", &label))
        out.emplace_back(label);
    }
  };
  Strings labels;
  for (auto& [key, list] : menus)
    for (GVariant* item : list) {
      const char* label = nullptr;
      guint32 g = 0, m = 0;
      if (g_variant_lookup(item, "label", "&s", &label) && std::string(label) == "Open Recent" &&
          g_variant_lookup(item, ":submenu", "(uu)", &g, &m))
        flatten({g, m}, labels);
    }
  for (auto& [key, list] : menus)
    for (GVariant* item : list) g_variant_unref(item);
  return labels;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Program: a started program and the child watch that notes its end. The
// watch writes into this object, so it goes with the object on every way out
// of a test, a failed assertion included: no callback may later write into a
// dead stack frame. A program still running then is ended and reaped, so
// that it holds no bus name past the test.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (watch_ != nullptr) {
      g_source_destroy(watch_);
      g_source_unref(watch_);
    }
    if (pid == 0) return;
    // Not reaped yet (by the watch or GLib) and still running: end it.
    if (!exited && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    g_spawn_close_pid(pid);
  }

  void start(const Strings& args);

  GPid pid = 0;
  bool exited = false;
  int status = -1;

 private:
  static void note_exit(GPid, gint child_status, gpointer data) {
    auto* p = static_cast<Program*>(data);
    p->exited = true;
    p->status = child_status;
  }

  GSource* watch_ = nullptr;
};

void Program::start(const Strings& args) {
  std::vector<char*> argv{const_cast<char*>(VESKAR_PROGRAM)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // In the sanitizer build the program's leak check leaves fontconfig's
  // caches and JavaScriptCore's process-wide structures (the interface's
  // scripts make more of them) to their libraries, as this test program's
  // own does.
  static const std::string suppressions = [] {
    std::string path = std::string(g_get_tmp_dir()) + "/veskar-program-test-lsan-" + std::to_string(getpid());
    std::ofstream(path) << "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
    return path;
  }();
  gchar** env = g_environ_setenv(g_get_environ(), "LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), TRUE);
  GError* error = nullptr;
  bool started = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
  g_strfreev(env);
  ASSERT_TRUE(started) << error->message;
  watch_ = g_child_watch_source_new(pid);
  g_source_set_callback(watch_, G_SOURCE_FUNC(note_exit), this, nullptr);
  g_source_attach(watch_, nullptr);
}

// BusWatches: the watch of the program's bus name and the subscription to
// its menu changes, and the flags they set; removed with the flags on every
// way out of the test.
struct BusWatches {
  GDBusConnection* bus = nullptr;
  guint name_watch = 0;
  guint subscription = 0;
  bool owned = false;   // the program holds its bus name
  bool changed = true;  // a menu read once has changed since
  BusWatches() = default;
  BusWatches(const BusWatches&) = delete;
  BusWatches& operator=(const BusWatches&) = delete;
  ~BusWatches() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (name_watch != 0) g_bus_unwatch_name(name_watch);
    if (bus != nullptr) g_object_unref(bus);
  }
};

TEST(Program, ADocumentOnTheCommandLineIsAnOpenRequestAndASecondLaunchHandsItsOwnOver) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr) << "run under with_display.sh";
  const std::string store = std::string(config) + "/app.veskar/recent-files.json";
  BusWatches watches;
  watches.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = watches.bus;
  ASSERT_NE(bus, nullptr);

  bool& owned = watches.owned;
  watches.name_watch = g_bus_watch_name_on_connection(
      bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
      &owned, nullptr);
  Program first;
  ASSERT_NO_FATAL_FAILURE(first.start({"/x/a.pdf"}));
  iterate_until([&] { return owned || first.exited; });
  ASSERT_FALSE(first.exited) << "exit status " << first.status;
  // The program answers its actions' description from its event loop, so
  // the answer comes once its start-up and the open request are done.
  GVariant* described = g_dbus_connection_call_sync(bus, kBusName, "/app/veskar", "org.gtk.Actions", "DescribeAll",
                                                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(described, nullptr);
  g_variant_unref(described);

  // The menu bar the program publishes for the desktop: Open Recent shows
  // the document once the program has taken it. Each change of a menu read
  // once is announced, and the menu is read again.
  bool& changed = watches.changed;
  watches.subscription = g_dbus_connection_signal_subscribe(
      bus, kBusName, "org.gtk.Menus", "Changed", "/app/veskar/menus/menubar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        *static_cast<bool*>(data) = true;
      },
      &changed, nullptr);
  auto open_recent_shows = [&](const Strings& expected) {
    iterate_until([&] {
      if (first.exited) return true;
      if (!changed) return false;
      changed = false;
      return open_recent_labels(bus) == expected;
    });
  };
  open_recent_shows({"a.pdf", "Clear Menu"});
  ASSERT_FALSE(first.exited) << "exit status " << first.status;
  EXPECT_EQ(slurp(store), R"(["/x/a.pdf"])");

  // A second launch hands its document to the running program and ends.
  Program second;
  ASSERT_NO_FATAL_FAILURE(second.start({"--some-switch", "/x/b.pdf"}));
  iterate_until([&] { return second.exited; });
  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
  open_recent_shows({"b.pdf", "a.pdf", "Clear Menu"});
  ASSERT_FALSE(first.exited) << "exit status " << first.status;
  EXPECT_EQ(slurp(store), R"(["/x/b.pdf","/x/a.pdf"])");

  // The application's quit action, with no unsaved work, ends it normally.
  GDBusActionGroup* actions = g_dbus_action_group_get(bus, kBusName, "/app/veskar");
  g_strfreev(g_action_group_list_actions(G_ACTION_GROUP(actions)));  // subscribes
  iterate_until([&] { return first.exited || g_action_group_has_action(G_ACTION_GROUP(actions), "quit"); });
  g_action_group_activate_action(G_ACTION_GROUP(actions), "quit", nullptr);
  iterate_until([&] { return first.exited; });
  EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status;

  g_object_unref(actions);
}

}  // namespace
