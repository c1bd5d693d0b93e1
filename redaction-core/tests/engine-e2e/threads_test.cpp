// The engine's result does not depend on how many threads it may use: one
// thread and several give the same file, records, warnings, disclosures and
// removed texts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/pdf/single_revision.hpp"
#include "veskar/verify/hidden_content.hpp"

namespace veskar::testing {
namespace {

// ScopedEnv sets the variable |name|, or with no value unsets it, for the
// life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct ScopedThreads : ScopedEnv {
  explicit ScopedThreads(const char* value) : ScopedEnv("VESKAR_THREADS", value) {}
};

// many_pages_document: |pages| pages of text in both fonts; page 3 also
// places a form three times and an image, and carries a bookmark. The
// image's samples are noise, which makes the normalised file large enough
// for the engine's default to work on pages side by side.
std::string many_pages_document(int pages) {
  std::string ps = ps_prelude() +
                   "/F << /FormType 1 /BBox [0 0 200 30] /Matrix [1 0 0 1 0 0] /PaintProc { pop 12 T1 0 10 moveto "
                   "(Form Echo text) show } >> def\n"
                   "/s 65521 string def /x 1 def\n"
                   "0 1 65520 { s exch /x x 75 mul 74 add 65537 mod def x 256 mod put } for\n";
  for (int p = 1; p <= pages; ++p) {
    for (int line = 0; line < 12; ++line) {
      ps += std::string(line % 2 == 0 ? "12 TT" : "12 T1") + " 72 " + std::to_string(720 - 24 * line) +
            " moveto (Page " + std::to_string(p) + " line " + std::to_string(line) +
            " Walrus Quokka account 4711-0815) show\n";
    }
    if (p == 3) {
      ps +=
          "gsave 72 300 translate F execform grestore\n"
          "gsave 72 250 translate F execform grestore\n"
          "gsave 300 60 translate F execform grestore\n"
          "gsave 300 200 translate 100 100 scale 640 640 8 [640 0 0 -640 0 640] { s } false 3 colorimage grestore\n"
          "[ /Title (Page 3 Walrus) /Page 3 /OUT pdfmark\n";
    }
    ps += "showpage\n";
  }
  return ps;
}

// run_with redacts with VESKAR_THREADS at |threads| (none: unset) and says
// in |used| how many threads the pages were worked on with.
RedactionOutcome run_with(const char* threads, std::string_view pdf, const std::vector<RegionSpec>& regions,
                          size_t* used = nullptr) {
  ScopedThreads scoped(threads);
  EngineProfile profile;
  auto outcome = redact_document(bytes_of(pdf), regions, engine_qpdf(), "2026-01-02T03:04:05Z", EngineOptions{}, {},
                                 nullptr, &profile);
  if (used != nullptr) *used = profile.threads;
  EXPECT_TRUE(outcome.ok()) << (threads != nullptr ? threads : "default") << ": "
                            << (outcome.ok() ? "" : engine_error_text(outcome.error()));
  return outcome.ok() ? std::move(outcome).value() : RedactionOutcome{};
}

TEST(EngineThreads, OneAndManyThreadsGiveTheSameResult) {
  constexpr int kPages = 14;
  const std::string input = make_pdf(many_pages_document(kPages));
  ASSERT_FALSE(input.empty());
  std::vector<RegionSpec> regions;
  for (int p = 0; p < kPages; ++p) {
    if (p == 5) continue;  // one page without a region
    regions.push_back(box(p, 60, 560, 228, 120));
    if (p % 4 == 0) regions.push_back(box(p, 300, 690, 120, 40));
  }
  regions.push_back(box(2, 60, 240, 120, 80));  // the forms on page 3
  regions.push_back(box(2, 320, 220, 40, 40));  // part of the image on page 3

  const RedactionOutcome one = run_with("1", input, regions);
  ASSERT_FALSE(one.output.empty());
  // Three threads take the pages in two batches; eight in one; the default
  // as many as the processors and the document's memory share allow.
  for (const char* asked : {"3", "8", static_cast<const char*>(nullptr)}) {
    size_t used = 0;
    const RedactionOutcome many = run_with(asked, input, regions, &used);
    const char* threads = asked != nullptr ? asked : "default";
    // The image makes the file large enough for the default to take more
    // than one thread where the machine gives it more than one.
    if (asked == nullptr && worker_threads() > 1) {
      EXPECT_GT(used, 1u);
    }
    EXPECT_TRUE(one.output == many.output) << threads << " threads: the files differ";
    EXPECT_EQ(one.warnings, many.warnings) << threads;
    EXPECT_EQ(one.disclosures, many.disclosures) << threads;
    EXPECT_EQ(one.all_passed, many.all_passed) << threads;
    ASSERT_EQ(one.entries.size(), many.entries.size()) << threads;
    for (size_t i = 0; i < one.entries.size(); ++i) {
      EXPECT_EQ(one.entries[i].failure, many.entries[i].failure) << threads << " region " << i;
      EXPECT_EQ(one.entries[i].x, many.entries[i].x) << threads << " region " << i;
    }
    ASSERT_EQ(one.removed_texts.size(), many.removed_texts.size()) << threads;
    for (size_t i = 0; i < one.removed_texts.size(); ++i) {
      const RemovedTextView a = one.removed_texts[i];
      const RemovedTextView b = many.removed_texts[i];
      EXPECT_TRUE(a.code == b.code && a.text == b.text && a.region == b.region && a.placed == b.placed &&
                  a.joins_previous == b.joins_previous && a.same_line_as_previous == b.same_line_as_previous)
          << threads << " removed text " << i;
    }
  }
  // The run did redact: glyphs were removed, and of the form two of whose
  // three placements met a region only the third still shows its text.
  EXPECT_FALSE(one.removed_texts.empty());
  auto page3 = pdftotext_text(pdf_bytes(text_of(one.output)), {"-f", "3", "-l", "3"});
  ASSERT_TRUE(page3.ok()) << page3.error();
  const size_t echo = page3->find("Form Echo text");
  EXPECT_NE(echo, std::string::npos);
  EXPECT_EQ(page3->find("Form Echo text", echo + 1), std::string::npos);
}

// verify_dirs: how many of the output check's work directories exist now.
size_t verify_dirs() {
  size_t count = 0;
  auto base = per_user_temp_dir();
  if (!base.ok()) return count;
  if (DIR* d = opendir(base->c_str())) {
    while (const dirent* e = readdir(d)) count += std::string_view(e->d_name).starts_with("veskar-verify-");
    closedir(d);
  }
  return count;
}

// When the calling thread's path fails, the qpdf run beside it is not waited
// out: it is killed and reaped (or never starts), and the call leaves no
// process and no work directory behind. The stub qpdf's normalisation never
// ends by itself; its description fails once the normalisation is going.
TEST(EngineThreads, AFailureEndsTheQpdfRunBesideIt) {
  // The stub's description waits for its normalisation to start.
  if (qpdf_runs_at_once() < 2) GTEST_SKIP() << "one qpdf run at a time here";
  // The output check's work directories are counted by name, which carries
  // no process: another program's checks beside this one would change the
  // count, so this test's go to a runtime folder of its own.
  char runtime[] = "/tmp/veskar-beside-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  const ScopedEnv private_runtime("XDG_RUNTIME_DIR", runtime);
  struct RemoveAfter {
    std::string path;
    ~RemoveAfter() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } const remove_runtime{runtime};
  auto stubs = make_work_dir("veskar-beside-test-");
  ASSERT_TRUE(stubs.ok());
  const std::string pidfile = stubs->file("normalising.pid");
  const std::string stub = stubs->file("qpdf-beside");
  const std::string script =
      "#!/bin/sh\n"
      "case \"$1\" in\n"
      "  --json=2) while [ ! -s '" +
      pidfile +
      "' ]; do sleep 0.01; done; exit 2 ;;\n"
      "  --qdf) echo $$ > '" +
      pidfile +
      "'; exec sleep 300 ;;\n"
      "esac\n"
      "exit 2\n";
  ASSERT_TRUE(write_new_private_file(stub, bytes_of(script)).ok());
  ASSERT_EQ(chmod(stub.c_str(), 0700), 0);
  const QpdfConfig qpdf{stub, false};
  const std::string input = make_pdf(many_pages_document(2));
  ASSERT_FALSE(input.empty());
  auto output = make_work_dir("veskar-beside-output-");
  ASSERT_TRUE(output.ok());
  const std::string unloadable = output->file("output.pdf");
  ASSERT_TRUE(write_new_private_file(unloadable, bytes_of("not a PDF at all")).ok());

  struct Case {
    const char* name;
    std::function<std::optional<EngineError>()> call;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"the input's description fails",
       [&]() -> std::optional<EngineError> {
         const std::vector<RegionSpec> regions = {box(0, 60, 560, 228, 120)};
         auto r = redact_document(bytes_of(input), regions, qpdf, "2026-01-02T03:04:05Z", EngineOptions{}, {}, nullptr);
         if (r.ok()) return std::nullopt;
         return r.error();
       },
       "qpdf could not process the document (exit 2)"},
      {"the output does not reload",
       [&]() -> std::optional<EngineError> {
         auto r = check_redacted_output(unloadable, {box(0, 0, 0, 10, 10)}, RemovedTexts{}, qpdf, {});
         if (r.ok()) return std::nullopt;
         return r.error();
       },
       "reload output: "},
  };
  ScopedThreads scoped("2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(pidfile.c_str());
    const std::vector<std::string> redact_dirs = work_dirs();
    const size_t check_dirs = verify_dirs();
    const std::optional<EngineError> error = c.call();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->message.starts_with(c.error_start)) << error->message;
    // A normalisation that started was reaped before the call returned.
    std::string pid;
    std::getline(std::ifstream(pidfile), pid);
    if (!pid.empty()) {
      EXPECT_TRUE(kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) << "pid " << pid;
    }
    EXPECT_EQ(work_dirs(), redact_dirs);
    EXPECT_EQ(verify_dirs(), check_dirs);
  }
}

// semantic_pages_pdf: one page a content stream, each as given.
std::string semantic_pages_pdf(const std::vector<std::string>& contents) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  for (size_t i = 0; i < contents.size(); ++i) {
    const int page = static_cast<int>(10 + 2 * i);
    pdf.object(
        page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(page + 1) + " 0 R >>");
    pdf.stream(page + 1, "", contents[i]);
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The output check reads pages side by side for content that still carries
// /ActualText, /Alt or /E; what it reports is the first such page in page
// order, whatever the number of threads and however many pages follow, and
// whether or not the region check read the page first.
TEST(EngineThreads, TheOutputCheckNamesTheFirstPageWithSemanticText) {
  const std::string clean = "BT ET";
  const std::string actual = "/Span << /ActualText (hidden words) >> BDC EMC";
  const std::string broken = "/Span << /Alt (x) BDC";
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::optional<std::string> detail_start;  // none: no finding
  };
  std::vector<std::string> late(40, clean);
  late[37] = actual;
  late[39] = broken;
  const std::vector<Case> cases = {
      {"payloads on pages 3 and 5",
       {clean, clean, actual, broken, actual, clean},
       "page 3 still carries an inline BDC/DP /ActualText, /Alt, or /E payload"},
      {"an unreadable page before payloads",
       {clean, clean, clean, broken, actual, actual},
       "page 4 content could not be"},
      {"a payload late in a long document", late,
       "page 38 still carries an inline BDC/DP /ActualText, /Alt, or /E payload"},
      {"none", {clean, clean, clean}, std::nullopt},
  };
  const auto semantic = static_cast<EngineWarningKind>(static_cast<uint8_t>(HiddenContentKind::SemanticText));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = make_work_dir("veskar-semantic-test-");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir->file("output.pdf");
    ASSERT_TRUE(write_new_private_file(path, bytes_of(semantic_pages_pdf(c.pages))).ok());
    std::vector<RegionSpec> every_page;
    for (size_t p = 0; p < c.pages.size(); ++p) every_page.push_back(box(p, 0, 0, 100, 100));
    for (const std::vector<RegionSpec>& regions : {std::vector<RegionSpec>{}, every_page}) {
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads, " + std::to_string(regions.size()) + " regions");
        ScopedThreads scoped(threads);
        auto check = check_redacted_output(path, regions, RemovedTexts{}, engine_qpdf(), {});
        ASSERT_TRUE(check.ok()) << engine_error_text(check.error());
        std::optional<std::string> detail;
        for (const HiddenFinding& f : check->findings) {
          if (f.kind == semantic) detail = f.detail;
        }
        ASSERT_EQ(detail.has_value(), c.detail_start.has_value()) << detail.value_or("");
        if (detail) {
          EXPECT_TRUE(detail->starts_with(*c.detail_start)) << *detail;
        }
      }
    }
  }
}

// The output check judges the revisions of the bytes it read, also when it
// lets them go before its other checks: with one thread or several, a file
// that still holds an earlier revision is named for it, one that does not
// is not.
TEST(EngineThreads, TheOutputCheckProvesTheRevisionsOfTheBytesItRead) {
  auto page = [] {
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
        .object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R >>")
        .stream(11, "", "BT ET")
        .xref_table()
        .trailer()
        .startxref();
    return pdf;
  };
  const std::string single = page().str();
  const std::string updated = page().stream(11, "", "BT ET BT ET").xref_table().trailer().startxref().str();
  const auto earlier = prove_single_revision(updated);
  ASSERT_FALSE(earlier.ok());
  ASSERT_TRUE(earlier.error().earlier_revision) << earlier.error().message;
  const auto revisions = static_cast<EngineWarningKind>(static_cast<uint8_t>(HiddenContentKind::IncrementalRevisions));
  struct Case {
    const char* name;
    const std::string& pdf;
    std::optional<std::string> detail;
  } cases[] = {{"one revision", single, std::nullopt}, {"an incremental update", updated, earlier.error().message}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = make_work_dir("veskar-revisions-test-");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir->file("output.pdf");
    ASSERT_TRUE(write_new_private_file(path, bytes_of(c.pdf)).ok());
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      ScopedThreads scoped(threads);
      auto check = check_redacted_output(path, {box(0, 0, 0, 100, 100)}, RemovedTexts{}, engine_qpdf(), {});
      ASSERT_TRUE(check.ok()) << engine_error_text(check.error());
      size_t seen = 0;
      for (const HiddenFinding& f : check->findings) {
        if (f.kind != revisions) continue;
        ++seen;
        EXPECT_EQ(f.detail, c.detail);
      }
      EXPECT_EQ(seen, 1u);
    }
  }
}

}  // namespace
}  // namespace veskar::testing
