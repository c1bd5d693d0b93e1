// Removal of bookmarks and tooltips on request, and its notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hidden_fixtures.hpp"
#include "veskar/engine/bookmark_tooltip_strip.hpp"

namespace veskar::testing {
namespace {

// The input holds one label of each of five kinds, plus two annotations that must not count: a
// comment and a link whose description is a single space.
TEST(BookmarksAndTooltips, EveryKindRemovedAndNoticed) {
  Document doc = load_doc(make_pdf(
      plus(one_page("/Outlines 90 0 R /AcroForm << /Fields [92 0 R] >> /StructTreeRoot 95 0 R",
                    "/Annots [92 0 R << /Subtype /Link /Rect [0 0 1 1] /Contents (SecretLinkText) >> << /Subtype /Text "
                    "/Rect [0 0 1 1] /Contents (CommentKept) >> << /Subtype /Link /Rect [0 0 1 1] /Contents ( ) >>]"),
           {{90, "<< /Type /Outlines /First 91 0 R /Last 91 0 R /Count 1 >>", std::nullopt},
            {91, "<< /Title (SecretBookmark) /Parent 90 0 R /Dest [3 0 R /Fit] >>", std::nullopt},
            {92,
             "<< /FT /Tx /T (name) /TU (SecretTooltip) /TM (SecretExport) /Type /Annot /Subtype /Widget /Rect [0 0 50 "
             "20] /P 3 0 R >>",
             std::nullopt},
            {95, "<< /Type /StructTreeRoot /K [96 0 R] >>", std::nullopt},
            {96, "<< /Type /StructElem /S /P /P 95 0 R /T (SecretTagTitle) >>", std::nullopt}})));
  // Three annotations besides the form field have /Contents, yet the description count is 1: the
  // comment and the blank one are passed over. The field itself gives two labels, one for /TU and
  // one for /TM.
  const LabelTally tally = remove_bookmarks_and_tooltips(doc);
  const LabelTally expected = {{LabelKind::bookmark_title, 1},
                               {LabelKind::form_tooltip, 1},
                               {LabelKind::form_export_name, 1},
                               {LabelKind::tag_title, 1},
                               {LabelKind::annotation_description, 1}};
  EXPECT_EQ(tally, expected);
  EXPECT_EQ(bookmark_tooltip_notice(tally),
            "the option to remove all bookmarks and tooltips was used: removed 1 bookmark title, 1 form tooltip, 1 "
            "form export name, 1 tag title, 1 annotation description — the redacted copy has no bookmarks, and form "
            "fields, tags and links lost these descriptions");

  // The check reads the QDF form, in which qpdf writes streams and objects uncompressed, so a
  // plain text search can find a string that was left behind.
  const std::string qdf = qdf_of(doc);
  for (const char* gone :
       {"SecretBookmark", "SecretTooltip", "SecretExport", "SecretTagTitle", "SecretLinkText", "/Outlines"}) {
    EXPECT_FALSE(contains(qdf, gone)) << gone;
  }
  // A comment keeps its text (the comment strip deals with comments), and a
  // blank description is no label.
  EXPECT_TRUE(contains(qdf, "CommentKept"));
  // The blank description is not just uncounted, it is also left in place.
  EXPECT_TRUE(contains(qdf, "/Contents ( )"));
}

// In the test above the page holds its /Annots array inline and the link inside it is cleared.
// Here the array is object 97, so the link written directly in it keeps its text, while 98, a
// numbered object of its own, loses it. The count is therefore 1 and not 2.
TEST(BookmarksAndTooltips, ReferencedAnnotsArrayIsNotVisitedForDirectAnnotations) {
  Document doc = load_doc(
      make_pdf(plus(one_page("", "/Annots 97 0 R"),
                    {{97, "[<< /Subtype /Link /Rect [0 0 1 1] /Contents (DirectKept) >> 98 0 R]", std::nullopt},
                     {98, "<< /Subtype /Link /Rect [0 0 1 1] /Contents (IndirectGone) >>", std::nullopt}})));
  const LabelTally tally = remove_bookmarks_and_tooltips(doc);
  EXPECT_EQ(tally, (LabelTally{{LabelKind::annotation_description, 1}}));
  const std::string qdf = qdf_of(doc);
  EXPECT_TRUE(contains(qdf, "DirectKept"));
  EXPECT_FALSE(contains(qdf, "IndirectGone"));
}

TEST(BookmarksAndTooltips, NoLabelsNoEdit) {
  // An outline whose item has no title gives no label, so it stays.
  Document doc = load_doc(make_pdf(plus(
      one_page("/Outlines 90 0 R"), {{90, "<< /Type /Outlines /First 91 0 R /Last 91 0 R /Count 1 >>", std::nullopt},
                                     {91, "<< /Parent 90 0 R /Dest [3 0 R /Fit] >>", std::nullopt}})));
  // Taken before the call, because the document is edited in place. Equal bytes afterwards show
  // that the outline was left alone, which an empty tally by itself would not prove.
  const std::string before = saved(doc);
  const LabelTally tally = remove_bookmarks_and_tooltips(doc);
  EXPECT_TRUE(tally.empty());
  EXPECT_EQ(bookmark_tooltip_notice(tally), std::nullopt);
  EXPECT_EQ(saved(doc), before);
}

// The wording follows the order of the kinds, not the order in which a tally is written:
// descriptions 2 and titles 3 come out as "3 bookmark titles, 2 annotation descriptions". A count
// of 1 takes the singular. A zero is left out, and a tally of nothing but zeros gives no notice,
// like an empty one.
TEST(BookmarksAndTooltips, NoticeCountsInKindOrderWithPlurals) {
  struct Case {
    LabelTally tally;
    // Holds just the part of the notice that varies; no value means that no notice is expected.
    std::optional<std::string> items;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{LabelKind::form_tooltip, 0}}, std::nullopt},
      {{{LabelKind::annotation_description, 2}, {LabelKind::bookmark_title, 3}},
       "3 bookmark titles, 2 annotation descriptions"},
      {{{LabelKind::tag_title, 1}, {LabelKind::form_export_name, 4}, {LabelKind::form_tooltip, 0}},
       "4 form export names, 1 tag title"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> notice = bookmark_tooltip_notice(c.tally);
    // Leaves before the comparison below, which reads the expected text and needs one to be there.
    if (!c.items) {
      EXPECT_EQ(notice, std::nullopt);
      continue;
    }
    EXPECT_EQ(notice, "the option to remove all bookmarks and tooltips was used: removed " + *c.items +
                          " — the redacted copy has no bookmarks, and form fields, tags and links lost these "
                          "descriptions");
  }
}

}  // namespace
}  // namespace veskar::testing
