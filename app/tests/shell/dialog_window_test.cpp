// The real dialogs on the window: GTK's own file chooser (no portal on the
// private bus), found as it maps and answered the way a user would.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <string>

#include "veskar/base/private_fs.hpp"
#include "veskar/shell/dialogs.hpp"
#include "window_harness.hpp"

namespace veskar {
namespace {

using testing::ShellWindow;
using Action = std::function<void(GtkFileChooser* chooser, GtkDialog* dialog)>;

// The next answer for each file chooser that maps, in order.
std::deque<Action>& actions() {
  static std::deque<Action> queue;
  return queue;
}

struct Pending {
  Action action;
  GtkWidget* dialog;
};

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* widget = G_OBJECT(g_value_get_object(&params[0]));
  if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && !actions().empty()) {
    auto* pending = new Pending{std::move(actions().front()), GTK_WIDGET(widget)};
    actions().pop_front();
    // Answered once the dialog has finished showing, as a user would.
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          p->action(GTK_FILE_CHOOSER(p->dialog), GTK_DIALOG(p->dialog));
          return G_SOURCE_REMOVE;
        },
        pending);
  } else if (GTK_IS_MESSAGE_DIALOG(widget)) {
    // The save dialog asks before replacing a file: replace it.
    g_idle_add(
        [](gpointer dialog) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        },
        widget);
  }
  return TRUE;
}

std::string current_folder(GtkFileChooser* chooser) {
  char* folder = gtk_file_chooser_get_current_folder(chooser);
  std::string text = folder ? folder : "";
  g_free(folder);
  return text;
}

bool filter_shows(GtkFileChooser* chooser, const char* name) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  if (filter == nullptr) return false;
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

TEST(DialogWindow, TheRealDialogsStartWhereAskedAndApproveWhatIsChosen) {
  static const AppContext context = *build_app_context();
  ShellWindow& shell = ShellWindow::open(context);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &on_map, nullptr, nullptr);
  Result<WorkDir> dir = make_work_dir("dialog-window-");
  ASSERT_TRUE(dir.ok()) << dir.error();
  for (const char* name : {"Scan.PDF", "r.pdf"}) std::ofstream(dir->file(name)) << "%PDF";

  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  OpenRequests requests(read_paths, [](const std::string&) -> Status { return {}; });
  requests.register_recent_files(std::make_unique<RecentFiles>(std::nullopt));
  add_dialog_commands(shell.router, gtk_dialog_service(gtk_window_get_application(shell.window)), read_paths,
                      write_paths, requests);
  // A task answers from its own thread; the main loop is woken to see it.
  auto call = [&](std::string_view name, Json args) {
    std::atomic<bool> done{false};
    std::string answer;
    CommandArgs call_args;
    call_args.object = std::move(args);
    EXPECT_TRUE(shell.router.dispatch(name, std::move(call_args), [&](CommandAnswer a) {
      if (auto* json = std::get_if<OrderedJson>(&a))
        answer = json->dump();
      else if (auto* error = std::get_if<CommandError>(&a))
        answer = "error: " + error->sentence;
      done = true;
      g_main_context_wakeup(nullptr);
    }));
    shell.run_until([&] { return done.load(); });
    return answer;
  };

  // Open: starts in the default path's folder, the filter shows Scan.PDF
  // whatever its case; cancelled, it answers null and approves nothing.
  std::string seen_folder;
  bool shows_scan = false, shows_text = true;
  actions().push_back([&](GtkFileChooser* chooser, GtkDialog* dialog) {
    seen_folder = current_folder(chooser);
    shows_scan = filter_shows(chooser, "Scan.PDF");
    shows_text = filter_shows(chooser, "notes.txt");
    gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  });
  EXPECT_EQ(call("pick_open_path",
                 {{"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}, {"defaultPath", dir->file("Scan.PDF")}}),
            "null");
  EXPECT_EQ(seen_folder, dir->path());
  EXPECT_TRUE(shows_scan);
  EXPECT_FALSE(shows_text);
  EXPECT_TRUE(requests.recent_file_snapshot().empty());
  EXPECT_FALSE(approve_read(read_paths, write_paths, dir->file("Scan.PDF")).ok());

  // Save over a verified output: the name is proposed in its folder, the
  // replace is confirmed, and the plain save is then accepted.
  register_verified_output(write_paths, dir->file("r.pdf"));
  std::string proposed;
  actions().push_back([&](GtkFileChooser* chooser, GtkDialog* dialog) {
    seen_folder = current_folder(chooser);
    char* name = gtk_file_chooser_get_current_name(chooser);
    proposed = name ? name : "";
    g_free(name);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  EXPECT_EQ(call("pick_save_path",
                 {{"defaultPath", dir->file("r.pdf")}, {"filterName", "PDF"}, {"filterExtensions", {"pdf"}}}),
            OrderedJson(dir->file("r.pdf")).dump());
  EXPECT_EQ(seen_folder, dir->path());
  EXPECT_EQ(proposed, "r.pdf");
  EXPECT_TRUE(approve_write(write_paths, dir->file("r.pdf")).ok());
  EXPECT_TRUE(refuse_verified_output_overwrite(write_paths, dir->file("r.pdf")).ok());

  // A folder: the one shown is chosen for the folder run's outputs.
  // The chooser moves to a folder on its own time; it is accepted once it says it is there.
  actions().push_back([&](GtkFileChooser* chooser, GtkDialog* dialog) {
    g_signal_connect(chooser, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser* changed, gpointer data) {
                       g_signal_handlers_disconnect_by_data(changed, data);
                       gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
                     }),
                     dialog);
    gtk_file_chooser_set_current_folder(chooser, dir->path().c_str());
  });
  EXPECT_EQ(call("pick_save_dir", Json::object()), OrderedJson(dir->path()).dump());
  EXPECT_TRUE(approve_write(write_paths, dir->file("new.pdf")).ok());
  EXPECT_TRUE(actions().empty());
}

}  // namespace
}  // namespace veskar
