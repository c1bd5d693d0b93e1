// Documents that reach the interface from outside its own open dialog: files
// the system asks the program to open, files dropped on the window, entries
// of the recent-files list, and the queue of those that arrived before the
// interface was listening. Each is approved for reading, noted as recent
// and delivered ("open-document"), in that order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/router/guarded.hpp"

namespace veskar {

inline constexpr size_t kMaxRecentFiles = 10;
inline constexpr std::string_view kRecentFilesName = "recent-files.json";

// read_recent_list reads a "recent-files.json": the first ten strings of a
// JSON array of strings, a repeat kept as written. A missing or unreadable
// file, a link, anything but a regular file, a file over 1 MiB or any other
// JSON (an array holding anything but strings included) reads as empty.
std::vector<std::string> read_recent_list(const std::string& path);

// recent_list_json is the file's text: one compact JSON array.
std::string recent_list_json(const std::vector<std::string>& list);

// is_document_path: the extension (after the last ".") of the path's name
// is pdf or eml in any ASCII case; a name that only starts with "." has none.
bool is_document_path(const std::string& path);

// RecentFiles: the recently opened documents, newest first, at most ten,
// each path once, kept in |store_path| when there is one. Every change
// persists the whole list (written atomically, mode 0600).
class RecentFiles {
 public:
  explicit RecentFiles(std::optional<std::string> store_path, std::vector<std::string> entries = {})
      : store_path_(std::move(store_path)), entries_(std::move(entries)) {}

  // load reads the list from |store_path| (or starts empty without one).
  static std::unique_ptr<RecentFiles> load(std::optional<std::string> store_path);

  // push moves |path| to the front and returns the new list.
  std::vector<std::string> push(const std::string& path);
  // remove drops every entry equal to |path| and returns the new list.
  std::vector<std::string> remove(const std::string& path);
  // clear empties the list and persists "[]".
  void clear();
  std::vector<std::string> snapshot() const;

  // persist writes |list|; a failure is one line on standard error
  // ("recent-files: could not persist list: ...") and nothing else.
  void persist(const std::vector<std::string>& list) const;

 private:
  std::optional<std::string> store_path_;
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// recent_files_store_path: "recent-files.json" in the application
// configuration folder, or nothing when no folder is known.
std::optional<std::string> recent_files_store_path();

// PendingOpenPaths: paths handed over before the interface took the queue.
struct PendingOpenQueue {
  std::vector<std::string> paths;
  bool drained = false;
};
using PendingOpenPaths = Guarded<PendingOpenQueue>;

// OpenRequests ties the states to what the shell does with them. Runs on the
// main thread, except note_recent, which the open dialog calls from its task.
class OpenRequests {
 public:
  // |emit| sends "open-document" with the path to the page; its failure is
  // the shell's error text. |rebuild_menu| rebuilds the Open Recent submenu
  // from the full list, newest first.
  using Emit = std::function<Status(const std::string& path)>;
  using RebuildMenu = std::function<void(const std::vector<std::string>& list)>;

  OpenRequests(ApprovedReadPaths& read_paths, Emit emit) : read_paths_(read_paths), emit_(std::move(emit)) {}

  void set_rebuild_menu(RebuildMenu rebuild) { rebuild_menu_ = std::move(rebuild); }

  // register_recent_files: the start-up hook's step. The queued paths are
  // noted as recent in arrival order and stay queued.
  void register_recent_files(std::unique_ptr<RecentFiles> recent);
  RecentFiles* recent_files() const { return recent_.load(); }
  std::vector<std::string> recent_file_snapshot() const;

  // approve_opened_path adds |path| to the files approved for reading, or
  // refuses a ".." component.
  Result<std::string> approve_opened_path(const std::string& path);
  // queue_open_path queues |path| until the queue is taken; false after.
  Result<bool> queue_open_path(const std::string& path);
  // note_recent pushes |path| and rebuilds the submenu; nothing before the
  // recent list is registered.
  void note_recent(const std::string& path);
  // deliver_open_path queues or emits |path|; failures go to standard error.
  void deliver_open_path(const std::string& path);

  // accept_path: approve, note as recent, deliver; a refusal is one line on
  // standard error.
  void accept_path(const std::string& path);
  // accept_url: an open request from the system. Only a file URL that names
  // a local path is accepted; anything else is one line on standard error.
  void accept_url(const std::string& uri);
  // accept_dropped_paths accepts, in order, each regular file (links
  // followed) whose extension is pdf or eml in any ASCII case.
  void accept_dropped_paths(const std::vector<std::string>& paths);

  Result<std::vector<std::string>> take_pending_open_paths();
  std::vector<std::string> list_recent_file_names() const;
  void open_recent_file(uint64_t index);
  // clear_recent_files: the submenu's Clear item.
  void clear_recent_files();

 private:
  void rebuild(const std::vector<std::string>& list) const {
    if (rebuild_menu_) rebuild_menu_(list);
  }

  ApprovedReadPaths& read_paths_;
  Emit emit_;
  RebuildMenu rebuild_menu_;
  PendingOpenPaths pending_;
  // The list, once registered; the open dialog's task reads it.
  std::unique_ptr<RecentFiles> recent_owner_;
  std::atomic<RecentFiles*> recent_{nullptr};
};

// add_open_request_commands puts take_pending_open_paths,
// list_recent_file_names and open_recent_file in |router|; |requests| must
// outlive it.
void add_open_request_commands(CommandRouter& router, OpenRequests& requests);

}  // namespace veskar
