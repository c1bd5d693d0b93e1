// The six file commands against real files in a private folder, approved
// through the real approval states; saves judged by pdfdetach and the bytes
// on disk; folders and sidecars handed to the recording file manager on the
// private session bus and to the recording handler.
#include "veskar/shell/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/sealed_documents.hpp"
#include "checkers.hpp"
#include "desktop_recorders.hpp"
#include "veskar/base/private_fs.hpp"

namespace veskar {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
std::span<const uint8_t> span_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

using testing::sealed_documents;
using testing::SealedDocuments;

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.read_paths = &read_;
    files_.write_paths = &write_;
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  void approve_read_file(const std::string& p) {
    read_.files.with([&](PathSet& s) { s.insert(p); });
  }
  void approve_save(const std::string& p) {
    write_.files.with([&](PathSet& s) { s.insert(p); });
  }
  void choose_source_folder(const std::string& p) {
    read_.folders.with([&](PathSet& s) { s.insert(p); });
  }
  void choose_output_folder(const std::string& p) {
    write_.folders.with([&](PathSet& s) { s.insert(p); });
  }

  WorkDir dir_ = std::move(make_work_dir("veskar-files-").value());
  ApprovedReadPaths read_;
  ApprovedWritePaths write_;
  FileCommands files_;
};

TEST_F(FileCommandsTest, ReadAnswersOnlyTheRegularFileThatWasExamined) {
  const std::string pdf = path("a.pdf");
  put_file(pdf, "%PDF-1.7 bytes");
  EXPECT_EQ(read_file_bytes(files_, pdf).error(), approve_read(read_, write_, pdf).error()) << "not approved yet";
  approve_read_file(pdf);
  EXPECT_EQ(read_file_bytes(files_, pdf).value(), "%PDF-1.7 bytes");

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"link to a PDF", [&](const std::string& p) { ASSERT_EQ(symlink(pdf.c_str(), p.c_str()), 0); }, kNotRegularRead},
      // A FIFO would hold the main thread until someone writes into it.
      {"FIFO named x.pdf", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, kNotRegularRead},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, kNotRegularRead},
      {"deleted since", [](const std::string&) {}, "stat failed: No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string p = path(std::string(c.name) + ".pdf");
    c.make(p);
    approve_read_file(p);
    EXPECT_EQ(read_file_bytes(files_, p).error(), c.expected) << c.name;
  }
}

TEST_F(FileCommandsTest, AFileSwappedInAfterTheExaminationIsRefused) {
  const std::string pdf = path("swap.pdf");
  const std::string other = path("other.pdf");
  put_file(other, "someone else's");
  approve_read_file(pdf);
  struct Swap {
    const char* name;
    std::function<void()> swap;
  };
  const std::vector<Swap> swaps = {
      {"a link renamed over it",
       [&] {
         ASSERT_EQ(symlink(other.c_str(), path("link").c_str()), 0);
         ASSERT_EQ(rename(path("link").c_str(), pdf.c_str()), 0);
       }},
      {"another regular file renamed over it",
       [&] {
         put_file(path("new"), "replacement");
         ASSERT_EQ(rename(path("new").c_str(), pdf.c_str()), 0);
       }},
  };
  for (const Swap& s : swaps) {
    unlink(pdf.c_str());
    put_file(pdf, "examined");
    files_.after_stat = [&](const std::string&) { s.swap(); };
    EXPECT_EQ(read_file_bytes(files_, pdf).error(), kNotRegularRead) << s.name;
  }
}

TEST_F(FileCommandsTest, PathExistsAnswersOnlyForApprovedPaths) {
  const std::string chosen = path("chosen.pdf");
  approve_save(chosen);
  EXPECT_FALSE(path_exists(files_, chosen).value());
  put_file(chosen, "x");
  EXPECT_TRUE(path_exists(files_, chosen).value());
  const std::string never = path("never.pdf");
  put_file(never, "x");
  EXPECT_EQ(path_exists(files_, never).error(), approve_read(read_, write_, never).error());
}

TEST_F(FileCommandsTest, PlainSavesPassIntactEvidenceAndStripBrokenEvidence) {
  const SealedDocuments& docs = sealed_documents();
  const std::string out = path("saved.pdf");
  EXPECT_EQ(write_file_bytes(files_, out, span_of(docs.intact)).error(), approve_write(write_, out).error());
  approve_save(out);

  // A sealed output that still verifies is written byte for byte, its seal
  // with it.
  EXPECT_FALSE(write_file_bytes(files_, out, span_of(docs.intact)).value());
  EXPECT_EQ(read_all(out), docs.intact);
  EXPECT_EQ(testing::pdfdetach_list(testing::pdf_file(out)).value(), (std::vector<std::string>{"veskar-seal.env"}));

  // Evidence that no longer matches is stripped before the save: the report,
  // the seal attachment and the tail are gone, the edit stays.
  ASSERT_EQ(testing::pdfdetach_list(testing::pdf_bytes(docs.broken)).value(),
            (std::vector<std::string>{"veskar-audit.json", "veskar-seal.env"}));
  EXPECT_TRUE(write_file_bytes(files_, out, span_of(docs.broken)).value());
  EXPECT_EQ(testing::pdfdetach_list(testing::pdf_file(out)).value(), std::vector<std::string>{});
  EXPECT_EQ(read_all(out).find("%%VESKAR-SEAL"), std::string::npos);
  EXPECT_NE(testing::pdftotext_text(testing::pdf_file(out)).value().find("Xealed text"), std::string::npos);
  const std::string stripped = read_all(out);

  // Broken evidence that cannot be stripped is never saved; the file already
  // there stays as it was.
  std::string unreadable = docs.broken;
  unreadable[unreadable.rfind("startxref\n") + 10] ^= 1;
  auto refused = write_file_bytes(files_, out, span_of(unreadable));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind(kBrokenEvidenceRefusal, 0), 0u) << refused.error();
  EXPECT_EQ(read_all(out), stripped);

  const std::string& plain = docs.plain;
  EXPECT_FALSE(write_file_bytes(files_, out, span_of(plain)).value());
  EXPECT_EQ(read_all(out), plain);

  // A verified output of this run is not overwritten by a plain save.
  register_verified_output(write_, out);
  EXPECT_EQ(write_file_bytes(files_, out, span_of(docs.intact)).error(),
            refuse_verified_output_overwrite(write_, out).error());
  EXPECT_EQ(read_all(out), plain);
}

TEST_F(FileCommandsTest, ListingKeepsTheFolderOwnPdfsAndApprovesThem) {
  const std::string folder = dir_.path();
  for (const char* name : {"b.PDF", "a.pdf", "c.pdfx", "notes.txt", ".pdf"}) put_file(path(name), name);
  ASSERT_EQ(mkdir(path("x.pdf").c_str(), 0700), 0);
  ASSERT_EQ(symlink(path("a.pdf").c_str(), path("d.pdf").c_str()), 0);
  EXPECT_EQ(list_pdfs_under(files_, folder).error(),
            "folder refused: this folder was not approved via an OS folder dialog in this session");
  choose_source_folder(folder);
  const std::vector<std::string> listed = list_pdfs_under(files_, folder).value();
  EXPECT_EQ(listed, (std::vector<std::string>{path("a.pdf"), path("b.PDF")}));
  for (const std::string& p : listed) EXPECT_EQ(read_file_bytes(files_, p).value(), read_all(p));

  EXPECT_EQ(list_pdfs_under(files_, path("x.pdf")).error(),
            "folder refused: this folder was not approved via an OS folder dialog in this session");
  EXPECT_EQ(list_pdfs_under(files_, folder + "/x.pdf/..").error(),
            "folder refused: path may not contain a \"..\" component");
}

TEST_F(FileCommandsTest, AChosenOutputFolderIsShownByTheFileManager) {
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  const std::string folder = path("out put");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(open_output_folder(files_, folder).error(), "open refused: that folder was not chosen in a folder dialog");
  choose_output_folder(folder);
  {
    testing::RecordingFileManager manager;
    ASSERT_TRUE(manager.owned());
    ASSERT_TRUE(open_output_folder(files_, folder).ok());
    auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowFolders");
    EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + folder.substr(0, folder.size() - 7) + "out%20put"});
  }
  // Without a file manager on the bus, the folder handler opens it (GIO
  // hands a local file's URI to a handler as its path).
  testing::expect_launch();
  ASSERT_TRUE(open_output_folder(files_, folder).ok());
  EXPECT_EQ(testing::next_launch(), folder);

  ASSERT_EQ(rmdir(folder.c_str()), 0);
  put_file(folder, "now a file");
  EXPECT_EQ(open_output_folder(files_, folder).error(), "open refused: that path is no longer a folder");
  EXPECT_EQ(open_output_folder(files_, folder + "/..").error(),
            "open refused: path may not contain a \"..\" component");
}

TEST_F(FileCommandsTest, OnlyAnOutputsSidecarIsOpened) {
  ASSERT_FALSE(testing::handler_dir().empty());
  const std::string output = path("r.pdf");
  approve_save(output);
  for (const char* name : {"r.pdf", "r.pdf.audit.json", "a.sh"}) put_file(path(name), "{}");
  testing::expect_launch();
  ASSERT_TRUE(open_output_sidecar(files_, path("r.pdf.audit.json")).ok());
  EXPECT_EQ(testing::next_launch(), path("r.pdf.audit.json"));
  EXPECT_EQ(open_output_sidecar(files_, output).error(), kOnlySidecars);
  // A script written into a chosen output folder may be written there, but
  // is never launched from here.
  choose_output_folder(dir_.path());
  EXPECT_EQ(open_output_sidecar(files_, path("a.sh")).error(), kOnlySidecars);
  EXPECT_EQ(open_output_sidecar(files_, path("missing.pdf.audit.html")).error(), kOnlySidecars);
}

// A PDF whose name is not UTF-8 would be listed as text naming another
// file; leaving it out would keep it from the run unseen. The listing is
// refused and nothing is approved.
TEST_F(FileCommandsTest, AListingWithANameThatIsNotTextIsRefused) {
  const std::string src = path("src");
  ASSERT_EQ(::mkdir(src.c_str(), 0700), 0);
  put_file(src + "/good.pdf", "%PDF-1.7");
  put_file(src + "/bad\xff.pdf", "%PDF-1.7");
  choose_source_folder(src);
  auto listed = list_pdfs_under(files_, src);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(),
            "list folder failed: bad\xEF\xBF\xBD.pdf cannot be listed: its name is not UTF-8 text, so it "
            "cannot be passed on exactly; rename it first");
  EXPECT_FALSE(approve_read(read_, write_, src + "/good.pdf").ok());
}

// The folder-run planner's proof that the output folder can be written: a
// probe file made and removed, in a folder that was chosen; a read-only
// folder (a read-only mount, as root cannot be kept out by permissions) is
// refused with the system's reason, and nothing is left behind.
TEST_F(FileCommandsTest, AProbeProvesTheOutputFolderCanBeWrittenAndLeavesNothing) {
  const std::string out = path("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  EXPECT_EQ(probe_output_folder(files_, out).error(), "probe refused: that folder was not chosen in a folder dialog");
  choose_output_folder(out);
  EXPECT_TRUE(probe_output_folder(files_, out).ok());
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "the probe stayed behind";

  const std::string ro = path("read-only");
  ASSERT_EQ(::mkdir(ro.c_str(), 0700), 0);
  choose_output_folder(ro);
  const bool mounted = ::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  if (!mounted) {
    if (::geteuid() == 0) GTEST_SKIP() << "no read-only mount can be made here, and permissions do not stop root";
    ASSERT_EQ(::chmod(ro.c_str(), 0500), 0);
  }
  Status probed = probe_output_folder(files_, ro);
  if (mounted)
    ::umount2(ro.c_str(), MNT_DETACH);
  else
    ::chmod(ro.c_str(), 0700);
  ASSERT_FALSE(probed.ok());
  EXPECT_TRUE(probed.error().starts_with("the output folder cannot be written: ")) << probed.error();
  EXPECT_TRUE(std::filesystem::is_empty(ro));
}

}  // namespace
}  // namespace veskar
