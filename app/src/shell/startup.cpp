#include "veskar/shell/startup.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veskar/base/process_init.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/app_menu.hpp"
#include "veskar/shell/main_window.hpp"
#include "veskar/shell/open_requests.hpp"
#include "veskar/shell/program_commands.hpp"
#include "veskar/shell/run_events.hpp"
#include "veskar/shell/shell_services.hpp"
#include "veskar/shell/updater.hpp"

namespace veskar {
namespace {

bool set_and_non_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Documents the system asks the program to open: the desktop entry's file
// arguments, or a second launch handing its own over. Each is accepted on
// its own; the window is shown as for a plain launch.
void on_open(GApplication* app, GFile** files, gint count, gchar*, gpointer data) {
  auto* requests = static_cast<OpenRequests*>(data);
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri != nullptr) requests->accept_url(uri);
    g_free(uri);
  }
  g_application_activate(app);
}

}  // namespace

int run_veskar(int argc, char** argv, AppContextBuilder builder) {
  if (purge_keystore_requested(argc, argv)) {
    // The uninstaller's step: nothing else is built, and the outcome of
    // each deletion does not change the exit status.
    remove_signing_keys(system_signing_key_place());
    return 0;
  }
  ignore_sigpipe();
  fix_heap_thresholds();
  // Before anything can replace the program's file: a restart runs the
  // program as installed, and after an update /proc/self/exe would still
  // name the old image.
  record_program_launch(argc, argv);
  Result<AppContext> context = build_app_context_on_own_thread(builder);
  if (!context) {
    std::fprintf(stderr, "veskar: building the application context failed during creation: %s\n",
                 context.error().c_str());
    return 101;
  }
  if (!set_and_non_empty("DISPLAY") && !set_and_non_empty("WAYLAND_DISPLAY")) {
    std::fputs("veskar: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are unset)\n", stderr);
    return 1;
  }
  // GTK's own start-up would exit on an unreachable display with its own
  // message; asking first keeps the program's exit and its one line.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("veskar: cannot open a window: the display cannot be opened\n", stderr);
    return 1;
  }
  GtkApplication* app =
      gtk_application_new(std::string(context->package.identifier).c_str(), G_APPLICATION_HANDLES_OPEN);
  std::optional<int> exit_code;
  RunEvents events(app, [app, &exit_code](int code) {
    exit_code = code;
    g_application_quit(G_APPLICATION(app));
  });
  // Approvals start empty at every launch and are never stored.
  ApprovedReadPaths read_paths;
  ApprovedWritePaths write_paths;
  OpenRequests open_requests(read_paths, [app](const std::string& path) -> Status {
    WebKitWebView* view = main_view(app);
    if (view == nullptr) return fail("the main window is not open");
    emit_event(view, "open-document", OrderedJson(path));
    return {};
  });
  AppMenu menu(app, open_requests, [app](const std::string& id) -> Status {
    WebKitWebView* view = main_view(app);
    if (view == nullptr) return fail("the main window is not open");
    emit_event(view, "menu", OrderedJson(id));
    return {};
  });
  // The accept-in-app switch exists, true, before the window opens; the
  // presence thread starts with the application and keeps its own handle.
  auto presence = std::make_shared<Presence>(std::string(context->package.version));
  // The commands' state outlives the router, which waits for its tasks.
  ProgramCommandStatePtr command_state;
  CommandRouter router;
  command_state = add_program_commands(router, ProgramCommandHost{app, menu, open_requests, read_paths, write_paths,
                                                                  presence, std::string(context->package.version)});
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     start_presence_thread(*static_cast<std::shared_ptr<Presence>*>(data));
                   }),
                   &presence);
  // Every "plugin:" call passes the window's permission set first.
  ShellServices services(app, events, program_shell_service_settings(*context));
  services.install();
  CommandBridge bridge{&router,
                       [&services](const std::string& name, const CommandArgs& args, CommandResponder respond) {
                         return services.handle(name, args, std::move(respond));
                       }};
  install_run_events(app, events);
  // The menu first, so that the stored list fills Open Recent.
  struct Setup {
    AppMenu& menu;
    OpenRequests& requests;
  } setup{menu, open_requests};
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto& setup = *static_cast<Setup*>(data);
                     install_app_menu(GTK_APPLICATION(app), setup.menu, setup.requests);
                     setup.requests.register_recent_files(RecentFiles::load(recent_files_store_path()));
                   }),
                   &setup);
  const FileDropHandler on_file_drop = [&open_requests](const std::vector<std::string>& paths) {
    open_requests.accept_dropped_paths(paths);
  };
  install_main_window(app, *context, bridge, &on_file_drop);
  g_signal_connect(app, "open", G_CALLBACK(&on_open), &open_requests);
  // Only the file arguments reach the event loop, after "--": GLib would
  // stop at a switch it does not know instead of ignoring it.
  std::vector<char*> loop_argv = {argc > 0 ? argv[0] : const_cast<char*>("veskar")};
  char separator[] = "--";
  loop_argv.push_back(separator);
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') loop_argv.push_back(argv[i]);
  }
  loop_argv.push_back(nullptr);
  auto signals = std::make_optional<TerminationSignals>(events);
  int status = g_application_run(G_APPLICATION(app), int(loop_argv.size() - 1), loop_argv.data());
  // From here a second signal ends the process as the system would: the
  // loop that answered the first has stopped.
  signals.reset();
  // First of the exit steps: clients must not see a live presence file
  // once the program is going away.
  presence->stop();
  // The window is hidden at once; the work still running ends first. Every task
  // was given states that live in this frame, and the engine's process-wide
  // values die after it: a task must not outlive either. A Check stops at its
  // next step; other tasks run to their end.
  for (GList* w = gtk_application_get_windows(app); w != nullptr; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  stop_running_checks(*command_state);
  // Held while the tasks end: work they post for the main thread (a Check's
  // progress) must wait in the stopped loop, not run on their own threads,
  // which GLib would otherwise allow once no thread owns the loop.
  g_main_context_acquire(g_main_context_default());
  router.finish_tasks();
  g_main_context_release(g_main_context_default());
  on_exit();
  g_object_unref(app);
  return exit_code.value_or(status);
}

}  // namespace veskar
