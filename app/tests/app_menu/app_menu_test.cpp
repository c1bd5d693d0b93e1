// The menu bar as the window shows it: its model read back item by item
// with each action's enabled and checked state, the accelerators, the menu
// events, Open Recent against a real recent-files list, menu_sync through
// the router, and the paths a drop names.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/shell/app_menu.hpp"
#include "veskar/shell/main_window.hpp"

namespace veskar {
namespace {

using Strings = std::vector<std::string>;

// describe: one line per shown row, "Submenu > label [action] state", where
// state is on/off and, for a checkable item, checked/unchecked; "---"
// between sections.
void describe(GMenuModel* model, GActionGroup* actions, const std::string& prefix, Strings& out) {
  // Each item takes one of three branches: a section link, a submenu link or a plain row. The
  // first two recurse into the linked model, so rows come out in the order a reader sees them, top
  // to bottom.
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    // The link comes back as a new reference, or null when the item has none, so it is released
    // once its rows are written. A section is not a level of its own: its rows keep the caller's
    // prefix.
    if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      // The divider counts as a row, which matters to tests that index into the result. No divider
      // stands before a section that is the model's first item.
      if (i > 0) out.push_back(prefix + "---");
      describe(section, actions, prefix, out);
      g_object_unref(section);
      continue;
    }
    // The attribute call leaves the pointer as it is when the item has no label, so it must start
    // as null. The "s" format hands over a copy, which is freed here.
    gchar* label = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    std::string text = label ? label : "";
    g_free(label);
    // The submenu's own row ends in " >" and its children carry the longer prefix, so a nested
    // entry reads "File > Open Recent > a.pdf".
    if (GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
      out.push_back(prefix + text + " >");
      describe(submenu, actions, prefix + text + " > ", out);
      g_object_unref(submenu);
      continue;
    }
    gchar* action = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    std::string name = action ? action : "";
    g_free(action);
    std::string row = prefix + text + " [" + name + "]";
    // The group knows its actions without the "menu." prefix: "menu.recent-0" is looked up as
    // "recent-0". For a name without a dot, npos + 1 wraps to 0 and the whole name is kept.
    std::string local = name.substr(name.find('.') + 1);
    // A row whose action is not in the group is marked "missing" instead of "off", so a broken
    // binding can't pass for a disabled item.
    if (!g_action_group_has_action(actions, local.c_str())) {
      row += " missing";
    } else {
      row += g_action_group_get_action_enabled(actions, local.c_str()) ? " on" : " off";
      // Only a stateful action returns a state, and that is what makes a row checkable. Reading it
      // as a boolean requires the state to be of that type, and the returned reference is released
      // below.
      if (GVariant* state = g_action_group_get_action_state(actions, local.c_str())) {
        row += g_variant_get_boolean(state) ? " checked" : " unchecked";
        g_variant_unref(state);
      }
    }
    out.push_back(row);
  }
}

// Describes the whole bar, then keeps the rows under one submenu with its prefix cut off. The
// submenu's own row, "File >", lacks the prefix's trailing space and so is left out, while deeper
// rows keep the rest of their path, as in "Open Recent > a.pdf".
Strings rows_of(const AppMenu& menu, std::string_view submenu) {
  Strings all, picked;
  describe(menu.menubar(), menu.actions(), "", all);
  std::string prefix = std::string(submenu) + " > ";
  for (const std::string& row : all)
    if (row.rfind(prefix, 0) == 0) picked.push_back(row.substr(prefix.size()));
  return picked;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so an expected
// text must be non-empty to prove that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class AppMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder. A fatal failure here keeps the test body from running, so no
    // test works on an unset folder.
    Result<WorkDir> dir = make_work_dir("app-menu-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    dir_ = std::move(*dir);
    // This is only a name. A test that wants a recent list passes it to a RecentFiles and
    // registers that; the others run without one.
    store_ = dir_.file("recent-files.json");
    // Connects the list to the submenu: a change in requests_ reaches menu_ through this callback.
    // The two can't be joined in the initializers, because menu_ is built after requests_ and
    // needs it.
    requests_.set_rebuild_menu([this](const Strings& list) { menu_.rebuild_open_recent_menu(list); });
  }

  std::string make_file(const std::string& name) {
    std::string path = dir_.file(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path) << "%PDF-1.4\n";
    return path;
  }

  WorkDir dir_;
  std::string store_;
  ApprovedReadPaths read_paths_;
  Strings opened_;  // "open-document" deliveries
  // Members are built in declaration order, so read_paths_ and opened_ must stay above this one,
  // and this one above menu_, which takes it as an argument.
  OpenRequests requests_{read_paths_, [this](const std::string& path) -> Status {
                           opened_.push_back(path);
                           return {};
                         }};
  Strings forwarded_;  // "menu" events
  AppMenu menu_{nullptr, requests_, [this](const std::string& id) -> Status {
                  forwarded_.push_back(id);
                  return {};
                }};
};

TEST_F(AppMenuTest, TheMenuBarHasItsSubmenusItemsAndStartingStates) {
  Strings top;
  // The titles come from the layout table, while the rows further down are read back from the
  // built model, so the two together tie the table to what is shown.
  for (const Submenu& submenu : app_menu_layout()) top.emplace_back(submenu.title);
  EXPECT_EQ(top, (Strings{"Veskar", "File", "Edit", "View", "Tools", "Pages", "Window", "Help"}));

  struct Case {
    const char* submenu;
    Strings rows;
  } cases[] = {
      {"Veskar",
       {"About Veskar\u2026 [menu.about] on", "Settings\u2026 [menu.settings] on",
        "Proposals from your AI\u2026 [menu.proposals] on", "---", "Quit Veskar [menu.quit] on"}},
      {"File",
       {"Open\u2026 [menu.open] on", "Open Recent >", "Open Recent > Clear Menu [menu.recent-clear] off", "---",
        "Close [menu.system-close] on", "Save\u2026 [menu.save] off", "Export as PNG\u2026 [menu.export-png] off",
        "---", "Check a Redacted PDF\u2026 [menu.verify] on", "---", "Print\u2026 [menu.print] off"}},
      {"Edit",
       {"Undo [menu.undo] off", "Redo [menu.redo] off", "---", "Cut [menu.system-cut] on", "Copy [menu.system-copy] on",
        "Paste [menu.system-paste] on", "Select All Text [menu.select-all] off", "---", "Find\u2026 [menu.find] off",
        "Find Next [menu.find-next] off", "Find Previous [menu.find-prev] off"}},
      {"View",
       {"Page Thumbnails [menu.panel-thumbnails] off unchecked", "Outline [menu.panel-outline] off unchecked",
        "Form Fields [menu.panel-form] off unchecked", "Comments [menu.panel-comments] off unchecked", "---",
        "Zoom In [menu.zoom-in] off", "Zoom Out [menu.zoom-out] off", "Actual Size [menu.zoom-actual] off",
        "Zoom to Fit [menu.zoom-fit] off", "Zoom to Width [menu.zoom-fit-width] off", "---",
        "Toggle Full Screen [menu.system-full-screen] on"}},
      {"Tools",
       {"Cursor [menu.tool-cursor] off checked", "Redact [menu.tool-redact] off unchecked",
        "Highlight [menu.tool-highlight] off unchecked", "Ink [menu.tool-ink] off unchecked",
        "Note [menu.tool-note] off unchecked", "Text [menu.tool-text] off unchecked",
        "Shape [menu.tool-shape] off unchecked", "Sign [menu.tool-signature] off unchecked",
        "Measure [menu.tool-measure] off unchecked", "---", "Detect Personal Information\u2026 [menu.detect-pii] off",
        "---", "Sign Document (PAdES)\u2026 [menu.sign-pades] off"}},
      {"Pages",
       {"Rotate Page Left [menu.page-rotate-left] off", "Rotate Page Right [menu.page-rotate-right] off", "---",
        "Insert Blank Page After [menu.page-insert-after] off", "Insert Pages from File\u2026 [menu.page-merge] off",
        "Extract Pages\u2026 [menu.page-extract] off", "---", "Delete Page [menu.page-delete] off"}},
      {"Window", {"Minimize [menu.system-minimize] on", "Zoom [menu.system-zoom] on"}},
      {"Help", {"Veskar Help [menu.help] on", "Security & Privacy [menu.help-security] on"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows_of(menu_, c.submenu), c.rows) << c.submenu;

  // Every item of the layout has one accelerator entry when it has one.
  size_t document_items = 0, with_accelerator = 0;
  for (const Submenu& submenu : app_menu_layout())
    for (const MenuEntry& entry : submenu.entries) {
      // The flag adds 0 or 1. The nine tools and four panels are not part of this count; the
      // menu_sync test adds them separately.
      document_items += entry.document;
      with_accelerator += !entry.accelerator.empty();
    }
  EXPECT_EQ(document_items, 22u);
  EXPECT_EQ(menu_.accelerators().size(), with_accelerator);
  // An action without an accelerator gives "none", so a failed comparison shows a readable value.
  // It is built as a std::string because both returns must deduce the same type.
  auto accel_of = [&](const std::string& action) {
    for (const auto& [name, accel] : menu_.accelerators())
      if (name == action) return accel;
    return std::string("none");
  };
  EXPECT_EQ(accel_of("menu.settings"), "<Primary>comma");
  EXPECT_EQ(accel_of("menu.zoom-out"), "<Primary>minus");
  EXPECT_EQ(accel_of("menu.tool-measure"), "<Primary>9");
  EXPECT_EQ(accel_of("menu.panel-comments"), "<Alt><Primary>4");
  EXPECT_EQ(accel_of("menu.system-full-screen"), "F11");
}

// Modifiers keep their given order, a letter key becomes lower case and a symbol becomes its key
// name. An unknown modifier, an empty key or an unknown key name gives no accelerator at all.
TEST(MenuAccelerators, MapToGtkSyntaxInTheOrderGiven) {
  struct Case {
    const char* given;
    std::optional<std::string> gtk;
  } cases[] = {{"CmdOrCtrl+Shift+G", "<Primary><Shift>g"},
               {"Alt+CmdOrCtrl+0", "<Alt><Primary>0"},
               {"CmdOrCtrl+=", "<Primary>equal"},
               {"CmdOrCtrl+-", "<Primary>minus"},
               {"CmdOrCtrl+Q", "<Primary>q"},
               {"F11", "F11"},
               {"Hyper+Q", std::nullopt},
               {"CmdOrCtrl+", std::nullopt},
               {"CmdOrCtrl+NoSuchKey", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(gtk_accelerator(c.given), c.gtk) << c.given;
}

// One leading plus is accepted, but a minus, a trailing space or missing digits are not. The
// largest 64-bit value still parses and the next one up gives nothing instead of wrapping to 0.
TEST(MenuIds, RecentEntryIndicesAreUnsignedDecimalsWithoutOverflow) {
  struct Case {
    const char* id;
    std::optional<uint64_t> index;
  } cases[] = {{"recent_0", 0},
               {"recent_+3", 3},
               {"recent_18446744073709551615", UINT64_MAX},
               {"recent_18446744073709551616", std::nullopt},
               {"recent_", std::nullopt},
               {"recent_+", std::nullopt},
               {"recent_x", std::nullopt},
               {"recent_-1", std::nullopt},
               {"recent_1 ", std::nullopt},
               {"recent_clear", std::nullopt},
               {"open", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(recent_entry_index(c.id), c.index) << c.id;
}

TEST_F(AppMenuTest, EventsForwardIdsExceptTheRecentEntriesItOwns) {
  requests_.register_recent_files(std::make_unique<RecentFiles>(store_));
  std::string a = make_file("a.pdf"), b = make_file("b.pdf"), c = make_file("c.pdf");
  // The newest entry goes first, so the list is now c, b, a and index 2 is a.pdf.
  for (const std::string& path : {a, b, c}) requests_.note_recent(path);
  (void)requests_.take_pending_open_paths();

  // "recent_3" is a well-formed index past the three entries, so it is neither forwarded nor
  // opened. "recent_x" and "recent_" do not parse as indices and are forwarded like any other id.
  for (const char* id : {"open", "quit", "recent_3", "recent_x", "recent_", "zoom_in"}) menu_.on_menu_event(id);
  EXPECT_EQ(forwarded_, (Strings{"open", "quit", "recent_x", "recent_", "zoom_in"}));
  EXPECT_TRUE(opened_.empty());

  // An entry opens its file and moves it to the front.
  menu_.on_menu_event("recent_2");
  EXPECT_EQ(opened_, Strings{a});
  // Row 0 is "Open…" and row 1 is "Open Recent >", so row 2 is the first recent entry.
  EXPECT_EQ(rows_of(menu_, "File").at(2), "Open Recent > a.pdf [menu.recent-0] on");

  // A deleted file's entry goes from the list and the submenu; nothing opens.
  ASSERT_EQ(::unlink(b.c_str()), 0);
  // Opening a.pdf left the order a, c, b, so index 2 is now the deleted b.pdf. The plus sign takes
  // the same path as a plain "recent_2".
  menu_.on_menu_event("recent_+2");
  EXPECT_EQ(opened_, Strings{a});
  EXPECT_EQ(requests_.recent_file_snapshot(), (Strings{a, c}));
  Strings file = rows_of(menu_, "File");
  EXPECT_EQ(
      Strings(file.begin() + 1, file.begin() + 6),
      (Strings{"Open Recent >", "Open Recent > a.pdf [menu.recent-0] on", "Open Recent > c.pdf [menu.recent-1] on",
               "Open Recent > ---", "Open Recent > Clear Menu [menu.recent-clear] on"}));

  // A failed forward is one line on standard error.
  AppMenu unreachable(nullptr, requests_, [](const std::string&) -> Status { return fail("no page"); });
  ::testing::internal::CaptureStderr();
  // "about" is no recent entry, so it reaches the forwarding callback, whose error text ends the
  // printed line. Capture has to start before this call.
  unreachable.on_menu_event("about");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to forward menu event: no page\n");
}

TEST_F(AppMenuTest, ClearMenuEmptiesTheListItsFileAndTheSubmenu) {
  requests_.register_recent_files(std::make_unique<RecentFiles>(store_));
  requests_.note_recent(make_file("a_b.pdf"));
  requests_.note_recent("/");
  // "/" has no file name to show, so the label is the path itself.
  EXPECT_EQ(rows_of(menu_, "File").at(2), "Open Recent > / [menu.recent-0] on");
  // A name's "_" shows as itself, not as a mnemonic.
  EXPECT_EQ(rows_of(menu_, "File").at(3), "Open Recent > a__b.pdf [menu.recent-1] on");

  // Activates the action directly in the group, under its local name, so the handler runs without
  // a window or a click.
  g_action_group_activate_action(menu_.actions(), "recent-clear", nullptr);
  EXPECT_TRUE(requests_.recent_file_snapshot().empty());
  // The store is rewritten as an empty JSON list, not deleted.
  EXPECT_EQ(slurp(store_), "[]");
  Strings file = rows_of(menu_, "File");
  // With no entries left, the divider inside Open Recent goes too; the "---" here is the File
  // menu's own, before Close.
  EXPECT_EQ(Strings(file.begin() + 1, file.begin() + 4),
            (Strings{"Open Recent >", "Open Recent > Clear Menu [menu.recent-clear] off", "---"}));
  // The entry's action is removed along with its row, so an old "recent-0" can't be activated any
  // more.
  EXPECT_FALSE(g_action_group_has_action(menu_.actions(), "recent-0"));
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(AppMenuTest, MenuSyncSetsEnabledAndCheckedStatesThroughTheRouter) {
  CommandRouter router;
  add_menu_commands(router, menu_);
  // Returns the error sentence, or the answer as JSON text, which is "null" on success. The answer
  // callback writes to a local, so this relies on the answer arriving before dispatch returns.
  auto sync = [&](const std::string& args) {
    CommandArgs call;
    call.object = Json::parse(args);
    std::string out;
    EXPECT_TRUE(router.dispatch("menu_sync", call, [&](CommandAnswer answer) {
      if (auto* e = std::get_if<CommandError>(&answer))
        out = e->sentence;
      else
        out = std::get<OrderedJson>(answer).dump();
    }));
    return out;
  };
  // The rows of the document's submenus that are off.
  auto off_rows = [&] {
    // The bracket in "] off" ties the match to the state after the action name, so a label can't
    // be counted by accident. Clear Menu lies under File and is counted as well.
    size_t off = 0;
    for (const char* s : {"File", "Edit", "View", "Tools", "Pages"})
      for (const std::string& row : rows_of(menu_, s)) off += row.find("] off") != std::string::npos;
    return off;
  };
  const size_t clear_menu = 1;  // off while the recent list is empty

  EXPECT_EQ(sync(R"({"documentOpen": true, "tool": "redact", "panels": {"thumbnails": true}})"), "null");
  EXPECT_EQ(rows_of(menu_, "Tools").at(0), "Cursor [menu.tool-cursor] on unchecked");
  EXPECT_EQ(rows_of(menu_, "Tools").at(1), "Redact [menu.tool-redact] on checked");
  EXPECT_EQ(rows_of(menu_, "View").at(0), "Page Thumbnails [menu.panel-thumbnails] on checked");
  EXPECT_EQ(rows_of(menu_, "View").at(1), "Outline [menu.panel-outline] on unchecked");
  EXPECT_EQ(off_rows(), clear_menu);

  // Closed: everything the document enables is off, the checks stay as computed.
  EXPECT_EQ(sync(R"({"documentOpen": false, "tool": "redact", "panels": {"outline": true, "form": false}})"), "null");
  EXPECT_EQ(rows_of(menu_, "Tools").at(1), "Redact [menu.tool-redact] off checked");
  // The earlier call had checked thumbnails and this one does not mention it, so it is unchecked:
  // each sync replaces the panel states and does not merge them.
  EXPECT_EQ(rows_of(menu_, "View").at(0), "Page Thumbnails [menu.panel-thumbnails] off unchecked");
  EXPECT_EQ(rows_of(menu_, "View").at(1), "Outline [menu.panel-outline] off checked");
  // By submenu this is 4 in File, 6 in Edit, 9 in View, 11 in Tools and 6 in Pages, 36 in all.
  EXPECT_EQ(off_rows(), 22u + 9u + 4u + clear_menu);

  // A tool without an item checks none.
  EXPECT_EQ(sync(R"({"documentOpen": true, "tool": "lasso", "panels": {}})"), "null");
  // The leading space matters: " checked" does not occur in " unchecked", so only a checked row
  // would match.
  for (const std::string& row : rows_of(menu_, "Tools")) EXPECT_EQ(row.find(" checked"), std::string::npos) << row;

  EXPECT_EQ(sync(R"({"documentOpen": true, "tool": "ink"})"),
            "invalid args `panels` for command `menu_sync`: command menu_sync missing required key panels");
  EXPECT_EQ(sync(R"({"documentOpen": true, "tool": "ink", "panels": []})"),
            "invalid args `panels` for command `menu_sync`: invalid type: sequence, expected a map");
  EXPECT_EQ(sync(R"({"documentOpen": "yes", "tool": "ink", "panels": {}})"),
            "invalid args `documentOpen` for command `menu_sync`: invalid type: string \"yes\", expected a boolean");
}

// A name that is not UTF-8 text cannot be named exactly, so it is left out
// rather than approved under a replacement character that names another file.
TEST(FileDrops, OnlyLocalFileUrlsNameDroppedPaths) {
  // The text is a list of URLs on CRLF-ended lines, with "#" starting a comment. An empty host and
  // "localhost" both count as local, and escapes are decoded, so "%20" becomes a space. Another
  // host or scheme names no path.
  EXPECT_EQ(dropped_file_paths("file:///tmp/Scan.PDF\r\n"
                               "# a comment\r\n"
                               "file://localhost/tmp/with%20space.eml\r\n"
                               "https://example.org/x.pdf\r\n"
                               "file://elsewhere/tmp/y.pdf\r\n"
                               "file:///tmp/%FF.pdf\r\n"),
            (Strings{"/tmp/Scan.PDF", "/tmp/with space.eml"}));
  EXPECT_TRUE(dropped_file_paths("").empty());
}

}  // namespace
}  // namespace veskar
