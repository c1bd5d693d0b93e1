// The program's menu bar. Almost every item only tells the interface which
// item was chosen (the "menu" event with the item's id); the shell itself
// keeps the Open Recent submenu and the enabled and checked states the
// interface pushes with menu_sync. Built as a GMenu with one action per item
// id (group "menu", "_" in an id becoming "-"), shown by the application's
// window; the system's own items (Close, Cut, Copy, Paste, Full Screen,
// Minimize, Zoom) act on that window and send nothing.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/shell/open_requests.hpp"

namespace veskar {

enum class MenuEntryKind {
  Item,   // sends its id to the interface
  Check,  // the same, with a checked state set by menu_sync
  Separator,
  OpenRecent,  // the Open Recent submenu
  System,      // acts on the window itself and sends nothing
};

// MenuEntry: one row of a submenu. |accelerator| is in the interface's
// syntax ("CmdOrCtrl+Shift+G"), empty for none.
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Item;
  std::string_view id;
  std::string_view label;
  std::string_view accelerator;
  bool document = false;  // created disabled, enabled by menu_sync
};

struct Submenu {
  std::string_view title;
  std::vector<MenuEntry> entries;
};

// app_menu_layout: the eight submenus in order, with their rows in order.
const std::vector<Submenu>& app_menu_layout();

// gtk_accelerator turns "CmdOrCtrl+Shift+G" into "<Primary><Shift>g":
// modifiers in the order given (CmdOrCtrl is <Primary>), the key by its
// lower-case key name ("=" is "equal"). Nothing for a form it cannot map.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// menu_action_name: the action of item |id| ("export_png" is "export-png").
std::string menu_action_name(std::string_view id);

// menu_label_of_name: a file name shown as a menu label; "_" would mark a
// mnemonic, so it is doubled.
std::string menu_label_of_name(std::string_view name);

// recent_entry_index: the index of an Open Recent id: "recent_" followed by
// an optional "+" and decimal digits only, without overflow.
std::optional<uint64_t> recent_entry_index(std::string_view id);

// AppMenu: the built menu and its states (the handles menu_sync and the
// rebuilds change). Used on the main thread only.
class AppMenu {
 public:
  // |forward| sends the "menu" event with the id to the page; its failure
  // is the cause written to standard error. |app| (may be null) is the
  // application whose active window the system items act on.
  using Forward = std::function<Status(const std::string& id)>;

  AppMenu(GtkApplication* app, OpenRequests& requests, Forward forward);
  ~AppMenu();
  AppMenu(const AppMenu&) = delete;
  AppMenu& operator=(const AppMenu&) = delete;

  GMenuModel* menubar() const { return G_MENU_MODEL(menubar_); }
  GActionGroup* actions() const { return G_ACTION_GROUP(actions_); }
  // accelerators: each detailed action ("menu.open") with its GTK accelerator.
  const std::vector<std::pair<std::string, std::string>>& accelerators() const { return accelerators_; }

  // on_menu_event: a click on item |id| (not a system item).
  void on_menu_event(const std::string& id);
  // rebuild_open_recent_menu shows |entries| (newest first) in Open Recent.
  void rebuild_open_recent_menu(const std::vector<std::string>& entries);
  // menu_sync sets the document, tool and panel items' states.
  void menu_sync(bool document_open, const std::string& tool, const std::map<std::string, bool>& panels);

 private:
  void add_action(const MenuEntry& entry, GMenu* section);
  void add_system_action(const MenuEntry& entry, GMenu* section);
  // append_row shows |entry| in |section| bound to |action|, with its accelerator.
  void append_row(const MenuEntry& entry, const std::string& action, GMenu* section);

  GtkApplication* app_;
  OpenRequests& requests_;
  Forward forward_;
  GMenu* menubar_ = nullptr;
  GSimpleActionGroup* actions_ = nullptr;
  GMenu* open_recent_ = nullptr;
  size_t recent_actions_ = 0;  // "recent-N" actions of the shown entries
  std::vector<GSimpleAction*> document_items_;
  std::map<std::string, GSimpleAction*> tool_items_;
  std::map<std::string, GSimpleAction*> panel_items_;
  std::vector<std::pair<std::string, std::string>> accelerators_;
};

// install_app_menu shows |menu| as |app|'s menu bar with its accelerators,
// gives every window of |app| its actions, and makes every change of the
// recent-files list rebuild Open Recent on the main thread. |menu| must
// outlive |app|.
void install_app_menu(GtkApplication* app, AppMenu& menu, OpenRequests& requests);

// add_menu_commands puts menu_sync in |router|; |menu| must outlive it.
void add_menu_commands(CommandRouter& router, AppMenu& menu);

}  // namespace veskar
