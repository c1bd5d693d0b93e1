// What the dialogs start with, and what each pick does to the approved sets
// and the recent list. The user's choice is given by a scripted chooser in
// place of the dialog; tests/shell drives the real dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/shell/dialogs.hpp"

namespace veskar {
namespace {

using Strings = std::vector<std::string>;

// ASSERT ends only this function. A failure is recorded against the test, but SetUp goes on with
// its next line.
void write_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "%PDF";
  ASSERT_TRUE(out.good()) << path;
}

// Each letter becomes a bracket holding both cases, while digits and dots stay as they are: p7s
// gives *.[pP]7[sS]. A star or question mark is put in brackets of its own, so it matches only
// itself.
TEST(ExtensionPattern, MatchesAnyAsciiCaseAndNoWildcards) {
  EXPECT_EQ(extension_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(extension_pattern("PDF"), "*.[pP][dD][fF]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("p7s"), "*.[pP]7[sS]");
  EXPECT_EQ(extension_pattern("a*?"), "*.[aA][*][?]");
}

// Wires the dialog commands to real path sets and a real recent list. A test queues answers in
// choices_ and sends a command through call, then looks at the sets, at the requests the chooser
// was shown and at the lists sent to the menu.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<WorkDir> dir = make_work_dir("dialogs-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    dir_ = std::move(*dir);
    write_file(at("Scan.PDF"));
    write_file(at("r.pdf"));
    write_file(at("r.pdf.audit.json"));
    // The byte 0xFF never occurs in valid UTF-8, so this is a real file whose name cannot be
    // represented as text.
    write_file(at("a\xff.pdf"));
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0700), 0);
    // Each list passed on for the menu is kept, so a test can look at the latest one.
    requests_.set_rebuild_menu([this](const Strings& list) { menus_.push_back(list); });
    requests_.register_recent_files(std::make_unique<RecentFiles>(std::nullopt));
    // Tasks run at once, so each call has answered when dispatch returns.
    router_ = std::make_unique<CommandRouter>([](std::function<void()> job) { job(); });
    add_dialog_commands(
        *router_,
        [this](const DialogRequest& request) -> DialogChoice {
          // Stored before the answer is taken, so shown_.back() is the request of the latest
          // dialog even if nothing was queued for it.
          shown_.push_back(request);
          EXPECT_FALSE(choices_.empty()) << "a dialog nobody answers";
          // An unexpected dialog is reported as a failure and then answered as cancelled, because
          // taking the front of an empty deque is undefined.
          if (choices_.empty()) return std::nullopt;
          DialogChoice next = choices_.front();
          choices_.pop_front();
          return next;
        },
        read_, write_, requests_);
  }

  std::string at(std::string_view name) const { return dir_.file(name); }

  // call answers the command's JSON text or "error: <sentence>".
  std::string call(std::string_view name, Json args = Json::object()) {
    // This text remains if the callback never runs or brings an answer of another kind, so such a
    // command cannot be mistaken for one that answered null.
    std::string answer = "(no answer)";
    CommandArgs call_args;
    call_args.object = std::move(args);
    EXPECT_TRUE(router_->dispatch(name, std::move(call_args), [&](CommandAnswer a) {
      if (auto* json = std::get_if<OrderedJson>(&a))
        answer = json->dump();
      else if (auto* error = std::get_if<CommandError>(&a))
        answer = "error: " + error->sentence;
    }));
    return answer;
  }

  // The lookup runs inside the guard. If the guard refuses, EXPECT_TRUE reports it; otherwise
  // found would stay false and look like a path that is simply not in the set.
  static bool holds(Guarded<PathSet>& set, const std::string& path) {
    bool found = false;
    EXPECT_TRUE(set.with([&](PathSet& s) { found = s.contains(path); }));
    return found;
  }
  static size_t size_of(Guarded<PathSet>& set) {
    size_t n = 0;
    EXPECT_TRUE(set.with([&](PathSet& s) { n = s.size(); }));
    return n;
  }

  WorkDir dir_;
  // Declared before requests_, which is constructed with a reference to it; members are
  // initialised in the order of their declaration.
  ApprovedReadPaths read_;
  ApprovedWritePaths write_;
  // Paths delivered through requests_. Picks are answered to their caller instead, so this has to
  // stay empty for them.
  Strings emitted_;
  std::vector<Strings> menus_;
  OpenRequests requests_{read_, [this](const std::string& path) -> Status {
                           emitted_.push_back(path);
                           return {};
                         }};
  // Its commands work on the path sets and on requests_. Being declared after them, it is
  // destroyed before them.
  std::unique_ptr<CommandRouter> router_;
  // Answers are used from the front, one for each dialog: nullopt is a cancel, a path is a pick,
  // and an error is a dialog that gave no usable path.
  std::deque<DialogChoice> choices_;
  std::vector<DialogRequest> shown_;
};

const Json kPdfFilter = Json::array({{{"name", "PDF"}, {"extensions", {"pdf", "eml"}}}});

// Opening and saving treat the default path differently. An open request takes only an existing
// file as its start, while a save request has a name to propose for every path in its table.
TEST_F(Dialogs, StartFoldersAndNamesFollowTheDefaultPath) {
  struct OpenCase {
    std::string default_path;
    std::optional<std::string> folder, name;
  };
  // An existing file gives its folder and name. A folder or a missing file gives neither. With a
  // name that is not text the folder is still used, and only the preselection is dropped.
  const std::vector<OpenCase> open_cases = {
      {at("Scan.PDF"), dir_.path(), "Scan.PDF"},
      {at("folder"), std::nullopt, std::nullopt},
      {at("missing.pdf"), std::nullopt, std::nullopt},
      {at("a\xff.pdf"), dir_.path(), std::nullopt},  // a name that is not text is not preselected
  };
  for (const OpenCase& c : open_cases) {
    DialogRequest request = open_dialog_request({{"PDF", {"pdf"}}}, c.default_path);
    EXPECT_EQ(request.kind, DialogKind::OpenFile);
    EXPECT_EQ(request.start_folder, c.folder) << c.default_path;
    EXPECT_EQ(request.file_name, c.name) << c.default_path;
  }
  EXPECT_EQ(open_dialog_request({}, std::nullopt).start_folder, std::nullopt);

  struct SaveCase {
    std::string default_path;
    std::optional<std::string> folder;
    // Not optional, unlike in OpenCase: a save request has a name even when the default path is
    // empty.
    std::string name;
  };
  // A path is split into folder and last part, so /out/report.pdf gives /out and report.pdf. Where
  // the last part is not a file name the whole path becomes the name, as /out/.. and / show, and a
  // bare name has no folder.
  const std::vector<SaveCase> save_cases = {
      {"report.redacted.pdf", std::nullopt, "report.redacted.pdf"},
      {"/out/report.pdf", "/out", "report.pdf"},
      {"/out/..", "/out", "/out/.."},
      {"", std::nullopt, ""},
      {"/", std::nullopt, "/"},
  };
  for (const SaveCase& c : save_cases) {
    DialogRequest request = save_dialog_request(c.default_path, {"PDF", {"pdf"}});
    EXPECT_EQ(request.kind, DialogKind::SaveFile);
    EXPECT_EQ(request.start_folder, c.folder) << c.default_path;
    EXPECT_EQ(request.file_name, std::optional<std::string>(c.name)) << c.default_path;
    // Ends the test if the filter is missing, because the next line reads the first element.
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].extensions, Strings{"pdf"});
  }
}

TEST_F(Dialogs, EachPickLandsInItsSetAndCancelChangesNothing) {
  // One cancel for each of the four commands below.
  choices_ = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(call("pick_open_path", {{"filters", kPdfFilter}}), "null");
  EXPECT_EQ(call("pick_save_path", {{"defaultPath", "r.pdf"}, {"filterName", "PDF"}, {"filterExtensions", {"pdf"}}}),
            "null");
  EXPECT_EQ(call("pick_save_dir"), "null");
  EXPECT_EQ(call("pick_source_dir"), "null");
  // The sizes are unsigned and cannot offset one another, so a sum of 0 means that all five sets
  // are empty.
  EXPECT_EQ(size_of(read_.files) + size_of(read_.folders) + size_of(write_.files) + size_of(write_.folders) +
                size_of(write_.rechosen),
            0u);
  EXPECT_TRUE(requests_.recent_file_snapshot().empty());

  // Neither stamp.png nor out.pdf is created by SetUp, so a pick is approved without the file
  // having to exist. For out.pdf that is the normal case of saving a new file.
  choices_ = {Result<std::string>(at("Scan.PDF")), Result<std::string>(at("stamp.png")),
              Result<std::string>(at("out.pdf")), Result<std::string>(at("folder")), Result<std::string>(dir_.path())};
  EXPECT_EQ(call("pick_open_path", {{"filters", kPdfFilter}, {"defaultPath", at("Scan.PDF")}}),
            OrderedJson(at("Scan.PDF")).dump());
  EXPECT_EQ(shown_.back().start_folder, std::optional<std::string>(dir_.path()));
  // A null defaultPath is accepted and is not an argument error.
  EXPECT_EQ(call("pick_open_path", {{"filters", Json::array()}, {"defaultPath", nullptr}}),
            OrderedJson(at("stamp.png")).dump());
  EXPECT_EQ(call("pick_save_path", {{"defaultPath", "out.pdf"}, {"filterName", "PDF"}, {"filterExtensions", {"pdf"}}}),
            OrderedJson(at("out.pdf")).dump());
  EXPECT_EQ(call("pick_save_dir"), OrderedJson(at("folder")).dump());
  EXPECT_EQ(call("pick_source_dir"), OrderedJson(dir_.path()).dump());

  EXPECT_TRUE(holds(read_.files, at("Scan.PDF")));
  EXPECT_TRUE(holds(read_.files, at("stamp.png")));
  EXPECT_TRUE(holds(write_.files, at("out.pdf")));
  // A save pick enters two sets: files allows the write, and rechosen notes that the user picked
  // this very path, which matters when it is a verified output.
  EXPECT_TRUE(holds(write_.rechosen, at("out.pdf")));
  EXPECT_TRUE(holds(write_.folders, at("folder")));
  // The two folder commands feed opposite sides: pick_save_dir grants writing and pick_source_dir
  // grants reading.
  EXPECT_TRUE(holds(read_.folders, dir_.path()));
  // Permission to write a file must not bring permission to read it.
  EXPECT_FALSE(holds(read_.files, at("out.pdf")));
  // Only the document is noted as recent: Open Recent opens its entries as documents.
  EXPECT_EQ(requests_.recent_file_snapshot(), Strings{at("Scan.PDF")});
  EXPECT_EQ(menus_.back(), Strings{at("Scan.PDF")});
  EXPECT_TRUE(emitted_.empty());  // a pick is answered, not delivered
}

TEST_F(Dialogs, ChoosingAVerifiedOutputAgainLetsAPlainSaveReplaceIt) {
  register_verified_output(write_, at("r.pdf"));
  // The refusal has to be in force first; otherwise the checks after the pick would pass without
  // the pick having changed anything.
  ASSERT_FALSE(refuse_verified_output_overwrite(write_, at("r.pdf")).ok());
  choices_ = {Result<std::string>(at("r.pdf"))};
  EXPECT_EQ(call("pick_save_path",
                 {{"defaultPath", at("r.pdf")}, {"filterName", "PDF"}, {"filterExtensions", Json::array()}}),
            OrderedJson(at("r.pdf")).dump());
  EXPECT_TRUE(approve_write(write_, at("r.pdf")).ok());
  EXPECT_TRUE(refuse_verified_output_overwrite(write_, at("r.pdf")).ok());
  // The audit file beside the output is released along with it, although the user chose only
  // r.pdf.
  EXPECT_TRUE(refuse_verified_output_overwrite(write_, at("r.pdf.audit.json")).ok());
}

TEST_F(Dialogs, NamesAreAnsweredAsTextAndFailuresAsSentences) {
  // A name that is not UTF-8 would be approved as text naming another file
  // (a\uFFFD.pdf), so it is refused wherever it is picked.
  choices_ = {Result<std::string>(at("a\xff.pdf")),
              Result<std::string>(at("a\xff.pdf")),
              Result<std::string>(at("folder\xff")),
              Result<std::string>(at("r.pdf")),
              Result<std::string>(fail("URL is not a valid path")),
              Result<std::string>(fail("URL is not a valid path")),
              Result<std::string>(fail("URL is not a valid path"))};
  const std::string not_exact = "its name is not UTF-8 text, so it cannot be passed on exactly; rename it first";
  // The refusal comes after the dialog has answered, so each of these calls uses up one queued
  // choice.
  EXPECT_EQ(call("pick_open_path", {{"filters", kPdfFilter}}), "error: the chosen file cannot be used: " + not_exact);
  EXPECT_EQ(call("pick_save_path", {{"defaultPath", "x.pdf"}, {"filterName", "PDF"}, {"filterExtensions", {"pdf"}}}),
            "error: the chosen file cannot be used: " + not_exact);
  EXPECT_EQ(call("pick_save_dir"), "error: the chosen folder cannot be used: " + not_exact);
  // Sums the sets that the three refused picks would have entered, so nothing was approved under
  // an altered name.
  EXPECT_EQ(size_of(read_.files) + size_of(write_.files) + size_of(write_.folders), 0u);
  EXPECT_EQ(call("pick_open_path", {{"filters", kPdfFilter}}), OrderedJson(at("r.pdf")).dump());
  EXPECT_TRUE(holds(read_.files, at("r.pdf")));
  // Only the accepted pick is recent, so the refused name was not noted either.
  EXPECT_EQ(requests_.recent_file_snapshot(), Strings{at("r.pdf")});
  // The same failure is worded by each command in its own way: the chosen path, directory or
  // folder.
  EXPECT_EQ(call("pick_open_path", {{"filters", kPdfFilter}}), "error: resolve chosen path: URL is not a valid path");
  EXPECT_EQ(call("pick_save_dir"), "error: resolve chosen directory: URL is not a valid path");
  EXPECT_EQ(call("pick_source_dir"), "error: resolve chosen folder: URL is not a valid path");

  // Argument errors are answered before a dialog opens.
  size_t shown = shown_.size();
  // The key is present but its filter has no extensions, so the missing field is named. In the
  // next two calls the argument itself is missing, and the sentence names the key.
  EXPECT_EQ(call("pick_open_path", {{"filters", {{{"name", "PDF"}}}}}),
            "error: invalid args `filters` for command `pick_open_path`: missing field `extensions`");
  EXPECT_EQ(call("pick_open_path"),
            "error: invalid args `filters` for command `pick_open_path`: command pick_open_path missing required key "
            "filters");
  EXPECT_EQ(call("pick_save_path", {{"defaultPath", "x.pdf"}, {"filterName", "PDF"}}),
            "error: invalid args `filterExtensions` for command `pick_save_path`: command pick_save_path missing "
            "required key filterExtensions");
  // All seven queued choices are used up by now, so a dialog opened by mistake would also fail in
  // the chooser.
  EXPECT_EQ(shown_.size(), shown);
}

TEST_F(Dialogs, APoisonedSetRefusesThePickWithoutNotingIt) {
  // An exception inside with passes through to the caller and leaves the guard poisoned, because
  // the set may be half changed. Later use of that set is then refused.
  EXPECT_THROW(read_.files.with([](PathSet&) { throw std::runtime_error("half-changed"); }), std::runtime_error);
  EXPECT_THROW(write_.verified.with([](auto&) { throw std::runtime_error("half-changed"); }), std::runtime_error);
  choices_ = {Result<std::string>(at("Scan.PDF")), Result<std::string>(at("r.pdf"))};
  EXPECT_EQ(call("pick_open_path", {{"filters", kPdfFilter}}), "error: approved-read-paths state poisoned");
  // A document is noted as recent only once its approval has succeeded, so Open Recent does not
  // offer a path that was refused.
  EXPECT_TRUE(requests_.recent_file_snapshot().empty());
  // A poisoned guard does not fail the save pick.
  EXPECT_EQ(call("pick_save_path", {{"defaultPath", "r.pdf"}, {"filterName", "PDF"}, {"filterExtensions", {"pdf"}}}),
            OrderedJson(at("r.pdf")).dump());
  // Poison stays with the guard it struck: verified is unusable, yet files still takes the path.
  // The answer r.pdf also shows that the refused open pick had used up the first choice.
  EXPECT_TRUE(holds(write_.files, at("r.pdf")));
}

}  // namespace
}  // namespace veskar
