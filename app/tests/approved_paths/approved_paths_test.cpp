// Which paths the core may read and write, and the guard over verified
// outputs, against real files: hard links, symbolic links, a file replaced
// under its name, poisoned states and checks racing with registrations.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "veskar/base/private_fs.hpp"
#include "veskar/router/approved_paths.hpp"

namespace veskar {
namespace {

const std::string kReadDotDot = "read refused: path may not contain a \"..\" component";
const std::string kWriteDotDot = "write refused: path may not contain a \"..\" component";
const std::string kReadNul = "read refused: path may not hold a NUL byte";
const std::string kWriteNul = "write refused: path may not hold a NUL byte";
const std::string kReadRefused =
    "read refused: this path was not approved via an OS open dialog (or a prior write) in this session";
const std::string kWriteRefused = "write refused: this path was not approved via an OS save dialog in this session";
const std::string kVerified =
    "write refused: this file is a verified Veskar output saved in this session; choose it again in the save "
    "dialog to replace it";

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A folder holding a verified-output candidate r.pdf with one existing
// sidecar, an unrelated other.pdf, a hard link and a symbolic link to r.pdf.
std::string outcome(const Status& status) { return status.ok() ? "ok" : status.error(); }

struct Scene {
  void make() {
    Result<WorkDir> dir = make_work_dir("approved-paths-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    dir_ = std::move(*dir);
    write_file(at("r.pdf"), "output");
    write_file(at("r.pdf.audit.json"), "{}");
    write_file(at("other.pdf"), "other");
    ASSERT_EQ(::link(at("r.pdf").c_str(), at("hard.pdf").c_str()), 0);
    ASSERT_EQ(::symlink(at("r.pdf").c_str(), at("sym.pdf").c_str()), 0);
  }

  std::string at(std::string_view name) const { return dir_.file(name); }

  // expand turns "{d}" into the fixture's folder.
  std::string expand(std::string text) const {
    for (size_t i = text.find("{d}"); i != std::string::npos; i = text.find("{d}", i)) text.replace(i, 3, dir_.path());
    return text;
  }

  // apply runs one step: "<verb> <path>".
  void apply(const std::string& step) {
    std::istringstream in(step);
    std::string verb, rest;
    in >> verb;
    std::getline(in >> std::ws, rest);
    std::string path = expand(rest);
    auto add = [&](Guarded<PathSet>& set) { ASSERT_TRUE(set.with([&](PathSet& s) { s.insert(path); })); };
    if (verb == "open")
      add(read_.files);
    else if (verb == "source-dir")
      add(read_.folders);
    else if (verb == "save") {
      add(write_.files);
      lift_verified_mark(write_, path);
    } else if (verb == "save-dir")
      add(write_.folders);
    else if (verb == "register")
      register_verified_output(write_, path);
    else if (verb == "replace") {  // a new file renamed over the old one: a new identity
      write_file(path + ".new", "replacement");
      ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    } else if (verb == "retarget") {  // sym.pdf now names other.pdf
      ASSERT_EQ(::unlink(at("sym.pdf").c_str()), 0);
      ASSERT_EQ(::symlink(at("other.pdf").c_str(), at("sym.pdf").c_str()), 0);
    } else
      FAIL() << "unknown step " << step;
  }

  WorkDir dir_;
  ApprovedReadPaths read_;
  ApprovedWritePaths write_;
};

class ApprovedPaths : public ::testing::Test, public Scene {
 protected:
  void SetUp() override { make(); }
};

enum class Call { Read, Write, Guard };

struct Case {
  std::vector<std::string> steps;
  Call call;
  std::string path;
  std::string expected;  // "ok" or the exact sentence
};

TEST(ApprovedPathRules, EveryApprovalAndGuardRuleAnswersExactly) {
  const std::vector<Case> cases = {
      // ".." refused by both checks whatever was chosen; "a..b" is a name.
      {{"open /docs/b.pdf", "save /docs/b.pdf"}, Call::Read, "/docs/a/../b.pdf", kReadDotDot},
      {{"open /docs/b.pdf", "save /docs/b.pdf"}, Call::Write, "/docs/a/../b.pdf", kWriteDotDot},
      {{"save-dir /docs"}, Call::Write, "/docs/..", kWriteDotDot},
      {{"open /docs/a..b.pdf"}, Call::Read, "/docs/a..b.pdf", "ok"},
      // An opened PDF's anchor is readable, its other sidecars are not.
      {{"open /x/r.pdf"}, Call::Read, "/x/r.pdf.anchor.json", "ok"},
      {{"open /x/r.pdf"}, Call::Read, "/x/r.pdf.audit.json", kReadRefused},
      {{"open /x/r.pdf", "save /x/r.pdf"}, Call::Read, "/x/r.pdf.audit.json", "ok"},
      {{"open /x/r.pdf"}, Call::Write, "/x/r.pdf", kWriteRefused},
      // A chosen output and its byte-exact sidecars are writable and readable.
      {{"save /out/r.pdf"}, Call::Write, "/out/r.pdf", "ok"},
      {{"save /out/r.pdf"}, Call::Write, "/out/r.pdf.audit.json", "ok"},
      {{"save /out/r.pdf"}, Call::Write, "/out/r.pdf.audit.html", "ok"},
      {{"save /out/r.pdf"}, Call::Write, "/out/r.pdf.anchor.json", "ok"},
      {{"save /out/r.pdf"}, Call::Read, "/out/r.pdf.audit.html", "ok"},
      {{"save /out/r.pdf"}, Call::Write, "/out/r.pdf.AUDIT.json", kWriteRefused},
      {{"save /out/r.pdf"}, Call::Write, "/out//r.pdf", kWriteRefused},
      {{"save /out/r.pdf"}, Call::Read, "/out//r.pdf", kReadRefused},
      // A chosen output folder: its direct children, compared by components.
      {{"save-dir /out"}, Call::Write, "/out/x.pdf", "ok"},
      {{"save-dir /out"}, Call::Write, "/out//x.pdf", "ok"},
      {{"save-dir /out"}, Call::Write, "/out/./x.pdf", "ok"},
      {{"save-dir /out/"}, Call::Write, "/out/x.pdf", "ok"},
      {{"save-dir /out"}, Call::Write, "/out/sub/x.pdf", kWriteRefused},
      {{"save-dir /out"}, Call::Write, "/OUT/x.pdf", kWriteRefused},
      {{"save-dir ./out"}, Call::Write, "out/x.pdf", kWriteRefused},
      {{"save-dir out"}, Call::Write, "out/x.pdf", "ok"},
      {{"save-dir /out"}, Call::Read, "/out/x.pdf", "ok"},
      {{"save-dir /"}, Call::Write, "/", kWriteRefused},
      {{"save-dir /out"}, Call::Write, "", kWriteRefused},
      // A NUL would cut the name at the system call, so the file reached is
      // another one than the path approved: refused wherever it stands.
      {{"save-dir /out"}, Call::Write, std::string("/out/out.pdf\0.x", 15), kWriteNul},
      {{"save /out/r.pdf"}, Call::Write, std::string("/out/r.pdf\0.audit.json", 22), kWriteNul},
      {{"save-dir /out"}, Call::Read, std::string("/out/x.pdf\0", 11), kReadNul},
      {{"open /x/r.pdf"}, Call::Read, std::string("/x/r.pdf\0.anchor.json", 21), kReadNul},
      // A source folder alone approves nothing for reading.
      {{"source-dir /src"}, Call::Read, "/src/a.pdf", kReadRefused},
      // The guard follows identity: the output, a hard link, a symbolic link,
      // an existing sidecar, a sidecar about to be created in another case.
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/r.pdf", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/hard.pdf", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/sym.pdf", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}//r.pdf", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/r.pdf.audit.json", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/r.pdf.AUDIT.json", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/hard.pdf.anchor.json", kVerified},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/other.pdf", "ok"},
      {{"register {d}/r.pdf"}, Call::Guard, "{d}/missing.pdf", "ok"},
      {{}, Call::Guard, "{d}/r.pdf", "ok"},
      // A symbolic link retargeted away from the output, and an output
      // replaced under its name, are no longer protected.
      {{"register {d}/r.pdf", "retarget"}, Call::Guard, "{d}/sym.pdf", "ok"},
      {{"register {d}/r.pdf", "replace {d}/r.pdf"}, Call::Guard, "{d}/r.pdf", "ok"},
      {{"register {d}/sym.pdf", "retarget"}, Call::Guard, "{d}/r.pdf", kVerified},
      // Choosing the output again lifts its mark and its sidecars' marks;
      // other outputs stay protected.
      {{"register {d}/r.pdf", "register {d}/other.pdf", "save {d}/r.pdf"}, Call::Guard, "{d}/r.pdf", "ok"},
      {{"register {d}/r.pdf", "save {d}/hard.pdf"}, Call::Guard, "{d}/r.pdf", "ok"},
      {{"register {d}/r.pdf", "save {d}/hard.pdf"}, Call::Guard, "{d}/r.pdf.audit.json", kVerified},
      {{"register {d}/r.pdf", "register {d}/other.pdf", "save {d}/r.pdf"}, Call::Guard, "{d}/other.pdf", kVerified},
      // A re-chosen sidecar is exempt from the stem rule until the output is
      // registered again.
      {{"register {d}/r.pdf", "save {d}/r.pdf.audit.json"}, Call::Guard, "{d}/r.pdf.audit.json", "ok"},
      {{"register {d}/r.pdf", "save {d}/r.pdf.audit.html"}, Call::Guard, "{d}/r.pdf.audit.html", "ok"},
      {{"register {d}/r.pdf", "save {d}/r.pdf.audit.json", "register {d}/r.pdf"},
       Call::Guard,
       "{d}/r.pdf.audit.json",
       kVerified},
      {{"register {d}/r.pdf", "save {d}/r.pdf.audit.html", "register {d}/other.pdf"},
       Call::Guard,
       "{d}/r.pdf.audit.html",
       "ok"},
      {{"register {d}/r.pdf", "save {d}/hard.pdf.audit.json"}, Call::Guard, "{d}/hard.pdf.audit.json", "ok"},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.make();
    if (HasFatalFailure()) return;
    std::string path = scene.expand(c.path);
    std::string trace;
    for (const std::string& step : c.steps) {
      scene.apply(step);
      trace += step + "; ";
    }
    std::string got = c.call == Call::Read    ? outcome(approve_read(scene.read_, scene.write_, path))
                      : c.call == Call::Write ? outcome(approve_write(scene.write_, path))
                                              : outcome(refuse_verified_output_overwrite(scene.write_, path));
    EXPECT_EQ(got, c.expected) << "after " << trace << "path " << c.path;
  }
}

TEST(SidecarStem, StripsTheFirstSuffixInAnyCase) {
  EXPECT_EQ(sidecar_stem("Report.PDF.Audit.JSON"), std::optional<std::string>("Report.PDF"));
  EXPECT_EQ(sidecar_stem("/o/r.pdf.audit.html"), std::optional<std::string>("/o/r.pdf"));
  EXPECT_EQ(sidecar_stem("/o/r.pdf.ANCHOR.json"), std::optional<std::string>("/o/r.pdf"));
  EXPECT_EQ(sidecar_stem(".audit.json"), std::optional<std::string>(""));
  EXPECT_EQ(sidecar_stem("/o/r.pdf.audit.json.bak"), std::nullopt);
  EXPECT_EQ(sidecar_stem("/o/r.json"), std::nullopt);
}

TEST(PathParts, ParentAndNameFollowComponents) {
  using Opt = std::optional<std::string>;
  const std::vector<std::tuple<std::string, Opt, Opt>> cases = {
      {"/out/report.pdf", "/out", "report.pdf"},
      {"report.redacted.pdf", "", "report.redacted.pdf"},
      {"/x.pdf", "/", "x.pdf"},
      {"/out//x.pdf", "/out", "x.pdf"},
      {"/out/x.pdf/", "/out", "x.pdf"},
      {"./x.pdf", ".", "x.pdf"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/out/..", "/out", std::nullopt},
  };
  for (const auto& [path, parent, name] : cases) {
    EXPECT_EQ(path_parent(path), parent) << path;
    EXPECT_EQ(path_file_name(path), name) << path;
  }
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text("/tmp/a\xff.pdf"), "/tmp/a\xEF\xBF\xBD.pdf");
  EXPECT_EQ(path_text("/tmp/\xC3\xA9.pdf"), "/tmp/\xC3\xA9.pdf");
}

TEST_F(ApprovedPaths, PoisonedStatesAnswerTheirSentences) {
  auto poison = [](auto& guarded) {
    EXPECT_THROW(guarded.with([](auto&) { throw std::runtime_error("half-changed"); }), std::runtime_error);
  };
  ASSERT_EQ(write_.files.with([&](PathSet& s) { s.insert(at("r.pdf")); }), true);
  register_verified_output(write_, at("r.pdf"));

  poison(write_.verified);
  EXPECT_EQ(outcome(refuse_verified_output_overwrite(write_, at("other.pdf"))), "approved-write-paths state poisoned");
  // Registration and lifting skip a poisoned step silently; the choice is still noted.
  register_verified_output(write_, at("other.pdf"));
  lift_verified_mark(write_, at("r.pdf.audit.json"));
  bool rechosen = false;
  ASSERT_TRUE(write_.rechosen.with([&](PathSet& s) { rechosen = s.contains(at("r.pdf.audit.json")); }));
  EXPECT_TRUE(rechosen);

  poison(read_.files);
  EXPECT_EQ(outcome(approve_read(read_, write_, at("r.pdf"))), "approved-read-paths state poisoned");
  poison(write_.folders);
  EXPECT_EQ(outcome(approve_write(write_, at("r.pdf"))), "ok");  // found before the folders are consulted
  EXPECT_EQ(outcome(approve_write(write_, at("x.pdf"))), "approved-write-paths state poisoned");
  poison(write_.files);
  EXPECT_EQ(outcome(approve_write(write_, at("r.pdf"))), "approved-write-paths state poisoned");

  ApprovedWritePaths fresh;
  poison(fresh.rechosen);
  EXPECT_EQ(outcome(refuse_verified_output_overwrite(fresh, at("r.pdf"))), "approved-write-paths state poisoned");
}

// Checks, registrations and re-choices from several threads at once take
// the two guard locks in one order, so they finish, and every answer is one
// of the two the state can give.
TEST_F(ApprovedPaths, GuardCallsFromManyThreadsFinishWithValidAnswers) {
  register_verified_output(write_, at("r.pdf"));
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        switch ((t + i) % 4) {
          case 0:
            register_verified_output(write_, at("r.pdf"));
            break;
          case 1:
            lift_verified_mark(write_, at("r.pdf.audit.json"));
            break;
          case 2: {
            Status s = refuse_verified_output_overwrite(write_, at("hard.pdf"));
            if (!s.ok() && s.error() != kVerified) ++unexpected;
            break;
          }
          default: {
            Status s = approve_read(read_, write_, at("r.pdf"));
            if (s.ok() || s.error() != kReadRefused) ++unexpected;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // r.pdf itself was never chosen again, so it ends protected.
  EXPECT_EQ(outcome(refuse_verified_output_overwrite(write_, at("r.pdf"))), kVerified);
}

TEST_F(ApprovedPaths, FileIdFollowsLinksAndNamesNothingMissing) {
  EXPECT_EQ(file_id_of(at("r.pdf")), file_id_of(at("hard.pdf")));
  EXPECT_EQ(file_id_of(at("r.pdf")), file_id_of(at("sym.pdf")));
  EXPECT_NE(file_id_of(at("r.pdf")), file_id_of(at("other.pdf")));
  EXPECT_EQ(file_id_of(at("missing.pdf")), std::nullopt);
  EXPECT_EQ(file_id_of(at("r.pdf") + std::string("\0x", 2)), std::nullopt);
}

}  // namespace
}  // namespace veskar
