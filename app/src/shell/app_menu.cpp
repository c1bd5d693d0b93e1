/*
 * Builds the menu bar from one table and turns clicks into work. Each row names an action in a
 * single group, which is put on each window so that GTK can find it. System items act on the
 * active window or its page; other clicks reach on_menu_event, which passes recent files to the
 * open requests and forwards the rest to the interface. State comes back through the menu_sync
 * command, which sets what is enabled and checked. Build the AppMenu before install_app_menu, and
 * keep it alive while signals can arrive: the handlers hold bare pointers to it.
 */
#include "veskar/shell/app_menu.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "veskar/router/approved_paths.hpp"
#include "veskar/shell/run_events.hpp"

namespace veskar {
namespace {

// The prefix under which a window looks up these actions, as in "menu.save". The literal
// "menu.recent-clear" in rebuild_open_recent_menu must change with it.
constexpr const char* kGroup = "menu";

using K = MenuEntryKind;

MenuEntry item(std::string_view id, std::string_view label, std::string_view accelerator = {}) {
  return {K::Item, id, label, accelerator, false};
}
// Differs from item in the document flag: add_action greys the entry at the start and menu_sync
// enables it while a document is open.
MenuEntry doc(std::string_view id, std::string_view label, std::string_view accelerator = {}) {
  return {K::Item, id, label, accelerator, true};
}
// The document flag stays false, yet add_action disables Check entries too. Since menu_sync finds
// them by id prefix, an id must begin with "tool_" or "panel_" or its entry stays grey.
MenuEntry check(std::string_view id, std::string_view label, std::string_view accelerator) {
  return {K::Check, id, label, accelerator, false};
}
MenuEntry system(std::string_view id, std::string_view label, std::string_view accelerator = {}) {
  return {K::System, id, label, accelerator, false};
}
const MenuEntry kSeparator{K::Separator, {}, {}, {}, false};

// The system items' ids; never sent to the interface.
constexpr std::string_view kClose = "system_close", kCut = "system_cut", kCopy = "system_copy", kPaste = "system_paste",
                           kFullScreen = "system_full_screen", kMinimize = "system_minimize", kZoom = "system_zoom";

// The cut stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

GtkWindow* active_window(GtkApplication* app) {
  return app != nullptr ? gtk_application_get_active_window(app) : nullptr;
}

// Runs an item on the window that is active at the click, and does nothing when there is none. An
// id with no branch of its own ends up as Paste, so a new system item needs its branch here.
void run_system_item(GtkApplication* app, std::string_view id) {
  GtkWindow* window = active_window(app);
  if (window == nullptr) return;
  if (id == kClose) return gtk_window_close(window);
  if (id == kMinimize) return gtk_window_iconify(window);
  if (id == kZoom) return gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
  if (id == kFullScreen) {
    // The GdkWindow is null until the widget is realized; such a window counts as not full screen.
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    bool full = shown != nullptr && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
  }
  // Cut, Copy and Paste are the page's own editing commands.
  WebKitWebView* view = main_view(app);
  if (view == nullptr) return;
  const char* command = id == kCut    ? WEBKIT_EDITING_COMMAND_CUT
                        : id == kCopy ? WEBKIT_EDITING_COMMAND_COPY
                                      : WEBKIT_EDITING_COMMAND_PASTE;
  webkit_web_view_execute_editing_command(view, command);
}

// One heap copy per action, owned by its signal connection. The id is a copy because the action's
// own name has dashes where the id has underscores.
struct ActionTarget {
  AppMenu* menu;
  std::string id;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* target = static_cast<ActionTarget*>(data);
  target->menu->on_menu_event(target->id);
}

struct SystemTarget {
  GtkApplication* app;
  std::string id;
};

void on_system_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* target = static_cast<SystemTarget*>(data);
  run_system_item(target->app, target->id);
}

// Ties the life of the data to the connection: GLib calls the deleter when the closure goes away,
// so removing an action also frees its target. The template keeps the real type, without which the
// id string inside would not be destroyed.
template <typename T>
void connect_activate(GSimpleAction* action, void (*handler)(GSimpleAction*, GVariant*, gpointer), T* data) {
  g_signal_connect_data(
      action, "activate", G_CALLBACK(handler), data, [](gpointer p, GClosure*) { delete static_cast<T*>(p); },
      GConnectFlags(0));
}

// Sections: a separator ends one and starts the next; empty ones are left
// out (the platform items the desktop has no use for leave gaps).
void append_section(GMenu* submenu, GMenu*& section) {
  // Takes the section by reference and replaces it, so the caller owns exactly one open section
  // after each call. The submenu keeps its own reference to an appended section, which is why ours
  // can be dropped.
  if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
    g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
  section = g_menu_new();
}

}  // namespace

// Built on the first call and shared afterwards; the order here is the order on screen. Ids are
// more than labels: they are what the interface receives, and the prefixes "tool_" and "panel_"
// decide which group menu_sync updates.
const std::vector<Submenu>& app_menu_layout() {
  static const std::vector<Submenu> layout = {
      {"Veskar",
       {item("about", "About Veskar\u2026"), item("settings", "Settings\u2026", "CmdOrCtrl+,"),
        item("proposals", "Proposals from your AI\u2026"), kSeparator, item("quit", "Quit Veskar", "CmdOrCtrl+Q")}},
      {"File",
       {item("open", "Open\u2026", "CmdOrCtrl+O"),
        {K::OpenRecent, {}, "Open Recent", {}, false},
        kSeparator,
        system(kClose, "Close", "CmdOrCtrl+W"),
        doc("save", "Save\u2026", "CmdOrCtrl+S"),
        doc("export_png", "Export as PNG\u2026"),
        kSeparator,
        item("verify", "Check a Redacted PDF\u2026"),
        kSeparator,
        doc("print", "Print\u2026", "CmdOrCtrl+P")}},
      {"Edit",
       {doc("undo", "Undo"), doc("redo", "Redo"), kSeparator, system(kCut, "Cut", "CmdOrCtrl+X"),
        system(kCopy, "Copy", "CmdOrCtrl+C"), system(kPaste, "Paste", "CmdOrCtrl+V"),
        doc("select_all", "Select All Text"), kSeparator, doc("find", "Find\u2026", "CmdOrCtrl+F"),
        doc("find_next", "Find Next", "CmdOrCtrl+G"), doc("find_prev", "Find Previous", "CmdOrCtrl+Shift+G")}},
      {"View",
       {check("panel_thumbnails", "Page Thumbnails", "Alt+CmdOrCtrl+1"),
        check("panel_outline", "Outline", "Alt+CmdOrCtrl+2"), check("panel_form", "Form Fields", "Alt+CmdOrCtrl+3"),
        check("panel_comments", "Comments", "Alt+CmdOrCtrl+4"), kSeparator, doc("zoom_in", "Zoom In", "CmdOrCtrl+="),
        doc("zoom_out", "Zoom Out", "CmdOrCtrl+-"), doc("zoom_actual", "Actual Size", "CmdOrCtrl+0"),
        doc("zoom_fit", "Zoom to Fit", "CmdOrCtrl+Shift+0"), doc("zoom_fit_width", "Zoom to Width", "Alt+CmdOrCtrl+0"),
        kSeparator, system(kFullScreen, "Toggle Full Screen", "F11")}},
      {"Tools",
       {check("tool_cursor", "Cursor", "CmdOrCtrl+1"), check("tool_redact", "Redact", "CmdOrCtrl+2"),
        check("tool_highlight", "Highlight", "CmdOrCtrl+3"), check("tool_ink", "Ink", "CmdOrCtrl+4"),
        check("tool_note", "Note", "CmdOrCtrl+5"), check("tool_text", "Text", "CmdOrCtrl+6"),
        check("tool_shape", "Shape", "CmdOrCtrl+7"), check("tool_signature", "Sign", "CmdOrCtrl+8"),
        check("tool_measure", "Measure", "CmdOrCtrl+9"), kSeparator,
        doc("detect_pii", "Detect Personal Information\u2026"), kSeparator,
        doc("sign_pades", "Sign Document (PAdES)\u2026")}},
      {"Pages",
       {doc("page_rotate_left", "Rotate Page Left"), doc("page_rotate_right", "Rotate Page Right"), kSeparator,
        doc("page_insert_after", "Insert Blank Page After"), doc("page_merge", "Insert Pages from File\u2026"),
        doc("page_extract", "Extract Pages\u2026"), kSeparator, doc("page_delete", "Delete Page")}},
      {"Window", {system(kMinimize, "Minimize"), system(kZoom, "Zoom")}},
      {"Help", {item("help", "Veskar Help"), item("help_security", "Security & Privacy")}},
  };
  return layout;
}

// Translates modifiers one by one up to the last part, the key: "CmdOrCtrl+Shift+G" becomes
// "<Primary><Shift>g" and "CmdOrCtrl+," becomes "<Primary>comma". An unknown modifier, an empty
// key or a key name GDK does not know gives nothing.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string out;
  while (true) {
    // With "CmdOrCtrl++" the first pass removes "CmdOrCtrl+"; the remaining "+" is also the last
    // character, so the loop stops and it is read as the key.
    size_t plus = accelerator.find('+');
    // The last part is the key (which may itself be "+" only when alone).
    if (plus == std::string_view::npos || plus + 1 == accelerator.size()) break;
    std::string_view part = accelerator.substr(0, plus);
    if (part == "CmdOrCtrl" || part == "CommandOrControl")
      out += "<Primary>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt")
      out += "<Alt>";
    else if (part == "Ctrl" || part == "Control")
      out += "<Control>";
    else
      return std::nullopt;
    accelerator.remove_prefix(plus + 1);
  }
  if (accelerator.empty()) return std::nullopt;
  guint key = GDK_KEY_VoidSymbol;
  if (accelerator.size() == 1) {
    // Lowered because Shift is written as a modifier of its own; "G" alone must not imply it.
    key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(accelerator[0])));
  } else {
    key = gdk_keyval_from_name(std::string(accelerator).c_str());
  }
  const char* name = key != GDK_KEY_VoidSymbol && key != 0 ? gdk_keyval_name(key) : nullptr;
  if (name == nullptr) return std::nullopt;
  return out + name;
}

// GLib action names may hold letters, digits, dashes and dots but no underscore, so
// "page_rotate_left" becomes "page-rotate-left". Two ids that differ only in dash and underscore
// would collide.
std::string menu_action_name(std::string_view id) {
  std::string name(id);
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

// GTK reads a single underscore in a menu label as a mnemonic mark, so each is doubled:
// "my_file.pdf" is passed as "my__file.pdf" and shown with one.
std::string menu_label_of_name(std::string_view name) {
  std::string label;
  for (char c : name) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// Reads "recent_12" as 12 and also accepts one leading plus, as in "recent_+3". No digits, any
// other character or a number beyond 64 bits gives nothing, so on_menu_event forwards such an id
// as an ordinary one.
std::optional<uint64_t> recent_entry_index(std::string_view id) {
  if (!starts_with(id, "recent_")) return std::nullopt;
  std::string_view rest = id.substr(7);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = uint64_t(c - '0');
    // Tested before multiplying, as the product could wrap. With value 1844674407370955161 a digit
    // of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The layout must hold one OpenRecent entry, since the rebuild at the end and the destructor both
// use the submenu it creates.
AppMenu::AppMenu(GtkApplication* app, OpenRequests& requests, Forward forward)
    : app_(app), requests_(requests), forward_(std::move(forward)) {
  menubar_ = g_menu_new();
  actions_ = g_simple_action_group_new();
  for (const Submenu& submenu : app_menu_layout()) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuEntry& entry : submenu.entries) {
      switch (entry.kind) {
        case K::Separator:
          append_section(menu, section);
          break;
        case K::OpenRecent:
          open_recent_ = g_menu_new();
          g_menu_append_submenu(section, std::string(entry.label).c_str(), G_MENU_MODEL(open_recent_));
          break;
        case K::System:
          add_system_action(entry, section);
          break;
        case K::Item:
        case K::Check:
          add_action(entry, section);
          break;
      }
    }
    // Closes the last section, which has no separator after it. The call leaves a fresh empty
    // section behind, released on the next line.
    append_section(menu, section);
    g_object_unref(section);
    g_menu_append_submenu(menubar_, std::string(submenu.title).c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  // With no entries this still adds the greyed "Clear Menu" row, so the submenu is never empty.
  rebuild_open_recent_menu({});
}

AppMenu::~AppMenu() {
  g_object_unref(open_recent_);
  g_object_unref(actions_);
  g_object_unref(menubar_);
}

// Creates the action, files it under the lists menu_sync walks, and adds its row.
void AppMenu::add_action(const MenuEntry& entry, GMenu* section) {
  std::string name = menu_action_name(entry.id);
  bool checkable = entry.kind == K::Check;
  // The cursor tool starts checked and the other tools and panels unchecked, until the first
  // menu_sync.
  GSimpleAction* action =
      checkable ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(entry.id == "tool_cursor"))
                : g_simple_action_new(name.c_str(), nullptr);
  // Checked states change only through menu_sync: a click only tells the
  // interface, so the handler replaces the toggle a stateful action does.
  connect_activate(action, &on_activate, new ActionTarget{this, std::string(entry.id)});
  if (entry.document || checkable) g_simple_action_set_enabled(action, FALSE);
  g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
  // These lists borrow the pointer. They stay valid because the group keeps the action, and
  // rebuild_open_recent_menu removes only the recent ones.
  if (entry.document) document_items_.push_back(action);
  // Entries with these prefixes must be of kind Check: menu_sync sets a state on them, which a
  // stateless action does not accept.
  if (starts_with(entry.id, "tool_")) tool_items_[std::string(entry.id)] = action;
  if (starts_with(entry.id, "panel_")) panel_items_[std::string(entry.id)] = action;
  g_object_unref(action);  // the group holds it
  append_row(entry, name, section);
}

void AppMenu::append_row(const MenuEntry& entry, const std::string& action, GMenu* section) {
  std::string detailed = std::string(kGroup) + "." + action;
  g_menu_append(section, std::string(entry.label).c_str(), detailed.c_str());
  if (!entry.accelerator.empty()) {
    std::optional<std::string> accel = gtk_accelerator(entry.accelerator);
    // Only collected here; install_app_menu registers them with the application. An accelerator
    // that cannot be translated is dropped and the row stays.
    if (accel) accelerators_.emplace_back(detailed, *accel);
  }
}

// Unlike add_action, this keeps no pointer to the action, so menu_sync never disables it.
void AppMenu::add_system_action(const MenuEntry& entry, GMenu* section) {
  std::string name = menu_action_name(entry.id);
  GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
  connect_activate(action, &on_system_activate, new SystemTarget{app_, std::string(entry.id)});
  g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
  g_object_unref(action);
  append_row(entry, name, section);
}

// Recent entries are tested first because they are not forwarded. The index is a position in the
// list given to the latest rebuild. A failed or absent forward is only logged.
void AppMenu::on_menu_event(const std::string& id) {
  if (id == "recent_clear") return requests_.clear_recent_files();
  if (std::optional<uint64_t> index = recent_entry_index(id)) return requests_.open_recent_file(*index);
  Status sent = forward_ ? forward_(id) : Status(fail("no window"));
  if (!sent) std::fprintf(stderr, "failed to forward menu event: %s\n", sent.error().c_str());
}

// Replaces the whole submenu and must run on the main thread. Old actions go first, while
// recent_actions_ still holds their count: after a list of three, "recent-0" to "recent-2" are
// removed. Otherwise a shorter new list would leave stale actions in the group.
void AppMenu::rebuild_open_recent_menu(const std::vector<std::string>& entries) {
  GActionMap* map = G_ACTION_MAP(actions_);
  for (size_t i = 0; i < recent_actions_; ++i)
    g_action_map_remove_action(map, menu_action_name("recent_" + std::to_string(i)).c_str());
  g_action_map_remove_action(map, "recent-clear");
  g_menu_remove_all(open_recent_);
  recent_actions_ = 0;

  GMenu* listed = g_menu_new();
  for (const std::string& path : entries) {
    std::string id = "recent_" + std::to_string(recent_actions_++);
    std::string name = menu_action_name(id);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    connect_activate(action, &on_activate, new ActionTarget{this, id});
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
    // Shows only the file name, or the whole path when no name can be taken from it. Underscores
    // are doubled last, on the text that will be displayed.
    std::string label = menu_label_of_name(path_text(path_file_name(path).value_or(path)));
    g_menu_append(listed, label.c_str(), (std::string(kGroup) + "." + name).c_str());
  }
  // An empty section is left out, so "Clear Menu" then stands alone.
  if (!entries.empty()) g_menu_append_section(open_recent_, nullptr, G_MENU_MODEL(listed));
  g_object_unref(listed);

  GSimpleAction* clear = g_simple_action_new("recent-clear", nullptr);
  connect_activate(clear, &on_activate, new ActionTarget{this, "recent_clear"});
  g_simple_action_set_enabled(clear, !entries.empty());
  g_action_map_add_action(map, G_ACTION(clear));
  g_object_unref(clear);
  GMenu* last = g_menu_new();
  g_menu_append(last, "Clear Menu", "menu.recent-clear");
  g_menu_append_section(open_recent_, nullptr, G_MENU_MODEL(last));
  g_object_unref(last);
}

// Applies the interface's state to the actions. Without a document the tools and panels are
// disabled but their checks are still updated. A tool name that matches no entry leaves all tools
// unchecked.
void AppMenu::menu_sync(bool document_open, const std::string& tool, const std::map<std::string, bool>& panels) {
  for (GSimpleAction* action : document_items_) g_simple_action_set_enabled(action, document_open);
  for (auto& [id, action] : tool_items_) {
    g_simple_action_set_enabled(action, document_open);
    g_simple_action_set_state(action, g_variant_new_boolean(id == "tool_" + tool));
  }
  for (auto& [id, action] : panel_items_) {
    g_simple_action_set_enabled(action, document_open);
    // Cuts off the six characters of "panel_", so "panel_outline" looks up "outline". A panel
    // missing from the map counts as hidden.
    auto found = panels.find(id.substr(6));
    g_simple_action_set_state(action, g_variant_new_boolean(found != panels.end() && found->second));
  }
}

namespace {

// Has the shape of a "window-added" handler, so it serves both that signal and the direct calls
// for windows that already exist.
void give_actions(GtkApplication*, GtkWindow* window, gpointer menu) {
  gtk_widget_insert_action_group(GTK_WIDGET(window), kGroup, static_cast<AppMenu*>(menu)->actions());
}

// Carries its own copy of the list, because the caller's may be gone by the time the main loop
// runs the rebuild.
struct Rebuild {
  AppMenu* menu;
  std::vector<std::string> list;
};

}  // namespace

// Existing windows get the action group now and later ones through the signal; a window without it
// would show the rows greyed out.
void install_app_menu(GtkApplication* app, AppMenu& menu, OpenRequests& requests) {
  gtk_application_set_menubar(app, menu.menubar());
  for (const auto& [action, accel] : menu.accelerators()) {
    // GTK expects a null-terminated array, and each call replaces the accelerators the action had.
    const char* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app, action.c_str(), accels);
  }
  for (GList* w = gtk_application_get_windows(app); w != nullptr; w = w->next)
    give_actions(app, GTK_WINDOW(w->data), &menu);
  g_signal_connect(app, "window-added", G_CALLBACK(&give_actions), &menu);
  // The open dialog notes its pick from a task; the menu changes on the
  // main thread only (at once when already there).
  requests.set_rebuild_menu([&menu](const std::vector<std::string>& list) {
    // A null context means the default one, which the main loop runs. The last function frees the
    // Rebuild once the callback has finished.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* rebuild = static_cast<Rebuild*>(p);
          rebuild->menu->rebuild_open_recent_menu(rebuild->list);
          return G_SOURCE_REMOVE;
        },
        new Rebuild{&menu, list}, [](gpointer p) { delete static_cast<Rebuild*>(p); });
  });
}

void add_menu_commands(CommandRouter& router, AppMenu& menu) {
  // Runs on the main thread because it changes GTK actions.
  router.add(
      {"menu_sync", CommandRuns::Main, [&menu](const ArgReader& args) -> Result<CommandAnswer> {
         Result<bool> open = args.boolean("documentOpen");
         if (!open) return fail(open.error());
         Result<std::string> tool = args.text("tool");
         if (!tool) return fail(tool.error());
         Result<const Json*> panels = args.present("panels");
         if (!panels) return fail(panels.error());
         if (!(*panels)->is_object())
           return fail(args.invalid("panels", "invalid type: " + json_found_text(**panels) + ", expected a map"));
         // Panels are gathered here first, so one wrong value refuses the call before anything in
         // the menu has changed.
         std::map<std::string, bool> shown;
         for (const auto& [name, value] : (*panels)->items()) {
           if (!value.is_boolean())
             return fail(args.invalid("panels", "invalid type: " + json_found_text(value) + ", expected a boolean"));
           shown[name] = value.get<bool>();
         }
         menu.menu_sync(*open, *tool, shown);
         return CommandAnswer{OrderedJson()};
       }});
}

}  // namespace veskar
