// The copies the drawing judge draws each glyph's page without it: every
// code asked for is drawn nowhere and everything else, the pen's path
// included, is drawn as stored. poppler draws the copy and the page written
// by hand with those codes in render mode 3; the two must be the same pixel
// for pixel, and differ from the page as stored.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hidden_fixtures.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/evidence/drawn_text.hpp"

namespace veskar::testing {
namespace {

constexpr const char* kCopyFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// copy_page returns a document of one page 200 x 80 drawing |contents|
// (objects 4 on), with |resources| (Helvetica as /F1 unless they name
// fonts) and |objects| besides.
std::string copy_page(const std::vector<std::string>& contents, const std::string& resources = {},
                      const std::vector<FixtureObject>& objects = {}, const std::string& catalog = {}) {
  std::vector<FixtureObject> objs = {{1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}};
  std::string refs;
  for (size_t k = 0; k < contents.size(); ++k) {
    // The first stream is object 4 and later ones start at 10, past the numbers 5 to 8 that the
    // font and the cases' own objects take.
    const int num = k == 0 ? 4 : static_cast<int>(9 + k);
    refs += std::to_string(num) + " 0 R ";
    objs.push_back({num, "", contents[k]});
  }
  // Any mention of /Font in |resources| keeps the default out, since the key would otherwise stand
  // twice in one dictionary; such a case must bring its own fonts.
  const std::string fonts = resources.find("/Font") == std::string::npos ? "/Font << /F1 5 0 R >> " : "";
  objs.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 80] /Resources << " + fonts + resources +
                         " >> /Contents [" + refs + "] >>"});
  objs.push_back({5, kCopyFont});
  objs.insert(objs.end(), objects.begin(), objects.end());
  return make_pdf(objs);
}

// drawn returns poppler's drawing of |pdf|'s first page.
std::string drawn(const std::string& pdf) {
  auto dir = make_work_dir("veskar-copy-");
  EXPECT_TRUE(dir.ok());
  if (!dir.ok()) return {};
  const std::string file = dir->file("in.pdf");
  EXPECT_TRUE(write_new_private_file(file, std::span(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size())).ok());
  // At 72 pixels an inch the page is 200 x 80 pixels. pdftoppm puts the page number in the output
  // name, which gives page-1.ppm for a one-page document.
  auto run = run_tool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", file, dir->file("page")});
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error());
  auto image = read_whole_file(dir->file("page-1.ppm"), 16'777'216);
  EXPECT_TRUE(image.ok());
  return image.ok() ? std::string(image->begin(), image->end()) : std::string();
}

TEST(GlyphsHiddenCopy, DrawsTheCodesAskedForNowhereAndTheRestAsStored) {
  const std::string form = "BT /F1 24 Tf 20 10 Td (Witness) Tj ET";
  const std::vector<FixtureObject> form_objects = {
      {7, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /Font << /F1 5 0 R >> >>", form}};
  // A Type 3 font whose glyph a renderer keeps once drawn (its box is
  // given by d1).
  const std::vector<FixtureObject> type3 = {
      {6,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
       "/LastChar 65 /Widths [1000] /Encoding << /Differences [65 /a] >> /CharProcs << /a 8 0 R >> /Resources << "
       ">> >>"},
      {8, "", "1000 0 0 0 900 700 d1 100 0 800 700 re f"}};
  const std::string hiding_layer = "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>";
  struct Case {
    std::string name;
    std::string stored;
    std::string expected;
    std::vector<DrawnSource> sources;  // of the one page, object 3, unless given
    // Read from the cases, a hide names the source by its place in |sources|, the operator counted
    // from 0, and the byte within the show's strings taken together. In "a string", BT, Tf and Td
    // are 0 to 2, Tj is 3, and byte 3 of (Witness) is the n. The count runs on across content
    // streams, so the second stream's Tj is 4. A fifth number gives the render mode the show is
    // drawn in.
    std::vector<GlyphHide> hides;
  };
  // The expected pages still show the hidden code, but in mode 3, which paints nothing and yet
  // moves the text position on, so the rest keeps its place. The mode is then set back to the one
  // in force: 2 where the form's caller set it, which the form's content alone does not tell, and
  // 1 where Q restored it. A form drawn twice is one object, so one hide takes the glyph from both
  // drawings.
  const std::vector<Case> cases = {
      {"a string",
       copy_page({"BT /F1 24 Tf 20 40 Td (Witness) Tj ET"}),
       copy_page({"BT /F1 24 Tf 20 40 Td (Wit) Tj 3 Tr (n) Tj 0 Tr (ess) Tj ET"}),
       {},
       {{0, 3, 3, 1}}},
      {"two codes of an array with an adjustment between them",
       copy_page({"BT /F1 24 Tf 20 40 Td [(Wit) -300 (ness)] TJ ET"}),
       copy_page({"BT /F1 24 Tf 20 40 Td [(Wi) 0] TJ 3 Tr (t) Tj 0 Tr [-300] TJ 3 Tr (n) Tj 0 Tr (ess) Tj ET"}),
       {},
       {{0, 3, 2, 1}, {0, 3, 3, 1}}},
      {"the next line's string",
       copy_page({"BT /F1 24 Tf 30 TL 20 60 Td (Wit) Tj (ness) ' ET"}),
       copy_page({"BT /F1 24 Tf 30 TL 20 60 Td (Wit) Tj T* 3 Tr (n) Tj 0 Tr (ess) Tj ET"}),
       {},
       {{0, 5, 0, 1}}},
      {"the next line's string with its spacing",
       copy_page({"BT /F1 24 Tf 30 TL 20 60 Td (Wit) Tj 3 2 (ne ss) \" ET"}),
       copy_page({"BT /F1 24 Tf 30 TL 20 60 Td (Wit) Tj 3 Tw 2 Tc T* (n) Tj 3 Tr (e) Tj 0 Tr ( ss) Tj ET"}),
       {},
       {{0, 5, 1, 1}}},
      {"content in two streams",
       copy_page({"BT /F1 24 Tf 20 40 Td (Wit) Tj", "(ness) Tj ET"}),
       copy_page({"BT /F1 24 Tf 20 40 Td (Wit) Tj 3 Tr (n) Tj 0 Tr (ess) Tj ET"}),
       {},
       {{0, 4, 0, 1}}},
      {"a form drawn twice",
       copy_page({"/Fm Do q 1 0 0 1 0 40 cm /Fm Do Q"}, "/XObject << /Fm 7 0 R >>", form_objects),
       copy_page({"/Fm Do q 1 0 0 1 0 40 cm /Fm Do Q"}, "/XObject << /Fm 7 0 R >>",
                 {{7, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /Font << /F1 5 0 R >> >>",
                   "BT /F1 24 Tf 20 10 Td 3 Tr (W) Tj 0 Tr (itness) Tj ET"}}),
       {{ObjectId{7, 0}, false}},
       {{0, 3, 0, 1}}},
      {"a page whose own layer is off",
       copy_page({"/OC /L BDC 0 g 20 20 150 8 re f EMC BT /F1 24 Tf 20 40 Td (Witness) Tj ET"},
                 "/Properties << /L 8 0 R >>", {{8, "<< /Type /OCG /Name (layer) >>"}}, hiding_layer),
       copy_page({"/OC /L BDC 0 g 20 20 150 8 re f EMC BT /F1 24 Tf 20 40 Td 3 Tr (W) Tj 0 Tr (itness) Tj ET"},
                 "/Properties << /L 8 0 R >>", {{8, "<< /Type /OCG /Name (layer) >>"}}, hiding_layer),
       {},
       {{0, 8, 0, 1}}},
      {"a repeated Type 3 glyph a renderer keeps once drawn",
       copy_page({"BT /T3 24 Tf 20 40 Td (AAA) Tj ET"}, "/Font << /T3 6 0 R >>", type3),
       copy_page({"BT /T3 24 Tf 20 40 Td 3 Tr (A) Tj 0 Tr (AA) Tj ET"}, "/Font << /T3 6 0 R >>", type3),
       {},
       {{0, 3, 0, 1}}},
      {"a form drawn in the mode its caller set",
       copy_page({"2 Tr /Fm Do"}, "/XObject << /Fm 7 0 R >>", form_objects),
       copy_page({"2 Tr /Fm Do"}, "/XObject << /Fm 7 0 R >>",
                 {{7, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /Font << /F1 5 0 R >> >>",
                   "BT /F1 24 Tf 20 10 Td 3 Tr (W) Tj 2 Tr (itness) Tj ET"}}),
       {{ObjectId{7, 0}, false}},
       {{0, 3, 0, 1, 2}}},
      {"a mode set again after q and Q",
       copy_page({"1 Tr q 0 Tr Q BT /F1 24 Tf 20 40 Td (Witness) Tj ET"}),
       copy_page({"1 Tr BT /F1 24 Tf 20 40 Td 3 Tr (W) Tj 1 Tr (itness) Tj ET"}),
       {},
       {{0, 7, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = load_doc(c.stored);
    // A case without sources means the page itself, object 3; the flag is true for the page and
    // false for a form.
    const std::vector<DrawnSource> sources =
        c.sources.empty() ? std::vector<DrawnSource>{{ObjectId{3, 0}, true}} : c.sources;
    std::set<std::pair<uint32_t, uint32_t>> unsplit;
    auto copy = glyphs_hidden_copy(c.stored, doc, sources, c.hides, unsplit);
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_TRUE(unsplit.empty());
    const std::string image = drawn(*copy);
    // An empty string means the rendering failed, and two failed renderings would compare equal
    // below.
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(image == drawn(c.expected));
    // Without this check a copy that hid nothing could pass wherever the expected page happened to
    // look like the stored one.
    EXPECT_FALSE(image == drawn(c.stored));
  }
}

TEST(GlyphsHiddenCopy, AShowItCannotSplitStaysAsStoredAndIsNamed) {
  // The three shows are operators 3, 4 and 5. The first Tj has two strings before it, where the
  // operator takes one; the second shows bytes 0 to 6, so byte 7 is past its end.
  const std::string stored = copy_page({"BT /F1 24 Tf 20 40 Td (Wit) (ness) Tj (Witness) Tj (Witness) Tj ET"});
  const Document doc = load_doc(stored);
  const std::vector<DrawnSource> sources = {{ObjectId{3, 0}, true}, {ObjectId{99, 0}, false}};
  std::set<std::pair<uint32_t, uint32_t>> unsplit;
  // A show of two strings; a code past its show's bytes; a show found in
  // two modes; a form that is not there.
  const std::vector<GlyphHide> hides = {{0, 3, 0, 1}, {0, 4, 7, 1}, {0, 5, 0, 1, 0}, {0, 5, 1, 1, 2}, {1, 0, 0, 1}};
  auto copy = glyphs_hidden_copy(stored, doc, sources, hides, unsplit);
  // A hide that cannot be carried out does not fail the call. The caller has to look in |unsplit|
  // to learn which glyphs are still drawn.
  ASSERT_TRUE(copy.ok()) << copy.error();
  // Five hides give four pairs of source and operator, because the two at operator 5 name the same
  // show, once in mode 0 and once in mode 2. Source 1 is object 99, which the document does not
  // hold.
  EXPECT_EQ(unsplit, (std::set<std::pair<uint32_t, uint32_t>>{{0, 3}, {0, 4}, {0, 5}, {1, 0}}));
  EXPECT_TRUE(drawn(*copy) == drawn(stored));
}

}  // namespace
}  // namespace veskar::testing
