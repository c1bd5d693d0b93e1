// Removed-text survivor search over files normalised by qpdf itself, as the
// output check does: which regions' removed bytes survive and on which pages
// a surviving copy would show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/verify/survivor_location.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

constexpr const char* kSurvivor = "removed text recoverable in output";

// three_pages writes pages 3, 4 and 5 with contents |c0|, |c1|, |c2|; pages
// 3 and 5 can draw form 10 (|form|) as /Fm; |catalog_extra| and |extra| add
// to the catalog and the objects.
std::string three_pages(const std::string& c0, const std::string& c1, const std::string& c2,
                        const std::string& form = "0 0 1 1 re f", const std::string& catalog_extra = "",
                        const std::vector<std::pair<int, std::string>>& extra = {}) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources << /Font << /F1 9 0 R >> >> >>");
  const std::string with_form = "/Resources << /XObject << /Fm 10 0 R >> /Font << /F1 9 0 R >> >>";
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + with_form + " >>");
  pdf.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R >>");
  pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R " + with_form + " >>");
  pdf.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.stream(6, "", c0, testing::Compress::Flate);
  pdf.stream(7, "", c1, testing::Compress::Flate);
  pdf.stream(8, "", c2, testing::Compress::Flate);
  pdf.stream(10, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", form, testing::Compress::Flate);
  for (const auto& [num, body] : extra) pdf.object(num, body);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// normalised is the copy the output check searches: qpdf's QDF form with
// object streams disabled and every stream decoded.
std::string normalised(const std::string& pdf) {
  auto out = testing::qpdf_convert(testing::pdf_bytes(pdf),
                                   {"--qdf", "--object-streams=disable", "--decode-level=all", "--no-warn"}, true);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? *out : std::string();
}

RemovedText removed(std::string code, size_t region) {
  return RemovedText{std::move(code), std::nullopt, InContent{0, 0, Rect{}}, region};
}

RemovedTexts listed(const std::vector<RemovedText>& texts) { return RemovedTexts(texts); }

SurvivorLocation locate(const std::string& bytes, const std::vector<RemovedText>& records, size_t regions) {
  const RemovedTexts texts = listed(records);
  auto slots = find_region_survivors(bytes, regions, texts);
  std::vector<bool> flags;
  for (const auto& s : slots) flags.push_back(s.has_value());
  auto located = locate_survivors(bytes, removed_bytes_by_region(texts, regions), flags);
  EXPECT_EQ(located.size(), regions);
  return located.empty() ? SurvivorLocation{} : located[0];
}

const std::string kShown = "BT /F1 12 Tf 72 700 Td (SECRET) Tj ET";
const std::string kPlain = "BT /F1 12 Tf 72 700 Td (public) Tj ET";

TEST(SurvivorSearch, WhichRegionsHaveASurvivor) {
  const std::string bytes = normalised(three_pages(kShown, "BT /F1 12 Tf (SEC) Tj (RET) Tj ET", kPlain));
  struct Case {
    std::string name;
    std::vector<RemovedText> texts;
    std::vector<std::optional<std::string>> slots;
  };
  const std::vector<Case> cases = {
      {"whole code run", {removed("SECRET", 0)}, {kSurvivor, std::nullopt}},
      {"joined across records", {removed("SEC", 1), removed("RET", 1)}, {std::nullopt, kSurvivor}},
      {"two bytes are never searched", {removed("SE", 0), removed("RE", 1)}, {std::nullopt, std::nullopt}},
      {"exact bytes only", {removed("secret", 0), removed("SECRET ", 1)}, {std::nullopt, std::nullopt}},
      {"out-of-range region", {removed("SECRET", 7)}, {std::nullopt, std::nullopt}},
      {"opaque records add nothing", {RemovedText{}, removed("public", 1)}, {std::nullopt, kSurvivor}},
      {"regions out of list order",
       {removed("SEC", 1), removed("SECRET", 0), removed("RET", 1)},
       {kSurvivor, kSurvivor}},
      {"regions ascending, one after another",
       {removed("SECRET", 0), removed("SE", 1), removed("CRET", 1)},
       {kSurvivor, kSurvivor}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_region_survivors(bytes, 2, listed(c.texts)), c.slots);
  }
  // A split copy (SEC) Tj (RET) Tj is not the joined bytes of one region.
  const std::string split = normalised(three_pages("BT /F1 12 Tf (SEC) Tj (RET) Tj ET", kPlain, kPlain));
  EXPECT_EQ(find_region_survivors(split, 1, listed({removed("SECRET", 0)})),
            (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(find_region_survivors("", 1, listed({removed("SECRET", 0)})),
            (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(SurvivorSearch, EightByteRunsOfTheTextRuleOutOnlyWhatCannotOccur) {
  // Needles of eight bytes and more are first held against the runs of
  // eight bytes the text holds: a needle at either end of the text, of
  // exactly eight bytes or the whole text, is still found, and one whose
  // every run occurs, though never together, is still searched and not found.
  const std::string text = "ABCDEFGHIJ----BCDEFGHIJK";
  struct Case {
    std::string name;
    std::string needle;
    bool found;
  };
  const std::vector<Case> cases = {
      {"first eight bytes", "ABCDEFGH", true},  {"last eight bytes", "DEFGHIJK", true},
      {"last nine bytes", "CDEFGHIJK", true},   {"the whole text", text, true},
      {"seven bytes", "HIJ----", true},         {"every run occurs, apart", "ABCDEFGHIJK", false},
      {"one run missing", "ABCDEFGHIX", false}, {"the text and one more byte", text + "L", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::optional<std::string>> want = {c.found ? std::optional<std::string>(kSurvivor)
                                                                  : std::nullopt};
    EXPECT_EQ(find_region_survivors(text, 1, listed({removed(c.needle, 0)})), want);
  }
  EXPECT_EQ(find_region_survivors("ABCDEFG", 1, listed({removed("ABCDEFGH", 0)})),
            (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(SurvivorSearch, LongRunsAreFoundExactlyWithAnyThreadCount) {
  // Runs over 256 bytes take another search than short ones; a periodic run
  // is the hard case for it: a copy one period longer or with its last byte
  // changed is not the run.
  std::string run;
  for (int i = 0; i < 40; ++i) run += "ABCDEFGH";
  run += "XYZ";
  std::string changed_last = run;
  changed_last.back() = 'Q';
  const std::string one_period_more = "ABCDEFGH" + run;
  std::vector<RemovedText> glyph_by_glyph;
  for (char c : run) glyph_by_glyph.push_back(removed(std::string(1, c), 2));
  const std::vector<RemovedText> texts = {removed(run, 0), removed(changed_last, 1), removed(one_period_more, 3)};
  // Region 3 before region 2, and the regions in order: both are read
  // whole, more regions than threads.
  std::vector<RemovedText> all = texts;
  all.insert(all.end(), glyph_by_glyph.begin(), glyph_by_glyph.end());
  std::vector<RemovedText> ascending(texts.begin(), texts.begin() + 2);
  ascending.insert(ascending.end(), glyph_by_glyph.begin(), glyph_by_glyph.end());
  ascending.push_back(texts[2]);
  const std::vector<std::optional<std::string>> want = {kSurvivor, std::nullopt, kSurvivor, std::nullopt};

  const std::string bytes = normalised(three_pages("BT /F1 12 Tf 72 700 Td (" + run + ") Tj ET", kPlain, kPlain));
  const char* old = std::getenv("VESKAR_THREADS");
  const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    setenv("VESKAR_THREADS", threads, 1);
    EXPECT_EQ(find_region_survivors(bytes, 4, listed(all)), want);
    EXPECT_EQ(find_region_survivors(bytes, 4, listed(ascending)), want);
  }
  if (saved)
    setenv("VESKAR_THREADS", saved->c_str(), 1);
  else
    unsetenv("VESKAR_THREADS");
}

TEST(SurvivorLocation, PagesOffPageAndUnknown) {
  // A copy in a form drawn by the first and third pages.
  SurvivorLocation form =
      locate(normalised(three_pages("/Fm Do", kPlain, "q /Fm Do Q", kShown)), {removed("SECRET", 0)}, 1);
  EXPECT_EQ(form, (SurvivorLocation{{0, 2}, false, false}));

  // A copy in the second page's own content.
  SurvivorLocation own = locate(normalised(three_pages(kPlain, kShown, kPlain)), {removed("SECRET", 0)}, 1);
  EXPECT_EQ(own, (SurvivorLocation{{1}, false, false}));

  // A copy only in an outline title: no page reaches it.
  const std::string outline = three_pages(kPlain, kPlain, kPlain, "0 0 1 1 re f", "/Outlines 20 0 R",
                                          {{20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>"},
                                           {21, "<< /Title (SECRET) /Parent 20 0 R /Dest [3 0 R /Fit] >>"}});
  EXPECT_EQ(locate(normalised(outline), {removed("SECRET", 0)}, 1), (SurvivorLocation{{}, true, false}));

  // 257 copies: the first 256 are attributed, the rest makes it unknown.
  std::string many = "BT /F1 12 Tf";
  for (int i = 0; i < 257; ++i) many += " (SECRET) Tj";
  many += " ET";
  EXPECT_EQ(locate(normalised(three_pages(kPlain, kPlain, many)), {removed("SECRET", 0)}, 1),
            (SurvivorLocation{{2}, false, true}));

  // Bytes the object model cannot load attribute nothing.
  EXPECT_EQ(locate("not a pdf SECRET", {removed("SECRET", 0)}, 1), (SurvivorLocation{{}, false, true}));

  // No survivor: every region gets the empty location.
  EXPECT_EQ(locate_survivors("x", {}, {false, false}), (std::vector<SurvivorLocation>(2)));
}

TEST(SurvivorLocation, RemovedBytesAreHeldInWipingBuffers) {
  static_assert(std::is_same_v<RemovedBytes::mapped_type, SensitiveText>);
  RemovedBytes joined = removed_bytes_by_region(listed({removed("AB", 0), removed("CD", 0), removed("EF", 3)}), 2);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined.at(0).view(), "ABCD");
}

}  // namespace
}  // namespace veskar
