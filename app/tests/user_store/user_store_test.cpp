// The per-user store on real files in a private home folder, with the clock
// given: keys, modes, atomic replacement, expiry, the listing's limits and
// the refusal of links, FIFOs and oversized texts.
#include "veskar/shell/user_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A well-formed key: 64 characters, lowercase hex. Tests that need just one session use it.
const std::string kKey(64, 'a');

// Right-aligns the decimal digits of i in 64 zeros, so key_of(9) is 63 zeros and a 9. Decimal
// digits are also lowercase hex digits, so the result is well formed, and different values of i
// from 0 up give different keys.
std::string key_of(int i) {
  std::string key(64, '0');
  const std::string digits = std::to_string(i);
  key.replace(64 - digits.size(), digits.size(), digits);
  return key;
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent needs
// another check that the file holds something.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Writes past the store: no sealing, no size limit and no private mode. An existing file is
// truncated and keeps its mode.
void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
// Uses lstat, so a link is reported as itself. When lstat fails the test is marked failed and the
// zeroed struct gives mode 0.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}
// directory_iterator promises no order, so the names are sorted before tests compare them with
// fixed lists. Hidden names are included.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
// set_mtime sets |path|'s own modification time (a link's, not its target's).
void set_mtime(const std::string& path, system_clock::time_point t) {
  // utimensat takes whole seconds and a remainder below one second, so the nanosecond count is
  // split by division. A time before 1970 would leave a negative remainder, which the call
  // rejects.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Home folder, clock and key source are all lambdas that read this fixture's fields when called,
// so a test that changes now_, key_bytes_ or key_available_ in mid-run changes what the store sees
// next. Each test gets a fresh fixture and with it a fresh home folder.
class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.home = [this]() -> std::optional<std::string> { return home_.path(); };
    store_.now = [this] { return now_; };
    store_.session_key = [this]() -> Result<SessionSealKey> {
      // Counted before the refusal, so a denied request counts as well.
      ++keys_asked_;
      if (!key_available_) return fail(std::string("access to your keyring was denied"));
      return SessionSealKey(key_bytes_);
    };
  }
  std::string sessions() const { return store_.sessions_dir(); }
  std::string session_file(const std::string& key) const { return sessions() + "/" + key + ".json"; }

  WorkDir home_ = std::move(make_work_dir("veskar-store-").value());
  // The store's clock stands still here. Files carry the machine's own time unless set_mtime
  // changes it, so tests about age must set times relative to now_. A file dated after now_ counts
  // as unexpired.
  system_clock::time_point now_ = system_clock::time_point(std::chrono::seconds(1'750'000'000));
  UserStore store_;
  std::array<uint8_t, 32> key_bytes_{7, 1, 2, 3};
  bool key_available_ = true;
  int keys_asked_ = 0;
};

TEST_F(UserStoreTest, KeysOtherThanALowercaseDigestTouchNothing) {
  // The fourth key is 31 + 1 + 32 = 64 characters long, so a length check alone would let its
  // slash through into the path.
  for (const std::string& key : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(31, 'a') + "/" + std::string(32, 'a'), std::string()}) {
    EXPECT_EQ(read_review_session(store_, key).error(), kInvalidSessionKey) << key;
    EXPECT_EQ(write_review_session(store_, key, "text").error(), kInvalidSessionKey) << key;
    // Empty contents mean removal, so this shows that the key is checked before a delete too.
    EXPECT_EQ(write_review_session(store_, key, "").error(), kInvalidSessionKey) << key;
  }
  // Not even the store's own folder has been made: the key is refused before anything is created.
  EXPECT_TRUE(names_in(home_.path()).empty());
}

TEST_F(UserStoreTest, WritesArePrivateAtomicAndLeaveNoTemporaryFile) {
  ASSERT_TRUE(write_review_session(store_, kKey, "").ok()) << "removing a session that has none";
  // What was never written reads as empty text, not as an error, so a reader cannot tell it from a
  // removed session.
  EXPECT_EQ(read_review_session(store_, kKey).value(), "");
  EXPECT_EQ(read_signatures(store_).value(), "");

  ASSERT_TRUE(write_review_session(store_, kKey, "{\"v\":1}").ok());
  ASSERT_TRUE(write_signatures(store_, "[\"sig\"]").ok());
  EXPECT_EQ(mode_of(store_.veskar_dir()), 0700u);
  EXPECT_EQ(mode_of(sessions()), 0700u);
  EXPECT_EQ(mode_of(session_file(kKey)), 0600u);
  EXPECT_EQ(mode_of(store_.signatures_path()), 0600u);
  // Comparing the whole listing, not just looking for the file, is what shows that no temporary
  // file stayed behind.
  EXPECT_EQ(names_in(sessions()), std::vector<std::string>{kKey + ".json"});
  EXPECT_EQ(names_in(store_.veskar_dir()), (std::vector<std::string>{"sessions", "signatures.json"}));

  // A temporary file an earlier run left behind blocks nothing and is never
  // listed.
  put_file(session_file(kKey) + ".tmp", "leftover");
  ASSERT_TRUE(write_review_session(store_, kKey, "{\"v\":2}").ok());
  EXPECT_EQ(read_review_session(store_, kKey).value(), "{\"v\":2}");
  EXPECT_EQ(list_review_sessions(store_).value(), std::vector<std::string>{"{\"v\":2}"});

  ASSERT_TRUE(write_review_session(store_, kKey, "").ok());
  // Writing empty text deletes the file; it does not leave an empty one.
  EXPECT_FALSE(fs::exists(session_file(kKey)));
}

TEST_F(UserStoreTest, SessionsAreSealedOnDiskAndOpenOnlyUnderTheirOwnName) {
  const std::string note =
      R"({"v":1,"annotations":[{"kind":"note","text":"card 4111 1111 1111 1111, ann@example.org"}]})";
  ASSERT_TRUE(write_review_session(store_, kKey, note).ok());
  const std::string on_disk = read_all(session_file(kKey));
  // Also guards the loop below: a missing file would read as empty and pass its searches
  // trivially.
  EXPECT_TRUE(on_disk.starts_with(kSealedSessionPrefix)) << on_disk;
  for (const char* secret : {"4111", "ann@example.org", "note"})
    EXPECT_EQ(on_disk.find(secret), std::string::npos) << secret;
  EXPECT_EQ(read_review_session(store_, kKey).value(), note);
  EXPECT_EQ(list_review_sessions(store_).value(), std::vector<std::string>{note});
  // Sealed twice, the same text gives two files: each seal has a nonce of its own.
  ASSERT_TRUE(write_review_session(store_, kKey, note).ok());
  EXPECT_NE(read_all(session_file(kKey)), on_disk);

  // Each case puts a file under a second key, while the good session under kKey stays in place so
  // that the listing has something to keep.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* read_error;  // nullptr: reads as |expected|
    std::string expected;
  };
  const std::string other = key_of(9);
  // The first case copies intact bytes with the right key available and still fails, so a seal is
  // bound to the session's name. The last has no seal prefix and is returned as it stands.
  const Case cases[] = {
      {"a sealed file moved under another key", [&] { fs::copy_file(session_file(kKey), session_file(other)); },
       "read session failed: the session does not open with this install's key", ""},
      {"another install's key", [&] { put_file(session_file(other), on_disk), key_bytes_[0] ^= 1; },
       "read session failed: the session does not open with this install's key", ""},
      {"a damaged file", [&] { put_file(session_file(other), std::string(kSealedSessionPrefix) + "AAAA"); },
       "read session failed: the session file is damaged", ""},
      {"the keyring refusing", [&] { put_file(session_file(other), on_disk), key_available_ = false; },
       "read session failed: the key that protects review sessions is not available: access to your keyring was denied",
       ""},
      {"a session written before sessions were sealed", [&] { put_file(session_file(other), "{\"v\":1}"); }, nullptr,
       "{\"v\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved before arrange runs, since a case may flip a bit of the key. The comparison below uses
    // it to tell whether the key changed.
    const auto saved = key_bytes_;
    c.arrange();
    Result<std::string> read = read_review_session(store_, other);
    if (c.read_error != nullptr) {
      EXPECT_EQ(read.error(), c.read_error);
    } else {
      EXPECT_EQ(read.value(), c.expected);
    }
    // The listing leaves out what does not open and keeps the rest.
    std::vector<std::string> listed = list_review_sessions(store_).value();
    std::vector<std::string> expected;
    // A changed or refused key shuts out kKey's session as well, so those two cases expect an
    // empty list, not an error. The moved and damaged files leave just the note, and the unsealed
    // one gives the note and its own text.
    if (key_available_ && key_bytes_ == saved) expected.push_back(note);
    if (c.read_error == nullptr) expected.push_back(c.expected);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // Key and keyring are put back and the second file removed, so that no case inherits the state
    // of the one before.
    key_bytes_ = saved;
    key_available_ = true;
    ASSERT_TRUE(write_review_session(store_, other, "").ok());
  }

  // Without the key nothing is written, and removing needs none.
  key_available_ = false;
  EXPECT_EQ(write_review_session(store_, other, note).error(),
            "write session failed: the key that protects review sessions is not available: access to your keyring was "
            "denied");
  EXPECT_FALSE(fs::exists(session_file(other)));
  // Reset so that the count covers just the removal and the read that follow. Reading a session
  // that does not exist asks for no key either.
  keys_asked_ = 0;
  ASSERT_TRUE(write_review_session(store_, kKey, "").ok());
  EXPECT_EQ(read_review_session(store_, kKey).value(), "");
  EXPECT_EQ(keys_asked_, 0);
}

TEST_F(UserStoreTest, SessionsExpireAfterExactlyThirtyDays) {
  using namespace std::chrono;
  struct Age {
    const char* name;
    system_clock::duration age;
    bool kept;
  };
  // The limit is 30 × 86,400 = 2,592,000 seconds and is inclusive: that age is kept and one
  // nanosecond more is removed. A file from the future has a negative age and stays.
  const Age ages[] = {
      {"29 days", days(29), true},
      {"exactly 30 days", seconds(2'592'000), true},
      {"30 days and a nanosecond", seconds(2'592'000) + nanoseconds(1), false},
      {"31 days", days(31), false},
      {"a day in the future", -days(1), true},
  };
  // put_file does not create folders, so both levels are made by hand, parent first.
  ASSERT_TRUE(create_private_dir(store_.veskar_dir()).ok());
  ASSERT_TRUE(create_private_dir(sessions()).ok());
  for (size_t i = 0; i < std::size(ages); ++i) {
    // The contents are unsealed, so they are listed as written and each file can be recognised by
    // its age's name.
    put_file(session_file(key_of(int(i))), ages[i].name);
    set_mtime(session_file(key_of(int(i))), now_ - ages[i].age);
  }
  // Listing is what deletes expired files, so it has to come before the existence checks below.
  std::vector<std::string> listed = list_review_sessions(store_).value();
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(ages); ++i) {
    EXPECT_EQ(fs::exists(session_file(key_of(int(i)))), ages[i].kept) << ages[i].name;
    if (ages[i].kept) expected.push_back(ages[i].name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST_F(UserStoreTest, TheListingReadsAtMostFiftyAndOnlyRegularJsonFiles) {
  ASSERT_TRUE(create_private_dir(store_.veskar_dir()).ok());
  ASSERT_TRUE(create_private_dir(sessions()).ok());
  // Ten more than the listing returns. Which sessions are left out is not checked.
  for (int i = 0; i < 60; ++i) put_file(session_file(key_of(i)), "s" + std::to_string(i));
  EXPECT_EQ(list_review_sessions(store_).value().size(), kMaxListedSessions);

  // Neither listed nor expired, however old: other extensions, temporary
  // files, a link (its target untouched) and a folder.
  fs::remove_all(sessions());
  ASSERT_TRUE(create_private_dir(sessions()).ok());
  const std::string target = home_.file("target.json");
  put_file(target, "outside the store");
  put_file(sessions() + "/notes.JSON", "n");
  put_file(sessions() + "/x.json.tmp", "t");
  ASSERT_EQ(symlink(target.c_str(), (sessions() + "/link.json").c_str()), 0);
  ASSERT_EQ(mkdir((sessions() + "/folder.json").c_str(), 0700), 0);
  // set_mtime does not follow links, so the link itself becomes 90 days old. Age alone would
  // expire all four, so their survival comes from their name or type.
  for (const char* name : {"notes.JSON", "x.json.tmp", "link.json", "folder.json"})
    set_mtime(sessions() + "/" + name, now_ - std::chrono::days(90));
  EXPECT_TRUE(list_review_sessions(store_).value().empty());
  EXPECT_EQ(names_in(sessions()), (std::vector<std::string>{"folder.json", "link.json", "notes.JSON", "x.json.tmp"}));
  EXPECT_EQ(read_all(target), "outside the store");

  // A sessions folder that is a link is not listed, and nothing in the
  // folder it names expires.
  const std::string elsewhere = home_.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  put_file(elsewhere + "/" + kKey + ".json", "old");
  // Old enough to expire if the listing went through the link.
  set_mtime(elsewhere + "/" + kKey + ".json", now_ - std::chrono::days(90));
  fs::remove_all(sessions());
  ASSERT_EQ(symlink(elsewhere.c_str(), sessions().c_str()), 0);
  // The caller gets an error here, not an empty list.
  EXPECT_EQ(list_review_sessions(store_).error(), "list sessions failed: Not a directory");
  EXPECT_TRUE(fs::exists(elsewhere + "/" + kKey + ".json"));
}

TEST_F(UserStoreTest, LinksFifosAndOversizedTextsAreRefused) {
  // This first write also creates the store folder that the link and the FIFO are then placed in.
  ASSERT_TRUE(write_signatures(store_, "mine").ok());
  const std::string target = home_.file("elsewhere.json");
  put_file(target, "not the store's");
  ASSERT_EQ(unlink(store_.signatures_path().c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), store_.signatures_path().c_str()), 0);
  EXPECT_EQ(read_signatures(store_).error(), "read signatures failed: not a regular file");
  EXPECT_EQ(write_signatures(store_, "over it").error(),
            "write failed: " + store_.signatures_path() + " is not a regular file");
  EXPECT_EQ(read_all(target), "not the store's");
  ASSERT_EQ(unlink(store_.signatures_path().c_str()), 0);

  // A FIFO answers at once instead of holding the main thread.
  ASSERT_EQ(mkfifo(store_.signatures_path().c_str(), 0600), 0);
  EXPECT_EQ(read_signatures(store_).error(), "read signatures failed: not a regular file");
  ASSERT_EQ(unlink(store_.signatures_path().c_str()), 0);

  ASSERT_TRUE(write_signatures(store_, "kept").ok());
  // One byte over the limit: 16,777,217 against 16,777,216.
  const std::string oversized(kUserStoreFileLimit + 1, 'x');
  EXPECT_EQ(write_signatures(store_, oversized).error(), "write failed: the text exceeds 16777216 bytes");
  EXPECT_EQ(write_review_session(store_, kKey, oversized).error(), "write failed: the text exceeds 16777216 bytes");
  // The size is checked before the old file is touched, so a refused write loses nothing.
  EXPECT_EQ(read_signatures(store_).value(), "kept");
  EXPECT_FALSE(fs::exists(session_file(kKey)));
  // Placed past the store's write check so that the read's own limit is what refuses it.
  put_file(store_.signatures_path(), oversized);
  EXPECT_EQ(read_signatures(store_).error(), "read signatures failed: file exceeds 16777216 bytes");
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  put_file(store_.signatures_path(), "\xff\xfe");
  EXPECT_EQ(read_signatures(store_).error(), "read signatures failed: stream did not contain valid UTF-8");
}

TEST_F(UserStoreTest, AStoreFolderThatIsALinkOrOpenToOthersIsNotUsed) {
  const std::string elsewhere = home_.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), store_.veskar_dir().c_str()), 0);
  EXPECT_EQ(write_signatures(store_, "x").error(),
            "mkdir failed: create " + store_.veskar_dir() + ": it is a symbolic link");
  EXPECT_EQ(write_review_session(store_, kKey, "x").error(),
            "create sessions folder failed: create " + store_.veskar_dir() + ": it is a symbolic link");
  EXPECT_TRUE(names_in(elsewhere).empty());
  // The linked folder was neither filled nor tightened to 0700, so the link is refused before any
  // change is made through it.
  EXPECT_EQ(mode_of(elsewhere), 0755u);
  ASSERT_EQ(unlink(store_.veskar_dir().c_str()), 0);
  ASSERT_EQ(mkdir(store_.veskar_dir().c_str(), 0777), 0);
  // mkdir's mode is cut by the umask; with 022 it would give 0755, which others cannot write to.
  // chmod sets the exact mode.
  ASSERT_EQ(chmod(store_.veskar_dir().c_str(), 0777), 0);
  EXPECT_EQ(write_signatures(store_, "x").error(),
            "mkdir failed: create " + store_.veskar_dir() + ": it is writable by other users");
}

TEST(UserStorePlaces, TheStoreIgnoresTheStateDirectorySetting) {
  const char* saved = std::getenv("VESKAR_STATE_DIR");
  // Copied because setenv may invalidate the pointer from getenv. The pointer serves below just to
  // tell an unset variable from an empty one.
  const std::string saved_value = saved != nullptr ? saved : "";
  UserStore store;
  store.home = [] { return std::optional<std::string>("/home/someone"); };
  // An empty setting counts as none, so state_dir falls back to the home folder.
  setenv("VESKAR_STATE_DIR", "", 1);
  EXPECT_EQ(state_dir(), home_dir().value() + "/.veskar");
  EXPECT_EQ(store.signatures_path(), "/home/someone/.veskar/signatures.json");
  setenv("VESKAR_STATE_DIR", "/no/such/folder", 1);
  EXPECT_EQ(state_dir(), "/no/such/folder");
  EXPECT_EQ(store.sessions_dir(), "/home/someone/.veskar/sessions");
  EXPECT_EQ(store.session_file_path(kKey).value(), "/home/someone/.veskar/sessions/" + kKey + ".json");
  UserStore homeless;
  homeless.home = [] { return std::optional<std::string>(); };
  // Without a home the path is relative to the working directory.
  EXPECT_EQ(homeless.signatures_path(), ".veskar/signatures.json");
  // The environment belongs to the whole process, so the old setting is restored for the tests
  // that run after this one.
  if (saved != nullptr)
    setenv("VESKAR_STATE_DIR", saved_value.c_str(), 1);
  else
    unsetenv("VESKAR_STATE_DIR");
}

TEST_F(UserStoreTest, TheCommandsAnswerThroughTheRouter) {
  CommandRouter router;
  add_user_store_commands(router, store_);
  auto call = [&](const char* name, Json args) {
    // Starts as an error, so a command that never answers makes std::get throw instead of passing.
    CommandAnswer out = CommandError{"unanswered"};
    CommandArgs call_args;
    call_args.object = std::move(args);
    // The callback writes to a local of this lambda, so these commands must answer before dispatch
    // returns.
    EXPECT_TRUE(router.dispatch(name, std::move(call_args), [&](CommandAnswer a) { out = std::move(a); }));
    return out;
  };
  // A successful write answers with JSON null, which is what a default OrderedJson holds.
  EXPECT_EQ(std::get<OrderedJson>(call("write_review_session", {{"key", kKey}, {"contents", "s"}})), OrderedJson());
  EXPECT_EQ(std::get<OrderedJson>(call("read_review_session", {{"key", kKey}})), OrderedJson("s"));
  EXPECT_EQ(std::get<OrderedJson>(call("list_review_sessions", Json::object())), OrderedJson::array({"s"}));
  EXPECT_EQ(std::get<OrderedJson>(call("write_signatures", {{"contents", "[]"}})), OrderedJson());
  EXPECT_EQ(std::get<OrderedJson>(call("read_signatures", Json::object())), OrderedJson("[]"));
  // A refusal arrives as the CommandError alternative, carrying the store's sentence unchanged.
  EXPECT_EQ(std::get<CommandError>(call("read_review_session", {{"key", "ABC"}})).sentence, kInvalidSessionKey);
}

}  // namespace
}  // namespace veskar
