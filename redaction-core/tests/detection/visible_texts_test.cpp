/*
 * Checks two steps that follow each other: collecting the texts a PDF shows outside its page
 * content, and matching them against words that were removed. The collector tests build small
 * documents and compare each source's text, page, object and kind, in order, along with the notes
 * on what could not be read. Later ones overfill the form and tag trees to reach the walkers'
 * limits. The matching tests feed hand-made sources to the matcher and check both the number
 * matched and whether the answer is inconclusive, which depends on how complete the sources and
 * the removal records are.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_pdf.hpp"
#include "sweep_support.hpp"
#include "veskar/detect/visible_text_match.hpp"
#include "veskar/detect/visible_texts.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::load_fixture;
using testing::removed_words;

// Expected: a source as the tests write it; text "?" stands for unreadable.
struct Expected {
  std::string text;
  // Counted from 1; none when no page could be tied to the source.
  std::optional<uint32_t> page;
  std::optional<uint32_t> object;  // none: direct
  LabelKind kind;
  // Compares every member, so EXPECT_EQ on two vectors checks text, page, object, kind and order
  // at once.
  bool operator==(const Expected&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print a mismatch
// readably.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  return os << "{" << e.text << ", page " << (e.page ? std::to_string(*e.page) : "-") << ", object "
            << (e.object ? std::to_string(*e.object) : "direct") << ", kind " << int(e.kind) << "}";
}

std::vector<Expected> summarise(const LabelSources& s) {
  std::vector<Expected> out;
  for (const auto& src : s.sources) {
    // Unreadable text becomes "?", so no fixture should use "?" as a real title: the two could not
    // be told apart. Only the object's number is kept, not its generation.
    out.push_back({src.text.value_or("?"), src.page,
                   src.location.object ? std::optional<uint32_t>(src.location.object->number) : std::nullopt,
                   src.kind});
  }
  return out;
}

// The document is gone once this returns, so the tests judge only the sources and notes handed
// back.
LabelSources collect(const std::string& pdf) {
  Document doc = load_fixture(pdf);
  return collect_label_sources(doc);
}

// pages3 writes objects 2 to 5: a page tree of three pages, the third
// listing |annots|.
FixturePdf& pages3(FixturePdf& pdf, std::string_view annots = "[]") {
  return pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + std::string(annots) + " >>");
}

// A first pass follows /First and /Next: 11, its child 14, then 12. A second picks up items
// reachable only through /Last, first 17 and then 13. The page comes from /Dest or from a GoTo
// action; 12's named destination is defined nowhere, so it has no page. Titles 15 and 16 hold only
// a zero-width space and a space, and are dropped without a note, while the number 42 is kept as
// unreadable.
TEST(LabelSources, Bookmarks) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  pages3(pdf);
  pdf.object(10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R >>")
      .object(11,
              "<< /Title (Dr. Li) /Parent 10 0 R /Next 12 0 R /First 14 0 R /Last 17 0 R "
              "/A << /S /GoTo /D [4 0 R /XYZ 0 0 0] >> >>")
      .object(12, "<< /Title (Lisbon) /Parent 10 0 R /Prev 11 0 R /Dest (chapter) >>")
      .object(13, "<< /Title <FEFF00480069006400640065006E> /Parent 10 0 R >>")  // only through /Last
      .object(14, "<< /Title 42 /Parent 11 0 R /Next 15 0 R >>")
      .object(15, "<< /Title <FEFF200B> /Parent 11 0 R /Next 16 0 R >>")
      .object(16, "<< /Title ( ) /Parent 11 0 R /Dest [5 0 R /Fit] >>")
      .object(17, "<< /Title (Via last) /Parent 11 0 R /Dest [5 0 R /Fit] >>")  // only through 11's /Last
      .xref_table()
      .trailer()
      .startxref();
  LabelSources s = collect(pdf.str());
  const std::vector<Expected> want = {
      {"Dr. Li", 2, 11, LabelKind::bookmark_title},
      {"?", std::nullopt, 14, LabelKind::bookmark_title},
      {"Lisbon", std::nullopt, 12, LabelKind::bookmark_title},
      {"Via last", 3, 17, LabelKind::bookmark_title},
      {"Hidden", std::nullopt, 13, LabelKind::bookmark_title},
  };
  EXPECT_EQ(summarise(s), want);
  EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

// The walk goes 11, 12 and back to 11, where it stops with a note. It does not go on to the /Last
// pass, so object 13 stays out of the list.
TEST(LabelSources, OutlineLoopStopsTheBookmarkWalk) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>");
  pages3(pdf);
  pdf.object(10, "<< /First 11 0 R /Last 13 0 R >>")
      .object(11, "<< /Title (One) /Next 12 0 R >>")
      .object(12, "<< /Title (Two) /Next 11 0 R >>")
      .object(13, "<< /Title (Only in pass two) >>")
      .xref_table()
      .trailer()
      .startxref();
  LabelSources s = collect(pdf.str());
  const std::vector<Expected> want = {
      {"One", std::nullopt, 11, LabelKind::bookmark_title},
      {"Two", std::nullopt, 12, LabelKind::bookmark_title},
  };
  EXPECT_EQ(summarise(s), want);
  // The note names the object reached twice, 11, and not the item whose /Next led back to it.
  EXPECT_EQ(s.notes,
            std::vector<std::string>{"bookmarks: object 11 is reached more than once (a loop or shared entry)"});
}

// Form fields come first, then what the pages list. Field 20 is reached through /Fields and has no
// page; the others take page 3, which lists them or, for object 25, the widget below it. Widget 22
// is in no field list, so its parents are climbed: 25 is added, but 20 is not reported a second
// time.
TEST(LabelSources, FieldsWidgetsAndAnnotations) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] >> >>");
  // Object 23 is listed twice and must be collected once. Object 24 is a highlight, whose
  // /Contents is a reader's comment and not a description, so it is left out.
  pages3(pdf, "[21 0 R 22 0 R 23 0 R 24 0 R 23 0 R 26 0 R]");
  pdf.object(20, "<< /T (a) /TU (MULLER, A.) /Kids [21 0 R] >>")
      .object(21, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /TM (ref 12345) /Rect [0 0 1 1] >>")
      .object(22, "<< /Type /Annot /Subtype /Widget /Parent 25 0 R /TU (Orphan tip) /Rect [0 0 1 1] >>")
      .object(23, "<< /Type /Annot /Subtype /Link /Contents (Link text) /Rect [0 0 1 1] >>")
      .object(24, "<< /Type /Annot /Subtype /Highlight /Contents (A comment) /Rect [0 0 1 1] >>")
      .object(25, "<< /TU (Parent tip) /TM (Parent name) /Parent 20 0 R >>")
      .object(26, "<< /Type /Annot /Contents (No subtype) >>")
      .xref_table()
      .trailer()
      .startxref();
  LabelSources s = collect(pdf.str());
  const std::vector<Expected> want = {
      {"MULLER, A.", std::nullopt, 20, LabelKind::form_tooltip},
      {"ref 12345", 3, 21, LabelKind::form_export_name},
      {"Orphan tip", 3, 22, LabelKind::form_tooltip},
      {"Parent tip", 3, 25, LabelKind::form_tooltip},
      {"Parent name", 3, 25, LabelKind::form_export_name},
      {"Link text", 3, 23, LabelKind::annotation_description},
      {"No subtype", 3, 26, LabelKind::annotation_description},
  };
  EXPECT_EQ(summarise(s), want);
  EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

// Object 31 has no /Pg and takes page 2 from its parent. The other kids hold no titles: the plain
// 0, the /MCR dictionary and object 33, a number behind a reference, are content identifiers, and
// 32 is an object reference whose /T must be ignored. None of them counts as a fault, so there are
// no notes.
TEST(LabelSources, StructureTree) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << /K [30 0 R 32 0 R] >> >>");
  pages3(pdf);
  pdf.object(30, "<< /S /P /T (Tag title) /Pg 4 0 R /K [0 31 0 R << /Type /MCR /MCID 1 >> 33 0 R] >>")
      .object(31, "<< /S /Span /T (Child) /K 5 >>")
      .object(32, "<< /Type /OBJR /T (Not a title) >>")
      .object(33, "7")
      .xref_table()
      .trailer()
      .startxref();
  LabelSources s = collect(pdf.str());
  const std::vector<Expected> want = {
      {"Tag title", 2, 30, LabelKind::tag_title},
      {"Child", 2, 31, LabelKind::tag_title},
  };
  EXPECT_EQ(summarise(s), want);
  EXPECT_TRUE(s.notes.empty()) << s.notes.front();
}

TEST(LabelSources, Notes) {
  // Each row damages one structure. The collector must report that damage in exactly one note and
  // go on without sources, not fail.
  struct Case {
    const char* name;
    // Entries added to the catalogue. An empty string means something else: object 1 is then
    // written as a string and there is no catalogue to read.
    std::string catalog;
    std::string extra_object;  // object 40
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"unreadable catalogue", "", "", {"the document catalogue could not be read"}},
      {"outline root", "/Outlines 40 0 R", "(x)", {"bookmarks: the outline root could not be read"}},
      {"outline item missing", "/Outlines << /First 41 0 R >>", "", {"bookmarks: object 41 could not be read"}},
      {"form dictionary", "/AcroForm 7", "", {"form fields: the form dictionary could not be read"}},
      {"field list", "/AcroForm << /Fields 3 >>", "", {"form fields: the field list could not be read"}},
      {"field kids", "/AcroForm << /Fields [<< /Kids 5 >>] >>", "", {"form fields: a field's /Kids could not be read"}},
      {"field not a dictionary", "/AcroForm << /Fields [(x)] >>", "", {"form fields: an entry is not a dictionary"}},
      {"structure root", "/StructTreeRoot [1]", "", {"tags: the structure tree root could not be read"}},
  };
  for (const auto& c : cases) {
    FixturePdf pdf;
    if (c.catalog.empty()) {
      pdf.object(1, "(not a catalogue)");
    } else {
      pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalog + " >>");
    }
    pages3(pdf);
    // Written only for the row that supplies it; the outline root there is a string where a
    // dictionary belongs.
    if (!c.extra_object.empty()) pdf.object(40, c.extra_object);
    pdf.xref_table().trailer().startxref();
    LabelSources s = collect(pdf.str());
    EXPECT_TRUE(s.sources.empty()) << c.name;
    EXPECT_EQ(s.notes, c.notes) << c.name;
  }
}

// The field list is empty, so the widgets are found only through page 2's annotations. Their
// parent notes still come before the annotation notes, because fields are handled first. Objects
// 50 and 52 are each other's parent, 51 has a number as its parent, and object 60 does not exist.
TEST(LabelSources, AnnotationAndWidgetNotes) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Annots 5 >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /Annots [(x) 50 0 R 51 0 R 60 0 R] >>")
      .object(50, "<< /Subtype /Widget /Parent 52 0 R >>")
      .object(52, "<< /Parent 50 0 R >>")
      .object(51, "<< /Subtype /Widget /Parent 7 >>")
      .xref_table()
      .trailer()
      .startxref();
  LabelSources s = collect(pdf.str());
  const std::vector<std::string> want = {
      "form fields: object 50 is its own ancestor (a /Parent loop)",
      "form fields: object 51's /Parent is not a reference",
      "annotations: page 1's annotation list could not be read",
      "annotations: page 2 lists a non-annotation",
      "annotations: object 60 could not be read",
  };
  EXPECT_EQ(s.notes, want);
}

// A document built in memory, to reach the walkers' bounds cheaply.
Document bounded_document(Dictionary catalog_extra, std::vector<std::pair<uint32_t, Object>> objects) {
  Document doc;
  Dictionary catalog = std::move(catalog_extra);
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(2));
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  // A page tree without pages. The collector reports it as not fully read, which is why each case
  // below expects page_note first and annot_page_note last.
  pages.set("Kids", Object(Array{}));
  pages.set("Count", Object::integer(0));
  doc.set(ObjectId{1, 0}, Object(std::move(catalog)));
  doc.set(ObjectId{2, 0}, Object(std::move(pages)));
  for (auto& [n, o] : objects) doc.set(ObjectId{n, 0}, std::move(o));
  doc.trailer_mut().set("Root", Object::reference(1));
  return doc;
}

// The limits on entries inspected and on entries waiting are separate and have separate notes.
// Each block passes one of them and expects only that note between the two about the page tree.
TEST(LabelSources, WalkersStopAtTheirBounds) {
  const std::string page_note = "the page tree could not be fully read";
  const std::string annot_page_note = "annotations: the page tree could not be fully read";
  {
    // One entry more than the 500,000 allowed. The dictionaries are empty, so they give no sources
    // and no other notes.
    Array fields(kLabelWalkLimit + 1, Object(Dictionary{}));
    Dictionary form;
    form.set("Fields", Object(std::move(fields)));
    Dictionary extra;
    extra.set("AcroForm", Object(std::move(form)));
    Document doc = bounded_document(std::move(extra), {});
    LabelSources s = collect_label_sources(doc);
    EXPECT_EQ(s.notes,
              (std::vector<std::string>{page_note, "form fields: more than 500000 entries, the rest were not inspected",
                                        annot_page_note}));
  }
  {
    Dictionary field;
    // A single field whose kids alone overfill the waiting list, so the walk stops when it queues
    // them and not when it inspects them.
    field.set("Kids", Object(Array(kLabelWalkLimit + 1)));
    Dictionary form;
    form.set("Fields", Object(Array{Object(std::move(field))}));
    Dictionary extra;
    extra.set("AcroForm", Object(std::move(form)));
    Document doc = bounded_document(std::move(extra), {});
    LabelSources s = collect_label_sources(doc);
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           page_note,
                           "form fields: more than 500000 entries waiting to be inspected, the rest were not inspected",
                           annot_page_note}));
  }
  {
    // Six elements each queue the same 400,000 marked-content identifiers;
    // identifiers taken from the queue count against the entry bound too.
    Dictionary element;
    element.set("K", Object::reference(10));
    Dictionary root;
    // One list of 400,000 stays under the limit; the second carries the total past 500,000. Object
    // 10 is shared by reference, so the array is held in memory once, and meeting it again is not
    // reported as a loop.
    root.set("K", Object(Array(6, Object(element))));
    Dictionary extra;
    extra.set("StructTreeRoot", Object(std::move(root)));
    Document doc = bounded_document(std::move(extra), {{10, Object(Array(400'000, Object::integer(0)))}});
    LabelSources s = collect_label_sources(doc);
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           page_note, "tags: more than 500000 entries, the rest were not inspected", annot_page_note}));
  }
}

// The expected pair is whether the answer is inconclusive, then how many sources matched. {false,
// 1} for "Li" means that "Dr. Li" matched and "Lisbon" was firmly ruled out.
TEST(LabelMatch, Table) {
  // Only the text matters here, so page and location stay empty. Passing std::nullopt makes an
  // unreadable source.
  auto src = [](std::optional<std::string> t) {
    return LabelSource{std::move(t), std::nullopt, {}, LabelKind::bookmark_title};
  };
  struct Case {
    const char* name;
    std::vector<std::string> removed;  // empty: no removal records at all
    std::vector<LabelSource> sources;
    LabelMatchResult want;
  };
  // "123-45" finds "ref 12345" because the hyphen is ignored. Missing removal records leave the
  // answer open only when there is a source to judge: with no sources it is {false, 0}. An
  // unreadable source leaves it open even when the others can be ruled out.
  const std::vector<Case> cases = {
      {"short word matches a title, not a longer word", {"Li"}, {src("Dr. Li"), src("Lisbon")}, {false, 1}},
      {"case and diacritics folded", {"M\xC3\xBCller"}, {src("MULLER, A.")}, {false, 1}},
      {"compact substring", {"123-45"}, {src("ref 12345")}, {false, 1}},
      {"no sources is conclusive", {}, {}, {false, 0}},
      {"no removal records is inconclusive", {}, {src("Jane")}, {true, 0}},
      {"an unreadable source is never clean", {"Jane"}, {src(std::nullopt), src("Other")}, {true, 0}},
      {"every source matched is conclusive", {"Jane"}, {src("Jane Doe"), src("JANE")}, {false, 2}},
  };
  for (const auto& c : cases) {
    std::optional<RemovedTextNeedles> needles;
    // An empty list leaves needles unset, which stands for no records at all and not for records
    // without words.
    if (!c.removed.empty()) needles = removed_words(c.removed);
    // A fresh budget for each row, so that the work done for one cannot exhaust the next.
    MatchBudget budget;
    EXPECT_EQ(match_label_sources(c.sources, needles, budget), c.want) << c.name;
  }
}

// Incomplete needles cannot rule a source out, but a match already found stands. "Jane" therefore
// counts in each of these cases, and only the unmatched "Annual report" makes the result
// inconclusive.
TEST(LabelMatch, UnknownTextCappedNeedlesAndBudgetLeaveItInconclusive) {
  auto src = [](std::string t) { return LabelSource{std::move(t), std::nullopt, {}, LabelKind::form_tooltip}; };
  const std::vector<LabelSource> sources = {src("Jane"), src("Annual report")};

  auto needles = removed_words({"Jane"});
  MatchBudget budget;
  EXPECT_EQ(match_label_sources(sources, needles, budget), (LabelMatchResult{false, 1}));

  // Assigning copies the needles, so each variant below differs from the complete set in a single
  // field.
  auto without_text = needles;
  without_text->glyphs_without_text = 1;
  EXPECT_EQ(match_label_sources(sources, without_text, budget), (LabelMatchResult{true, 1}));
  // ... but not when every source matched.
  EXPECT_EQ(match_label_sources({src("Jane")}, without_text, budget), (LabelMatchResult{false, 1}));

  auto opaque = needles;
  // Stands for a whole removal whose text is unknown, where the case above has a single glyph;
  // both leave the unmatched source open.
  opaque->removals_without_text = 1;
  EXPECT_EQ(match_label_sources(sources, opaque, budget), (LabelMatchResult{true, 1}));

  auto capped = needles;
  // Says that not every combination of the removed words was formed, so a missing match proves
  // nothing.
  capped->combinations_capped = true;
  EXPECT_EQ(match_label_sources(sources, capped, budget), (LabelMatchResult{true, 1}));

  // Three units against the four letters of "jane": the budget runs out before even the first
  // source can match, hence a count of 0, an open answer and the exhausted flag set.
  MatchBudget tiny{3, false};  // less than "jane"
  EXPECT_EQ(match_label_sources(sources, needles, tiny), (LabelMatchResult{true, 0}));
  EXPECT_TRUE(tiny.exhausted);
}

}  // namespace
}  // namespace veskar
