// Documents handed over from outside: the recent-files list and its file,
// the queue before the interface listens, drops, the recent entries, and
// the three commands, against real files in a private folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/shell/open_requests.hpp"

namespace veskar {
namespace {

using Strings = std::vector<std::string>;

// Follows document paths from open requests, drops and recent entries to the places they end up:
// the approved read paths, the stored recent list, the menu and the interface. Two calls change
// how a path is handled. Paths accepted before register_recent_files enter the recent list when it
// runs, and paths accepted before the first take_pending_open_paths are returned by that call,
// while later ones are emitted at once. The fixture records emitted paths and menu rebuilds in
// vectors. Some tests use RecentFiles alone to check its order, its limit of ten and its reading
// of damaged files.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Truncating matters because tests rewrite the same file: a shorter text must not keep the tail
  // of a longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

unsigned mode_of(const std::string& path) {
  // lstat looks at the link itself, so a symbolic link left at the path shows its own mode and not
  // that of its target. The mask drops the file type and keeps the permission, set-id and sticky
  // bits.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The expected text comes from the program's own serializer, so expect_stored proves that file and
// list agree; literal texts such as "[]" in the tests pin down the format itself.
std::string json_of(const Strings& list) { return recent_list_json(list); }

class OpenRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<WorkDir> dir = make_work_dir("open-requests-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    dir_ = std::move(*dir);
    // Only the path is made here. The folders config/app.veskar do not exist yet, so a test that
    // writes the file by hand must create them first, while a push has to create them itself.
    store_ = dir_.file("config/app.veskar/recent-files.json");
  }

  std::string at(std::string_view name) const { return dir_.file(name); }

  // The file on disk holds exactly the list, privately.
  void expect_stored(const Strings& list) {
    EXPECT_EQ(slurp(store_), json_of(list));
    EXPECT_EQ(mode_of(store_), 0600u);
    EXPECT_EQ(mode_of(dir_.file("config/app.veskar")), 0700u);
  }

  bool read_approved(const std::string& path) {
    // Stays false if the callback is not run, so an unreadable set never counts as approval.
    bool found = false;
    EXPECT_TRUE(read_.files.with([&](PathSet& files) { found = files.contains(path); }));
    return found;
  }

  // Requests whose emitted events and submenu rebuilds are recorded.
  OpenRequests& requests() {
    // The menu recorder is attached here and not in the constructor, so a test that used requests_
    // directly would see no rebuilds in menus_.
    requests_.set_rebuild_menu([this](const Strings& list) { menus_.push_back(list); });
    return requests_;
  }

  WorkDir dir_;
  std::string store_;
  ApprovedReadPaths read_;
  Strings emitted_;
  std::vector<Strings> menus_;
  // Declared last on purpose: it is given read_ and a callback that writes to emitted_, so both
  // must be built before it and destroyed after it.
  OpenRequests requests_{read_, [this](const std::string& path) -> Status {
                           emitted_.push_back(path);
                           return {};
                         }};
};

TEST_F(OpenRequestsTest, PushKeepsTenNewestFirstAndTheFileEqualsTheListAfterEachChange) {
  std::unique_ptr<RecentFiles> recent = RecentFiles::load(store_);
  Strings expected;
  // Eleven pushes are one more than the list holds, so the last round is the one that drops an
  // entry.
  for (int i = 1; i <= 11; ++i) {
    std::string path = "/docs/" + std::to_string(i) + ".pdf";
    Strings list = recent->push(path);
    expected.insert(expected.begin(), path);
    if (expected.size() > 10) expected.pop_back();
    EXPECT_EQ(list, expected);
    expect_stored(expected);
  }
  EXPECT_EQ(expected.back(), "/docs/2.pdf");  // the first push fell off
  // The list is 11, 10, and so on down to 2. Pushing 5 again gives 5, 11, 10, 9, 8, 7, 6, 4, 3, 2:
  // the entry moves, and nothing falls off.
  Strings moved = recent->push("/docs/5.pdf");
  EXPECT_EQ(moved.front(), "/docs/5.pdf");
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "/docs/5.pdf"), 1);
  EXPECT_EQ(moved.size(), 10u);
  expect_stored(moved);
  recent->clear();
  EXPECT_EQ(slurp(store_), "[]");
  // A new object reads the file, so this checks the disk and not the memory of the first one.
  EXPECT_EQ(RecentFiles::load(store_)->snapshot(), Strings{});
  // Nothing but the list is left in the folder: no temporary file survives.
  EXPECT_EQ(::access((store_ + ".tmp").c_str(), F_OK), -1);
}

TEST_F(OpenRequestsTest, LoadingTakesTenStringsAndReadsAnythingElseAsEmpty) {
  ASSERT_TRUE(create_private_dir(dir_.file("config/app.veskar")).ok());
  Strings twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("/d/" + std::to_string(i) + ".pdf");
  write_file(store_, json_of(twelve));
  // Entries 0 to 9 are kept and 10 and 11 dropped; as the newest stand first, the oldest are lost.
  EXPECT_EQ(RecentFiles::load(store_)->snapshot(), Strings(twelve.begin(), twelve.begin() + 10));

  struct Case {
    std::string text;
    Strings read;
  };
  // The last case cuts the closing bracket off the twelve-entry array and appends ",3]", which
  // makes the thirteenth entry a number. A reader that stopped at ten would miss it.
  const Case cases[] = {
      {" [ \"/d/a.pdf\" , \"/d/b.pdf\" ]\n", {"/d/a.pdf", "/d/b.pdf"}},
      {"[]", {}},
      {R"(["/d/\u00e9.pdf"])", {"/d/\xC3\xA9.pdf"}},
      // Never written so, but harmless: a repeat stays as written.
      {R"(["/d/a.pdf", "/d/a.pdf"])", {"/d/a.pdf", "/d/a.pdf"}},
      // Anything but an array of strings, whole, reads as empty.
      {R"({"a":"/d/a.pdf"})", {}},
      {R"(["/d/a.pdf", 3])", {}},
      {R"(["/d/a.pdf", null])", {}},
      {R"(["/d/a.pdf", ["/d/b.pdf"]])", {}},
      {R"(["/d/a.pdf"] x)", {}},
      {R"(["/d/a.pdf",])", {}},
      {R"(["/d/a.pdf")", {}},
      {"[\"/d/\xFF.pdf\"]", {}},
      {"\xEF\xBB\xBF[\"/d/a.pdf\"]", {}},
      {"\"/d/a.pdf\"", {}},
      {"not json", {}},
      {"", {}},
      // A fault past the tenth entry still empties the list.
      {json_of(twelve).substr(0, json_of(twelve).size() - 1) + ",3]", {}},
  };
  for (const Case& c : cases) {
    write_file(store_, c.text);
    EXPECT_EQ(RecentFiles::load(store_)->snapshot(), c.read) << c.text;
  }
  // An object is overwritten by the next push with a one-entry array.
  write_file(store_, R"({"a":1})");
  std::unique_ptr<RecentFiles> recent = RecentFiles::load(store_);
  recent->push("/d/new.pdf");
  expect_stored({"/d/new.pdf"});

  // A link at the list's place is not followed when read, and is replaced
  // (its target untouched) when written.
  write_file(at("elsewhere.json"), R"(["/secret/a.pdf"])");
  // symlink fails when the name is taken, so the list's file has to go first.
  ASSERT_EQ(::unlink(store_.c_str()), 0);
  ASSERT_EQ(::symlink(at("elsewhere.json").c_str(), store_.c_str()), 0);
  recent = RecentFiles::load(store_);
  EXPECT_EQ(recent->snapshot(), Strings{});
  recent->push("/d/b.pdf");
  // The mode is read without following links, so 0600 here also shows that a real file has
  // replaced the link.
  expect_stored({"/d/b.pdf"});
  EXPECT_EQ(slurp(at("elsewhere.json")), R"(["/secret/a.pdf"])");

  // A folder at the list's place reads as empty; a file over 1 MiB too.
  EXPECT_EQ(RecentFiles::load(dir_.file("config"))->snapshot(), Strings{});
  // The text is 1,048,576 letters plus four characters of brackets and quotes, just over the
  // limit. It is a valid array of one string, so only its size can make it read as empty.
  write_file(store_, "[\"" + std::string(1 << 20, 'a') + "\"]");
  EXPECT_EQ(RecentFiles::load(store_)->snapshot(), Strings{});
}

TEST_F(OpenRequestsTest, PersistFailureIsOneLineAndTheListStays) {
  // A regular file in the folder's place makes creating config/app.veskar fail even for root,
  // which missing permissions would not.
  write_file(at("config"), "a file where the folder should be");
  RecentFiles recent(store_);
  ::testing::internal::CaptureStderr();
  Strings list = recent.push("/d/a.pdf");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(list, Strings{"/d/a.pdf"});
  EXPECT_EQ(recent.snapshot(), Strings{"/d/a.pdf"});
  // rfind from position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(err.rfind("recent-files: could not persist list: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(OpenRequestsTest, PathsBeforeTheTakeAreItsAnswerAndLaterOnesAreEmitted) {
  write_file(at("early.pdf"), "%PDF");
  write_file(at("late.pdf"), "%PDF");
  OpenRequests& open = requests();
  CommandRouter router;
  add_open_request_commands(router, open);
  // Sends one command through the router and turns the answer into text: JSON is dumped, an error
  // gets the prefix "error: ", and any other kind leaves the string empty.
  auto call = [&](std::string_view name, Json args = Json::object()) {
    std::string answer;
    CommandArgs call_args;
    call_args.object = std::move(args);
    EXPECT_TRUE(router.dispatch(name, std::move(call_args), [&](CommandAnswer a) {
      if (auto* json = std::get_if<OrderedJson>(&a))
        answer = json->dump();
      else if (auto* error = std::get_if<CommandError>(&a))
        answer = "error: " + error->sentence;
    }));
    return answer;
  };

  open.accept_path(at("early.pdf"));  // before the recent list exists: queued, not noted
  // Registering notes the queued path in the list and rebuilds the menu, but emits nothing, as the
  // interface has not yet asked for its paths.
  open.register_recent_files(RecentFiles::load(store_));
  EXPECT_EQ(open.recent_file_snapshot(), Strings{at("early.pdf")});
  EXPECT_EQ(menus_.back(), Strings{at("early.pdf")});
  EXPECT_TRUE(emitted_.empty());

  EXPECT_EQ(call("take_pending_open_paths"), OrderedJson(Strings{at("early.pdf")}).dump());
  open.accept_path(at("late.pdf"));
  EXPECT_EQ(emitted_, Strings{at("late.pdf")});
  // The late path already went out as an event, so a second take must not deliver it again.
  EXPECT_EQ(call("take_pending_open_paths"), "[]");
  EXPECT_TRUE(read_approved(at("early.pdf")));
  EXPECT_TRUE(read_approved(at("late.pdf")));
  EXPECT_EQ(call("list_recent_file_names"), R"(["late.pdf","early.pdf"])");
  EXPECT_EQ(call("open_recent_file", {{"index", -1}}),
            "error: invalid args `index` for command `open_recent_file`: invalid value: integer `-1`, expected usize");
  // The list is late, early, so index 1 is early.pdf. Opening it emits the path and moves it to
  // the front.
  EXPECT_EQ(call("open_recent_file", {{"index", 1}}), "null");
  EXPECT_EQ(emitted_, Strings({at("late.pdf"), at("early.pdf")}));
  EXPECT_EQ(open.recent_file_snapshot(), Strings({at("early.pdf"), at("late.pdf")}));

  // A refused request: one line, nothing noted, approved or delivered.
  ::testing::internal::CaptureStderr();
  // Worked out as text, this path would name late.pdf, which was accepted above; the ".."
  // component alone gets it refused.
  open.accept_path(dir_.path() + "/sub/../late.pdf");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "open-event refused: path may not contain a \"..\" component\n");
  EXPECT_EQ(emitted_.size(), 2u);
  EXPECT_EQ(open.recent_file_snapshot().size(), 2u);
}

TEST_F(OpenRequestsTest, DropsDeliverPdfAndMailFilesOnlyNewestLast) {
  write_file(at("Scan.PDF"), "%PDF");
  write_file(at("mail.EML"), "From: a");
  write_file(at("notes.txt"), "notes");
  ASSERT_EQ(::mkdir(at("x.pdf").c_str(), 0700), 0);
  write_file(at(".pdf"), "%PDF");
  ASSERT_EQ(::symlink(at("Scan.PDF").c_str(), at("link.pdf").c_str()), 0);
  OpenRequests& open = requests();
  open.register_recent_files(RecentFiles::load(store_));
  // Taking the empty queue first makes the drops below go out as events instead of waiting in it.
  ASSERT_TRUE(open.take_pending_open_paths().ok());

  // Four of the six fall out: notes.txt has another extension, x.pdf is a folder, .pdf is nothing
  // but the ending, and gone.pdf does not exist.
  open.accept_dropped_paths({at("Scan.PDF"), at("mail.EML"), at("notes.txt"), at("x.pdf"), at(".pdf"), at("gone.pdf")});
  EXPECT_EQ(emitted_, Strings({at("Scan.PDF"), at("mail.EML")}));
  // Paths are noted in the order they were dropped, so the last one ends up first in the list.
  EXPECT_EQ(open.recent_file_snapshot(), Strings({at("mail.EML"), at("Scan.PDF")}));
  expect_stored({at("mail.EML"), at("Scan.PDF")});
  EXPECT_TRUE(read_approved(at("Scan.PDF")));
  EXPECT_FALSE(read_approved(at("notes.txt")));
  EXPECT_FALSE(read_approved(at("x.pdf")));
  open.accept_dropped_paths({at("link.pdf")});  // a link to a regular file is followed
  EXPECT_EQ(emitted_.back(), at("link.pdf"));
}

TEST_F(OpenRequestsTest, RecentEntriesBeyondTheListDoNothingAndMissingOnesAreDropped) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) write_file(at(name), "%PDF");
  OpenRequests& open = requests();
  open.register_recent_files(RecentFiles::load(store_));
  ASSERT_TRUE(open.take_pending_open_paths().ok());
  open.accept_dropped_paths({at("a.pdf"), at("b.pdf"), at("c.pdf")});
  // Forgets the three drops, so that whatever is recorded from here on comes from the recent
  // entries.
  emitted_.clear();
  size_t rebuilds = menus_.size();

  // The list is c, b, a with indexes 0 to 2, so 3 is the first index past its end.
  open.open_recent_file(3);
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(menus_.size(), rebuilds);

  ASSERT_EQ(::unlink(at("b.pdf").c_str()), 0);
  // Index 1 is b.pdf, just deleted. The entry leaves the list, the file and the menu, and nothing
  // is emitted.
  open.open_recent_file(1);
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(menus_.back(), Strings({at("c.pdf"), at("a.pdf")}));
  expect_stored({at("c.pdf"), at("a.pdf")});

  open.clear_recent_files();
  EXPECT_EQ(menus_.back(), Strings{});
  EXPECT_EQ(slurp(store_), "[]");
}

TEST_F(OpenRequestsTest, OpenRequestsTakeLocalFileUrlsOnlyWithOneLinePerRefusal) {
  write_file(at("a b.pdf"), "%PDF");
  OpenRequests& open = requests();
  // The path is absolute, so the URL has an empty host, and %20 must be decoded to reach the file
  // with a space in its name.
  open.accept_url("file://" + at("a%20b.pdf"));  // before the setup hook: queued, noted when it runs
  open.register_recent_files(RecentFiles::load(store_));
  EXPECT_EQ(open.recent_file_snapshot(), Strings{at("a b.pdf")});
  EXPECT_TRUE(read_approved(at("a b.pdf")));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"https://example.com/a.pdf", "open-event refused: unsupported URL scheme \"https\"\n"},
      {"file://elsewhere/a.pdf", "open-event refused: could not resolve file:// URL to a path\n"},
      {"file:///docs/a/../b.pdf", "open-event refused: path may not contain a \"..\" component\n"},
  };
  for (const auto& [url, line] : refused) {
    ::testing::internal::CaptureStderr();
    // Each URL has a capture of its own, so a second line or a missing one shows up against the
    // URL that caused it.
    open.accept_url(url);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line) << url;
  }
  // This is the first take, so a refused URL that had been queued all the same would appear here
  // beside the accepted file.
  Result<Strings> taken = open.take_pending_open_paths();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, Strings{at("a b.pdf")});
  EXPECT_EQ(open.recent_file_snapshot(), Strings{at("a b.pdf")});
}

}  // namespace
}  // namespace veskar
