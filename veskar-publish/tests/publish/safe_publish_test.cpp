/*
 * Drives publish_checked through injected call failures, real objects at the destination and
 * changes made between two steps, then compares the error text, the destination and the staging
 * names left behind. Stepped learns the current step from before_step, and the failures set with
 * fail_in compare against that number. A test that installs its own hook therefore has to pass the
 * number on if a failure or a check depends on it. The staging path is recorded while the publish
 * runs, so expected sentences are completed afterwards. The hooks point back into the Stepped
 * object, which must stay in place until the publish returns.
 */
#include "veskar/publish/safe_publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "publish_fixture.hpp"
#include "run_tool.hpp"
#include "veskar/publish/forms.hpp"

namespace veskar::publish {
namespace {

using testing::bytes_of;
using testing::exists;
using testing::Folder;
using testing::inode_of;
using testing::read_file;
using testing::Stepped;
using testing::write_file;

// Differs from "old" in content and length, so a read of the destination tells which of the two
// stands there.
const std::string kNew = "new bytes of the output\n";

// Builds the check a publish runs on the bytes it read back. The closure keeps a reference to the
// string, so the string must outlive the publish.
PostCheck equal_to(const std::string& written) {
  return [&written](std::span<const uint8_t> read_back) {
    return same_bytes(read_back, bytes_of(written), kReadBackDiffers);
  };
}

// Completes an expected sentence with the paths of one run. A sentence without placeholders comes
// back unchanged, which lets the tests pass theirs through here without looking first.
std::string fill(std::string text, const std::string& staging, const std::string& dest) {
  const std::vector<std::pair<std::string, std::string>> fields = {{"{staging}", staging}, {"{dest}", dest}};
  for (const auto& [key, value] : fields) {
    // The search resumes behind the inserted value, so a path that happened to contain the key
    // could not loop. With dest "/t/out.pdf" and the key found at 0, the next search starts at 10.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// Runs a tool as a separate process, so the change it makes does not pass through the table of
// file calls. A failed ASSERT here leaves this helper and marks the test failed, but the caller
// carries on.
void run_ok(const std::vector<std::string>& argv) {
  auto run = veskar::testing::run_tool(argv);
  // Must come first, because the next check reads the run's result, which exists only if the tool
  // could be started.
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << veskar::testing::describe_run(argv[0], *run);
}

// ---------------------------------------------------------------------------
// One row per line of the failure table: which call fails in which step, the
// sentence, and what is left on disk.

enum class Left { absent, old, fresh };

// One failure and its expected outcome. To add a row, name the step in which the routine makes the
// call: fail_in does nothing when that entry is not called in that step, and the publish then ends
// differently from the sentence.
struct FailureRow {
  const char* name;
  bool never_replace;
  bool existing;  // "old" stands at the destination before the publish
  // A plain function pointer, so a row's lambda cannot capture. State it needs must live in the
  // Stepped object or be created inside the setup.
  void (*setup)(Stepped&);
  const char* sentence;  // empty: the publish succeeds
  // absent covers two cases: nothing was placed, or the file was placed and then withdrawn.
  Left destination;
  // True expects exactly one staging name in the folder, false expects none.
  bool staging_left;
};

// Where the volume refuses the no-replace flag the routine places by hard link.
void no_flag(Stepped& s) { s.fail_in(&FileOps::rename_noreplace, 11, EINVAL); }

// The rows follow the order of the steps: the staging file is opened in 4, written in 6, synced in
// 7, reread in 8, given its final mode in 9 and inspected by name in 10. Step 11 places it, 12
// rereads the destination, 13 drops a second name, 14 withdraws and 15 opens the folder to sync
// it. A failure up to 11 leaves the destination as it was; from 12 on the new file is already
// there and has to be withdrawn or reported.
const FailureRow kFailureRows[] = {
    {"random source", false, false,
     [](Stepped& s) { s.ops.random = [](std::span<uint8_t>) -> Status { return fail(io_error_string(ENOSYS)); }; },
     "staging name: Function not implemented", Left::absent, false},
    {"create", false, true, [](Stepped& s) { s.fail_in(&FileOps::open, 4, EACCES); }, "write failed: Permission denied",
     Left::old, false},
    {"fstat", false, false, [](Stepped& s) { s.fail_in(&FileOps::fstat, 5, EIO); }, "write failed: Input/output error",
     Left::absent, false},
    {"write", false, true, [](Stepped& s) { s.fail_in(&FileOps::write, 6, ENOSPC); },
     "write failed: No space left on device", Left::old, false},
    {"write accepts nothing", false, false,
     [](Stepped& s) { s.ops.write = [](int, const void*, size_t) -> ssize_t { return 0; }; },
     "write failed: failed to write whole buffer", Left::absent, false},
    {"sync", false, false, [](Stepped& s) { s.fail_in(&FileOps::fsync, 7, EIO); }, "write failed: Input/output error",
     Left::absent, false},
    {"sync interrupted once", false, false,
     [](Stepped& s) {
       // The flag is held by shared_ptr because the lambda is stored in the table and may be
       // copied; the copies then share one flag, and the interruption happens once.
       auto interrupted = std::make_shared<bool>(false);
       s.ops.fsync = [interrupted](int fd) {
         if (!*interrupted) {
           *interrupted = true;
           errno = EINTR;
           return -1;
         }
         // The second call reaches the system, so the publish succeeds only if the routine repeats
         // a sync that ended with EINTR.
         return ::fsync(fd);
       };
     },
     "", Left::fresh, false},
    {"seek", false, false, [](Stepped& s) { s.fail_in(&FileOps::lseek, 8, EIO); }, "reread failed: Input/output error",
     Left::absent, false},
    {"read", false, false, [](Stepped& s) { s.fail_in(&FileOps::read, 8, EIO); }, "reread failed: Input/output error",
     Left::absent, false},
    {"final mode", false, false, [](Stepped& s) { s.fail_in(&FileOps::fchmod, 9, EPERM); },
     "write failed: Operation not permitted", Left::absent, false},
    {"staging name not inspectable", false, false, [](Stepped& s) { s.fail_in(&FileOps::lstat, 10, EACCES); },
     "refusing to publish the output: Permission denied", Left::absent, false},
    {"rename", false, true, [](Stepped& s) { s.fail_in(&FileOps::rename, 11, EXDEV); },
     "rename failed: Invalid cross-device link", Left::old, false},
    {"staging name cannot be removed", false, true,
     [](Stepped& s) {
       // Both failures name step 6: the cleanup after a failed write runs before the next step is
       // announced. The sentence must give the write error first and then the reason the staged
       // file stayed.
       s.fail_in(&FileOps::write, 6, EIO);
       s.fail_in(&FileOps::unlink, 6, EACCES);
     },
     "write failed: Input/output error; the unpublished staged file at {staging} could not be removed (Permission "
     "denied) and must not be used",
     Left::old, true},
    {"no links, destination not inspectable", true, false,
     [](Stepped& s) {
       // The three failures lead down the fallback path: the flag is refused, then the link, and
       // then the look at the destination that precedes a plain rename. Without that look the
       // routine cannot tell whether it would replace something, so it refuses.
       no_flag(s);
       s.fail_in(&FileOps::link, 11, EPERM);
       s.fail_in(&FileOps::lstat, 11, EACCES);
     },
     "refusing to publish: the destination could not be inspected (Permission denied) and hard links are unavailable "
     "here (Operation not permitted)",
     Left::absent, false},
    {"no links, fallback rename fails", true, false,
     [](Stepped& s) {
       // Here lstat still works and finds the destination free, so the rename is reached. The
       // sentence carries two errors: EACCES from the rename and EPERM from the link that made it
       // necessary.
       no_flag(s);
       s.fail_in(&FileOps::link, 11, EPERM);
       s.fail_in(&FileOps::rename, 11, EACCES);
     },
     "rename failed: Permission denied (no-replace publish fell back to rename because hard links are unavailable "
     "here: Operation not permitted)",
     Left::absent, false},
    {"destination not inspectable", false, false, [](Stepped& s) { s.fail_in(&FileOps::lstat, 12, EIO); },
     "refusing to publish the output: the destination could not be inspected: Input/output error; it was removed",
     Left::absent, false},
    {"destination not reopened", false, true, [](Stepped& s) { s.fail_in(&FileOps::open, 12, EACCES); },
     "refusing to publish the output: the destination could not be reread: Permission denied; it was removed",
     Left::absent, false},
    {"destination fstat", false, false, [](Stepped& s) { s.fail_in(&FileOps::fstat, 12, EIO); },
     "refusing to publish the output: the destination could not be reread: Input/output error; it was removed",
     Left::absent, false},
    {"destination read", false, false, [](Stepped& s) { s.fail_in(&FileOps::read, 12, EIO); },
     "refusing to publish the output: the destination could not be reread: Input/output error; it was removed",
     Left::absent, false},
    {"withdrawal cannot remove", false, false,
     [](Stepped& s) {
       // The failed open in step 12 starts the withdrawal, whose unlink fails in step 14. The new
       // file therefore stays, and the sentence has to warn about it by path.
       s.fail_in(&FileOps::open, 12, EACCES);
       s.fail_in(&FileOps::unlink, 14, EPERM);
     },
     "refusing to publish the output: the destination could not be reread: Permission denied; removing it failed "
     "(Operation not permitted) — the file at {dest} must not be used",
     Left::fresh, false},
    {"withdrawal cannot inspect", false, false,
     [](Stepped& s) {
       // The withdrawal inspects the destination before removing it, so that it does not delete
       // another file. When the inspection fails, the file is left in place. The lstat of step 12
       // still works, since the failure is tied to 14.
       s.fail_in(&FileOps::open, 12, EACCES);
       s.fail_in(&FileOps::lstat, 14, EIO);
     },
     "refusing to publish the output: the destination could not be reread: Permission denied; the destination could "
     "not be inspected (Input/output error) and was left in place — the file at {dest} must not be used",
     Left::fresh, false},
    {"second name not inspectable", true, false,
     [](Stepped& s) {
       // Placing by link leaves the file with two names until step 13 removes the staging one. A
       // failure there comes after the output is in place, so the destination keeps the new bytes
       // although the publish returns an error.
       no_flag(s);
       s.fail_in(&FileOps::lstat, 13, EACCES);
     },
     "the output was published, but whether a copy remains at {staging} could not be determined (Permission denied)",
     Left::fresh, true},
    {"second name not removable", true, false,
     [](Stepped& s) {
       // Unlike the row before, the second name is known to exist here, so the sentence states it
       // as a fact.
       no_flag(s);
       s.fail_in(&FileOps::unlink, 13, EACCES);
     },
     "the output was published, but a second name for it remains at {staging} and could not be removed (Permission "
     "denied)",
     Left::fresh, true},
    {"withdrawn with a second name left", true, false,
     [](Stepped& s) {
       // The unlink failure is tied to step 13, so the unlink of the withdrawal in step 14 still
       // works. The destination goes, the staging name stays, and the sentence reports both.
       no_flag(s);
       s.fail_in(&FileOps::open, 12, EACCES);
       s.fail_in(&FileOps::unlink, 13, EACCES);
     },
     "refusing to publish the output: the destination could not be reread: Permission denied; it was removed; the "
     "output was published, but a second name for it remains at {staging} and could not be removed (Permission denied)",
     Left::absent, true},
    {"folder sync not possible", false, false, [](Stepped& s) { s.fail_in(&FileOps::open, 15, EACCES); }, "",
     Left::fresh, false},
};

// Each row gets its own folder and its own Stepped, so neither leftovers nor replaced calls carry
// over to the next one.
TEST(SafePublish, EachFailingCallEndsWithItsSentenceAndLeavesWhatItSays) {
  for (const FailureRow& row : kFailureRows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string dest = folder.path("out.pdf");
    if (row.existing) write_file(dest, "old");
    Stepped stepped;
    // Runs after the constructor of Stepped, so a failing open wraps the one that records the
    // staging path. When the create itself fails, no path is recorded.
    row.setup(stepped);
    const Status published = publish_checked(dest, bytes_of(kNew), row.never_replace, equal_to(kNew), stepped.ops);
    if (row.sentence[0] == '\0') {
      EXPECT_TRUE(published.ok()) << published.error();
    } else {
      // Reading the error needs a failed Status, so a row that succeeds unexpectedly ends the
      // whole test here. The EXPECT checks let the remaining rows run.
      ASSERT_FALSE(published.ok());
      EXPECT_EQ(published.error(), fill(row.sentence, stepped.staging, dest));
    }
    switch (row.destination) {
      case Left::absent:
        EXPECT_FALSE(exists(dest));
        break;
      case Left::old:
        EXPECT_EQ(read_file(dest), "old");
        break;
      case Left::fresh:
        EXPECT_EQ(read_file(dest), kNew);
        break;
    }
    EXPECT_EQ(folder.staging_names().size(), row.staging_left ? 1u : 0u);
  }
}

// Uses a check that refuses although the bytes are right, which shows that its verdict decides and
// that its text follows the common prefix unchanged.
TEST(SafePublish, PostCheckRefusalRemovesTheStagedFileAndLeavesTheDestination) {
  Folder folder;
  const std::string dest = folder.path("report.json");
  write_file(dest, "old");
  std::string seen;
  const Status published =
      publish_checked(dest, bytes_of(kNew), false, [&](std::span<const uint8_t> read_back) -> Status {
        seen.assign(read_back.begin(), read_back.end());
        return fail("the report does not verify");
      });
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), "refusing to publish the output: the report does not verify");
  EXPECT_EQ(seen, kNew);  // the check saw the bytes as read back from the staged file
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_TRUE(folder.staging_names().empty());
}

// ---------------------------------------------------------------------------
// Real file system.

TEST(SafePublish, WhatStandsAtTheDestinationDecidesBeforeAnythingIsCreated) {
  struct Row {
    const char* name;
    void (*make)(const Folder&, const std::string& dest);
    bool never_replace;
    const char* sentence;
  };
  // The ASSERT returns from this lambda, which is why these helpers return void.
  const auto link_to_file = [](const Folder& f, const std::string& dest) {
    write_file(f.path("target"), "target");
    ASSERT_EQ(symlink(f.path("target").c_str(), dest.c_str()), 0);
  };
  // The target is named but not created, so a publish that followed the link would show itself by
  // creating it.
  const auto dangling_link = [](const Folder& f, const std::string& dest) {
    ASSERT_EQ(symlink(f.path("target").c_str(), dest.c_str()), 0);
  };
  const auto a_folder = [](const Folder&, const std::string& dest) { ASSERT_EQ(mkdir(dest.c_str(), 0700), 0); };
  const auto a_file = [](const Folder&, const std::string& dest) { write_file(dest, "old"); };
  const Row rows[] = {
      {"link to a file", link_to_file, false, kNotRegularFile},
      {"link to a file, never replace", link_to_file, true, kNotRegularFile},
      {"dangling link", dangling_link, false, kNotRegularFile},
      {"dangling link, never replace", dangling_link, true, kNotRegularFile},
      {"folder", a_folder, false, kNotRegularFile},
      {"regular file, never replace", a_file, true, kAlreadyExists},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string dest = folder.path("out.pdf");
    row.make(folder, dest);
    Stepped stepped;
    int last_step = 0;
    // Replaces the hook of Stepped completely, so its step stays 0. That is enough here, as no
    // failure is tied to a step.
    stepped.ops.before_step = [&](int n) { last_step = n; };
    const Status published = publish_checked(dest, bytes_of(kNew), row.never_replace, equal_to(kNew), stepped.ops);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error(), row.sentence);
    // The refusal comes in step 1, well before step 4 opens a staging file.
    EXPECT_EQ(last_step, 1);  // no staging file was ever created
    EXPECT_TRUE(folder.staging_names().empty());
    // A link's target keeps its bytes; a dangling link's target is not created.
    if (row.make == link_to_file) {
      EXPECT_EQ(read_file(folder.path("target")), "target");
    } else {
      EXPECT_FALSE(exists(folder.path("target")));
    }
  }
}

TEST(SafePublish, ReplacingPutsANewFileInPlaceWithThePublishedMode) {
  Folder folder;
  const std::string dest = folder.path("out.pdf");
  write_file(dest, "old contents that are longer than the new ones, so a write in place would show");
  // The old file keeps its inode while the staging file is created beside it, so the two numbers
  // must differ if the file was replaced and are equal if it was written in place.
  const ino_t before = inode_of(dest);

  // The mask belongs to the whole process. It is restored straight after the publish, before an
  // ASSERT can leave the test.
  const mode_t previous_mask = umask(027);
  Stepped stepped;
  mode_t staged_mode = 0;
  stepped.ops.before_step = [&](int n) {
    stepped.step = n;
    struct stat st {};
    // The hook runs before the work of its step, so at 9 this reads the mode the file had while it
    // was written and reread, just before fchmod changes it.
    if (n == 9 && lstat(stepped.staging.c_str(), &st) == 0) staged_mode = st.st_mode & 07777;
  };
  const Status published = publish_checked(dest, bytes_of(kNew), false, equal_to(kNew), stepped.ops);
  umask(previous_mask);

  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(read_file(dest), kNew);
  EXPECT_NE(inode_of(dest), before);
  EXPECT_EQ(staged_mode, 0600u);  // unverified bytes stayed private
  struct stat st {};
  ASSERT_EQ(lstat(dest.c_str(), &st), 0);
  // Mask 027 clears group write and all bits for others: 0666 becomes 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the mask
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(std::regex_match(stepped.staging, std::regex(".*/\\.veskar-[0-9a-f]{16}\\.tmp")));
  EXPECT_TRUE(folder.staging_names().empty());
}

TEST(SafePublish, BareNameAndEmptyBytesPublishInTheCurrentFolder) {
  Folder folder;
  // The working folder belongs to the whole process, so it is saved here and restored before the
  // result is judged.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.root().c_str()), 0);
  Stepped stepped;
  const std::string empty;
  const Status published = publish_checked("empty.json", bytes_of(empty), false, equal_to(empty), stepped.ops);
  ASSERT_EQ(chdir(previous), 0);

  ASSERT_TRUE(published.ok()) << published.error();
  // A bare name has no folder part and is staged under "./". The slash also matters to Stepped,
  // which recognises a staging path by "/.veskar-".
  EXPECT_EQ(stepped.staging.rfind("./.veskar-", 0), 0u) << stepped.staging;
  // Checked separately because read_file also returns an empty string for a missing file.
  EXPECT_TRUE(exists(folder.path("empty.json")));
  EXPECT_EQ(read_file(folder.path("empty.json")), "");
  EXPECT_TRUE(folder.staging_names().empty());
  EXPECT_EQ(staging_folder("empty.json"), ".");
  // The slash of a file directly under the root is kept; an empty folder name would not mean the
  // root.
  EXPECT_EQ(staging_folder("/out.pdf"), "/");
}

// ---------------------------------------------------------------------------
// Races: another process or thread acts between two steps.

TEST(SafePublish, AFileCreatedBeforePlacingIsNeverReplaced) {
  // Both ways of placing without replacing must refuse: the rename with its flag, and the hard
  // link, which fails with EEXIST when the name is taken.
  for (const bool flag_refused : {false, true}) {
    SCOPED_TRACE(flag_refused ? "placed by link" : "placed by renameat2");
    Folder folder;
    const std::string dest = folder.path("manifest.json");
    write_file(folder.path("theirs"), "theirs");
    Stepped stepped;
    if (flag_refused) no_flag(stepped);
    // A copy of the original hook. Calling it first sets the step to 11, without which the refused
    // flag would not take effect.
    const auto step = stepped.ops.before_step;
    stepped.ops.before_step = [&](int n) {
      step(n);
      // The destination was still free when step 1 looked, so this refusal has to come from the
      // placing call itself.
      if (n == 11) run_ok({"cp", folder.path("theirs"), dest});
    };
    const Status published = publish_checked(dest, bytes_of(kNew), true, equal_to(kNew), stepped.ops);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error(), kAlreadyExists);
    EXPECT_EQ(read_file(dest), "theirs");
    EXPECT_TRUE(folder.staging_names().empty());
  }
}

TEST(SafePublish, AStagingNameReplacedAfterWritingIsRefused) {
  Folder folder;
  const std::string dest = folder.path("out.pdf");
  write_file(folder.path("impostor"), kNew);  // the same bytes: only identity tells them apart
  Stepped stepped;
  const auto step = stepped.ops.before_step;
  stepped.ops.before_step = [&](int n) {
    step(n);
    // The routine's open file loses its name here, and the name now leads to another inode. The
    // path is known because the open in step 4 recorded it.
    if (n == 10) run_ok({"mv", "-f", folder.path("impostor"), stepped.staging});
  };
  const Status published = publish_checked(dest, bytes_of(kNew), false, equal_to(kNew), stepped.ops);
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), std::string(kRefusingPrefix) + kStagedFileReplaced);
  EXPECT_FALSE(exists(dest));
  // The staging name must be gone as well, even though it led to the other file by then.
  EXPECT_TRUE(folder.staging_names().empty());
}

TEST(SafePublish, NoReplaceFallsBackToALinkThenToARename) {
  for (const bool links_refused : {false, true}) {
    SCOPED_TRACE(links_refused ? "rename" : "link");
    Folder folder;
    const std::string dest = folder.path("out.pdf");
    Stepped stepped;
    no_flag(stepped);
    if (links_refused) stepped.fail_in(&FileOps::link, 11, EPERM);
    bool linked = false;
    // Taken after fail_in, so the wrapper below also sees the refused call and does not count it
    // as a link.
    const auto link = stepped.ops.link;
    stepped.ops.link = [&](const char* from, const char* to) {
      const int r = link(from, to);
      linked = linked || r == 0;
      return r;
    };
    const Status published = publish_checked(dest, bytes_of(kNew), true, equal_to(kNew), stepped.ops);
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(linked, !links_refused);
    EXPECT_EQ(read_file(dest), kNew);
    struct stat st {};
    ASSERT_EQ(lstat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);  // the staging name, a second name after a link, is gone
    EXPECT_TRUE(folder.staging_names().empty());
  }
}

TEST(SafePublish, ADestinationChangedAfterPlacingIsWithdrawnOrLeftAsForeign) {
  struct Row {
    const char* name;
    // Runs at the start of step 12, when the new file is in place but has not been inspected
    // there.
    void (*act)(const Folder&, const std::string& dest);
    const char* sentence;
    // The bytes expected at the destination afterwards, or nullopt if nothing may stand there.
    std::optional<std::string> left;
  };
  const Row rows[] = {
      {"content changed in place",
       [](const Folder&, const std::string& dest) {
         std::thread writer([&] {
           const int fd = open(dest.c_str(), O_WRONLY | O_CLOEXEC);
           ASSERT_GE(fd, 0);
           // Overwrites the space at offset 3, turning "new bytes" into "newXbytes". Length and
           // inode stay the same, so it takes a comparison of the content to notice. The file is
           // still the routine's own and is therefore removed.
           ASSERT_EQ(pwrite(fd, "X", 1, 3), 1);
           close(fd);
         });
         writer.join();
       },
       "refusing to publish the output: the published file's content changed after it was verified; it was removed",
       std::nullopt},
      {"replaced by another file",
       [](const Folder& f, const std::string& dest) {
         // The new inode shows that the file is foreign, so it is reported and kept, unlike the
         // changed file above.
         write_file(f.path("theirs"), "theirs");
         run_ok({"mv", "-f", f.path("theirs"), dest});
       },
       "refusing to publish the output: the file at the destination is not the file that was verified; the file now "
       "at {dest} was not created by this save and was left in place — it must not be used",
       "theirs"},
      {"removed",
       [](const Folder&, const std::string& dest) {
         run_ok({"rm", "-f", dest});
       },
       "refusing to publish the output: the destination could not be inspected: No such file or directory; nothing "
       "remains at the destination",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Folder folder;
    const std::string dest = folder.path("out.pdf");
    Stepped stepped;
    const auto step = stepped.ops.before_step;
    stepped.ops.before_step = [&](int n) {
      step(n);
      if (n == 12) row.act(folder, dest);
    };
    const Status published = publish_checked(dest, bytes_of(kNew), false, equal_to(kNew), stepped.ops);
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error(), fill(row.sentence, stepped.staging, dest));
    if (row.left) {
      EXPECT_EQ(read_file(dest), *row.left);
    } else {
      EXPECT_FALSE(exists(dest));
    }
    EXPECT_TRUE(folder.staging_names().empty());
  }
}

TEST(SafePublish, AFileSwappedInBetweenInspectingAndOpeningTheDestinationIsLeftAsForeign) {
  Folder folder;
  const std::string dest = folder.path("out.pdf");
  Stepped stepped;
  const auto open = stepped.ops.open;
  stepped.ops.open = [&](const char* path, int flags, mode_t mode) {
    // In step 12 the destination is inspected by name first and opened second. Swapping inside the
    // open call means the inspection has already passed, and the file that was opened must be
    // identified too.
    if (stepped.step == 12 && path == dest) {
      write_file(folder.path("theirs"), "theirs");
      run_ok({"mv", "-f", folder.path("theirs"), dest});
    }
    return open(path, flags, mode);
  };
  const Status published = publish_checked(dest, bytes_of(kNew), false, equal_to(kNew), stepped.ops);
  ASSERT_FALSE(published.ok());
  // The sentence speaks of the file opened at the destination, not the file at the destination,
  // which shows that the second identity check caught the swap.
  EXPECT_EQ(published.error(),
            fill("refusing to publish the output: the file opened at the destination is not the file "
                 "that was verified; the file now at {dest} was not created by this save and was "
                 "left in place — it must not be used",
                 stepped.staging, dest));
  EXPECT_EQ(read_file(dest), "theirs");
  EXPECT_TRUE(folder.staging_names().empty());
}

TEST(SafePublish, ConcurrentPublishesToOneDestinationEachLandWhole) {
  Folder folder;
  const std::string dest = folder.path("out.pdf");
  std::vector<std::string> payloads;
  // Payloads of one repeated letter make a mixture visible: a file with parts of two publishes
  // equals none of them. Their 200000 bytes give the threads time to overlap.
  for (char c : {'a', 'b', 'c', 'd'}) payloads.push_back(std::string(200000, c));
  // Sized before the threads start, so each thread assigns its own element and the vector does not
  // move. The results are read after the joins.
  std::vector<Status> results(payloads.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < payloads.size(); ++i)
    threads.emplace_back([&, i] { results[i] = publish_bytes(dest, bytes_of(payloads[i])); });
  for (auto& t : threads) t.join();
  // A publish whose file was replaced by a later one before its own re-read
  // says so and leaves the later file; the last one placed always succeeds.
  size_t succeeded = 0;
  for (const Status& r : results) {
    if (r.ok()) {
      ++succeeded;
    } else {
      EXPECT_NE(r.error().find("was not created by this save and was left in place"), std::string::npos) << r.error();
    }
  }
  EXPECT_GE(succeeded, 1u);
  const std::string landed = read_file(dest);
  // Which payload wins depends on timing, so a complete match with one of the four is what can be
  // required.
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), landed), payloads.end());
  EXPECT_TRUE(folder.staging_names().empty());
}

}  // namespace
}  // namespace veskar::publish
