// Every command the program puts on its router, in one place: the program
// registers them through add_program_commands, and the interface's browser
// tests read the same list (tools/command_list.cpp) so that the stand-in
// bridge they run against answers nothing the real router lacks.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "veskar/proposals/presence.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/shell/app_menu.hpp"
#include "veskar/shell/open_requests.hpp"

namespace veskar {

// ProgramCommandHost: what the commands use of the shell. Every reference
// must outlive the router the commands are put in.
struct ProgramCommandHost {
  GtkApplication* app = nullptr;  // null: no window to show dialogs over or send events to
  AppMenu& menu;
  OpenRequests& open_requests;
  ApprovedReadPaths& read_paths;
  ApprovedWritePaths& write_paths;
  std::shared_ptr<Presence> presence;
  std::string version;
};

// ProgramCommandState: what the commands keep for the whole run (prepared
// deliveries, candidates, the Check's session, ...).
struct ProgramCommandState;
struct ProgramCommandStateDeleter {
  void operator()(ProgramCommandState* state) const;
};
using ProgramCommandStatePtr = std::unique_ptr<ProgramCommandState, ProgramCommandStateDeleter>;

// add_program_commands puts every command of the program in |router| and
// answers the state they keep, which must outlive |router|.
ProgramCommandStatePtr add_program_commands(CommandRouter& router, const ProgramCommandHost& host);

// stop_running_checks asks every Check still running to stop at its next
// step: at exit, so that the router's wait for its tasks ends soon.
void stop_running_checks(ProgramCommandState& state);

}  // namespace veskar
