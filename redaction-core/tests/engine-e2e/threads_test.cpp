// The engine's result does not depend on how many threads it may use: one
// thread and several give the same file, records, warnings, disclosures and
// removed texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_fixtures.hpp"

namespace veskar::testing {
namespace {

// ScopedThreads sets VESKAR_THREADS for the life of the object.
class ScopedThreads {
 public:
  explicit ScopedThreads(const char* value) {
    if (const char* old = getenv("VESKAR_THREADS")) old_ = old;
    setenv("VESKAR_THREADS", value, 1);
  }
  ~ScopedThreads() {
    if (old_) {
      setenv("VESKAR_THREADS", old_->c_str(), 1);
    } else {
      unsetenv("VESKAR_THREADS");
    }
  }

 private:
  std::optional<std::string> old_;
};

// many_pages_document: |pages| pages of text in both fonts; page 3 also
// places a form three times and an image, and carries a bookmark.
std::string many_pages_document(int pages) {
  std::string ps = ps_prelude() +
                   "/F << /FormType 1 /BBox [0 0 200 30] /Matrix [1 0 0 1 0 0] /PaintProc { pop 12 T1 0 10 moveto "
                   "(Form Echo text) show } >> def\n"
                   "/s 12288 string def 0 1 12287 { s exch dup 7 mul 256 mod put } for\n";
  for (int p = 1; p <= pages; ++p) {
    for (int line = 0; line < 12; ++line) {
      ps += std::string(line % 2 == 0 ? "12 TT" : "12 T1") + " 72 " + std::to_string(720 - 24 * line) +
            " moveto (Page " + std::to_string(p) + " line " + std::to_string(line) +
            " Walrus Quokka account 4711-0815) show\n";
    }
    if (p == 3) {
      ps += "gsave 72 300 translate F execform grestore\n"
            "gsave 72 250 translate F execform grestore\n"
            "gsave 300 60 translate F execform grestore\n"
            "gsave 300 200 translate 100 100 scale 64 64 8 [64 0 0 -64 0 64] { s } false 3 colorimage grestore\n"
            "[ /Title (Page 3 Walrus) /Page 3 /OUT pdfmark\n";
    }
    ps += "showpage\n";
  }
  return ps;
}

RedactionOutcome run_with(const char* threads, std::string_view pdf, const std::vector<RegionSpec>& regions) {
  ScopedThreads scoped(threads);
  auto outcome = redact(pdf, regions);
  EXPECT_TRUE(outcome.ok()) << threads << ": " << (outcome.ok() ? "" : engine_error_text(outcome.error()));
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
  regions.push_back(box(2, 60, 240, 120, 80));   // the forms on page 3
  regions.push_back(box(2, 320, 220, 40, 40));   // part of the image on page 3

  const RedactionOutcome one = run_with("1", input, regions);
  ASSERT_FALSE(one.output.empty());
  // Three threads take the pages in two batches; eight in one.
  for (const char* threads : {"3", "8"}) {
    const RedactionOutcome many = run_with(threads, input, regions);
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
  // The run did redact: glyphs were removed, and the form two of whose
  // three placements met a region was removed whole (a disclosure says so).
  EXPECT_FALSE(one.removed_texts.empty());
  EXPECT_FALSE(one.disclosures.empty()) << warnings_of(one);
}

}  // namespace
}  // namespace veskar::testing
