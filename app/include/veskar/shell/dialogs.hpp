// The system's own open, save and folder dialogs, the only way besides the
// open requests and listed folders that a path becomes approved. A dialog is
// shown on the main thread; the command's task waits for the user's choice,
// which is approved for this run and answered as text (null when cancelled).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/shell/open_requests.hpp"

namespace veskar {

// DialogFilter: one entry of a dialog's file-type list.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

enum class DialogKind { OpenFile, SaveFile, Folder };

// DialogRequest: what a dialog starts with.
struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::vector<DialogFilter> filters;
  std::optional<std::string> start_folder;
  std::optional<std::string> file_name;  // preselected (open) or proposed (save)
};

// DialogChoice: the chosen path as the system gives it (bytes), or the cause
// it cannot be a path; nothing when the user cancelled.
using DialogChoice = std::optional<Result<std::string>>;

// DialogService shows |request| and waits for the user. Called from a
// command's task, never from the main thread.
using DialogService = std::function<DialogChoice(const DialogRequest& request)>;

// extension_pattern matches |extension| in any ASCII case: "pdf" becomes
// "*.[pP][dD][fF]" (GTK's patterns are case-sensitive).
std::string extension_pattern(std::string_view extension);

// open_dialog_request: the filters in order; with |default_path| naming an
// existing regular file (links followed), its folder and its name (when
// valid UTF-8).
DialogRequest open_dialog_request(std::vector<DialogFilter> filters, const std::optional<std::string>& default_path);

// save_dialog_request: the folder of |default_path| when it has a non-empty
// one, its last component (or the whole text) as the proposed name, and one
// filter.
DialogRequest save_dialog_request(const std::string& default_path, DialogFilter filter);

// gtk_dialog_service shows each request as a GtkFileChooserNative
// transient for |app|'s active window, local files only, the save dialog
// confirming a replace. |app| must outlive every call.
DialogService gtk_dialog_service(GtkApplication* app);

// add_dialog_commands puts pick_open_path, pick_save_path, pick_save_dir and
// pick_source_dir in |router|; the states must outlive it.
void add_dialog_commands(CommandRouter& router, DialogService dialogs, ApprovedReadPaths& read_paths,
                         ApprovedWritePaths& write_paths, OpenRequests& requests);

}  // namespace veskar
