// Annotation and form-field removal: which annotations meet a region, what a
// removal takes with it (whole fields, on every page, with their values), the
// bounds of the field walks and the proof that nothing removed is still
// reachable. The hand-made AcroForm is judged after the removal by qpdf
// (--check, and --qdf to write every reachable object uncompressed).
#include "veskar/engine/annot_removal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// Parses PDF syntax into an Object. Text that does not parse records a test failure and yields a
// default Object, so the caller goes on without reading through an error result.
Object parsed(std::string_view text) {
  auto v = parse_pdf_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Object();
}

// Builds a stream object from dictionary text and raw data. Text that is not a dictionary leaves
// the stream's dictionary empty, and nothing here adds a /Length, so callers give only the entries
// their test needs.
Object stream_of(std::string_view dict, std::string data) {
  Stream s;
  const Object value = parsed(dict);
  // The dictionary is copied out of the named local above, which has to outlive the pointer taken
  // from it.
  if (const Dictionary* d = value.as_dict()) s.dict = *d;
  s.data = std::move(data);
  return Object(std::move(s));
}

// The generation is 0, as in every "n 0 R" the fixtures write, so these ids match what the
// references in the parsed text name.
constexpr ObjectId id(uint32_t n) { return ObjectId{n, 0}; }

// two_page_doc: catalog 1 (with |catalog_extra|), pages 2, pages 3 and 4
// whose /Annots are |annots3| and |annots4| (omitted when empty), then
// |objects|.
Document two_page_doc(std::string annots3, std::string annots4, std::vector<std::pair<uint32_t, std::string>> objects,
                      std::string catalog_extra = "") {
  Document doc;
  doc.set(id(1), parsed("<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"));
  doc.set(id(2), parsed("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"));
  // An empty string leaves the key out altogether, which differs from passing "[]": that would
  // give the page an empty /Annots array.
  auto page = [](const std::string& annots) {
    return parsed("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " +
                  (annots.empty() ? std::string() : "/Annots " + annots) + " >>");
  };
  doc.set(id(3), page(annots3));
  doc.set(id(4), page(annots4));
  // These are set last, so an entry numbered 1 to 4 would replace the catalog, the page tree or a
  // page built above.
  for (auto& [n, text] : objects) doc.set(id(n), parsed(text));
  // The document is assembled in memory instead of loaded, so the trailer has to be pointed at
  // catalog 1 by hand; saving and every walk from the trailer start there.
  doc.trailer_mut().set("Root", Object::reference(1));
  return doc;
}

// Drops the page from each hit and keeps the order, so a test can compare the /Annots entries
// alone.
std::vector<Object> entries(const std::vector<AnnotationHit>& hits) {
  std::vector<Object> out;
  for (const AnnotationHit& h : hits) out.push_back(h.entry);
  return out;
}

// Given as two corners, so it spans 100 to 200 on both axes. The cases below lean on its right
// edge: a /Rect starting at x 200 touches it and counts as met, one starting at 201 does not.
const Rect kRegion{100, 100, 200, 200};

// An annotation counts when its rectangle meets a region and it draws something. An /AP entry is
// enough, even an empty one; a widget without one counts through a value, its own or its parent's,
// or through /NeedAppearances in the form. A /V of /Off is no such value.
TEST(AnnotationsMeetingRegions, FindsWhatDrawsUnderARegion) {
  struct Case {
    std::string name;
    std::string annot;          // object 10
    std::string catalog_extra;  // e.g. an /AcroForm
    bool found;
  } cases[] = {
      {"stamp with /AP inside", "<< /Subtype /Stamp /Rect [120 120 180 180] /AP << /N 11 0 R >> >>", "", true},
      {"stamp touching the region's edge", "<< /Subtype /Stamp /Rect [200 150 260 180] /AP << >> >>", "", true},
      {"stamp touching a corner, corners swapped", "<< /Subtype /Stamp /Rect [260 260 200 200] /AP << >> >>", "", true},
      {"stamp beside the region", "<< /Subtype /Stamp /Rect [201 150 260 180] /AP << >> >>", "", false},
      {"link without /AP draws nothing", "<< /Subtype /Link /Rect [120 120 180 180] >>", "", false},
      {"widget without /AP, value on its parent", "<< /Subtype /Widget /Parent 12 0 R /Rect [120 120 180 180] >>", "",
       true},
      {"widget without /AP or any value", "<< /Subtype /Widget /Parent 13 0 R /Rect [120 120 180 180] >>", "", false},
      {"widget without /AP or value, NeedAppearances true",
       "<< /Subtype /Widget /Parent 13 0 R /Rect [120 120 180 180] >>", "/AcroForm << /NeedAppearances true >>", true},
      {"widget with /V /Off only", "<< /Subtype /Widget /FT /Btn /V /Off /Rect [120 120 180 180] >>", "", false},
      {"/Rect of three numbers", "<< /Subtype /Stamp /Rect [120 120 180] /AP << >> >>", "", false},
      {"/Rect with a referenced number", "<< /Subtype /Stamp /Rect [120 14 0 R 180 180] /AP << >> >>", "", true},
  };
  for (const Case& c : cases) {
    // Parents 12 and 13 and the number 14 exist in every case, but only the cases that name them
    // use them. With 14 holding 120, the /Rect [120 14 0 R 180 180] resolves to 120 120 180 180,
    // which lies inside the region.
    Document doc = two_page_doc("[10 0 R]", "",
                                {{10, c.annot},
                                 {12, "<< /FT /Tx /T (parent) /V (Secret) /Kids [10 0 R] >>"},
                                 {13, "<< /FT /Tx /T (empty) /V () /Kids [10 0 R] >>"},
                                 {14, "120"}},
                                c.catalog_extra);
    // The first rectangle, 0 to 10, meets none of the annotations. It shows that a hit needs only
    // one of the regions, and that the list is searched beyond its first entry.
    auto hits = annotations_meeting_regions(doc, id(3), std::vector<Rect>{{0, 0, 10, 10}, kRegion});
    EXPECT_EQ(hits.size(), c.found ? 1u : 0u) << c.name;
    if (!hits.empty()) {
      // The hit carries the page and the /Annots entry as written, here the reference to 10 and
      // not the dictionary behind it. The removal needs that form to find the entry again.
      EXPECT_EQ(hits[0], (AnnotationHit{id(3), Object::reference(10)})) << c.name;
    }
  }

  // Direct dictionaries come back as they stand; order is /Annots order; an
  // /Annots that is not an array, or a page that cannot be read, gives nothing.
  Document doc =
      two_page_doc("[11 0 R << /Subtype /Square /Rect [150 150 160 160] /AP << >> >> 10 0 R 99 0 R (junk)]", "12 0 R",
                   {{10, "<< /Subtype /Stamp /Rect [150 150 160 160] /AP << >> >>"},
                    {11, "<< /Subtype /Text /Rect [150 150 160 160] /AP << >> >>"},
                    {12, "<< /Not /AnArray >>"}});
  // Of the five entries, three come back: 99 names no object and (junk) is a string, so both are
  // passed over without ending the search.
  auto hits = annotations_meeting_regions(doc, id(3), std::vector<Rect>{kRegion});
  ASSERT_EQ(hits.size(), 3u);
  // Object 11 comes before 10 because the array lists it first; sorting by id would turn the two
  // around.
  EXPECT_EQ(entries(hits)[0], Object::reference(11));
  EXPECT_TRUE(entries(hits)[1].as_dict());
  EXPECT_EQ(entries(hits)[2], Object::reference(10));
  // Page 4's /Annots leads to a dictionary, and there is no object 77 to be a page. Both give an
  // empty list, not an error.
  EXPECT_TRUE(annotations_meeting_regions(doc, id(4), std::vector<Rect>{kRegion}).empty());
  EXPECT_TRUE(annotations_meeting_regions(doc, id(77), std::vector<Rect>{kRegion}).empty());
}

// ---- A hand-made AcroForm, removed from and judged by qpdf ------------------

// acroform_pdf: two pages. Page 1: text field "name" (10, value
// SECRET-NAME, default SECRET-DEFAULT, appearance 21 with an embedded font
// file reached also through /DR), text field "city" (11), checkbox "agree"
// (13), radio button A (14) of group "choice" (12, /V on the group) and a
// link (30). Page 2: radio button B (15). /Fields [10 11 12 13], /CO [10 12].
std::string acroform_pdf(std::string_view acroform_extra = "") {
  // Appearances 21 and 22 both use font 40, and so does the form's /DR. Taking out one text field
  // therefore leaves the font and its file 42 in use, which must not be mistaken for leftover
  // field content.
  const std::string font_resources = "/Resources << /Font << /Helv 40 0 R >> >>";
  FixturePdf pdf;
  // The two pages hold /Annots differently on purpose for the tests: page 3 has a direct array,
  // page 4 a reference to array 5. Widget 10 and link 30 share one rectangle, as do radio buttons
  // 14 and 15 on their separate pages, so position alone does not tell them apart.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 20 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
              "/Annots [10 0 R 11 0 R 13 0 R 14 0 R 30 0 R] >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 5 0 R >>")
      .object(5, "[15 0 R]")
      .object(10,
              "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (SECRET-NAME) /DV (SECRET-DEFAULT) "
              "/Rect [100 700 300 720] /P 3 0 R /DA (/Helv 12 Tf 0 g) /AP << /N 21 0 R >> >>")
      .object(11,
              "<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /V (Springfield) "
              "/Rect [100 600 300 620] /P 3 0 R /DA (/Helv 12 Tf 0 g) /AP << /N 22 0 R >> >>")
      .object(12, "<< /FT /Btn /Ff 49152 /T (choice) /V /B /Kids [14 0 R 15 0 R] >>")
      .object(13,
              "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes "
              "/Rect [100 500 120 520] /P 3 0 R /AP << /N << /Yes 23 0 R /Off 26 0 R >> >> >>")
      .object(14,
              "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [100 400 120 420] /P 3 0 R /AS /Off "
              "/AP << /N << /A 25 0 R /Off 24 0 R >> >> >>")
      .object(15,
              "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [100 400 120 420] /P 4 0 R /AS /B "
              "/AP << /N << /B 25 0 R /Off 24 0 R >> >> >>")
      .object(20, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] /CO [10 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) " +
                      std::string(acroform_extra) + " /DR << /Font << /Helv 40 0 R >> >> >>")
      .stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] " + font_resources,
              "/Tx BMC BT /Helv 12 Tf 2 5 Td (SECRET-NAME) Tj ET EMC")
      .stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] " + font_resources,
              "/Tx BMC BT /Helv 12 Tf 2 5 Td (Springfield) Tj ET EMC")
      .stream(23, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 m 20 20 l S")
      .stream(24, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "")
      .stream(25, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "5 5 10 10 re f")
      .stream(26, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "")
      .object(30, "<< /Type /Annot /Subtype /Link /Rect [100 700 300 720] /Border [0 0 0] >>")
      .object(40, "<< /Type /Font /Subtype /TrueType /BaseFont /Helv /FontDescriptor 41 0 R >>")
      .object(41, "<< /Type /FontDescriptor /FontName /Helv /Flags 32 /FontFile2 42 0 R >>")
      .stream(42, "", "font program bytes")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.str();
}

// qdf_text returns the file qpdf writes in QDF form: every object reachable
// from the trailer, streams uncompressed.
std::string qdf_text(const std::string& pdf) {
  // Turning object streams off as well keeps each object as plain text, so a string search sees
  // it. If qpdf fails, the result is empty and would satisfy a search for absence; the failure
  // recorded below is what fails the test then.
  auto out = testing::qpdf_convert(testing::pdf_bytes(pdf), {"--qdf", "--object-streams=disable"});
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? *out : std::string();
}

// Reads the document as it stands at the call, so the same line serves to find the hits before a
// removal and to re-check after it.
std::vector<AnnotationHit> hits_on(const Document& doc, ObjectId page, Rect region) {
  return annotations_meeting_regions(doc, page, std::vector<Rect>{region});
}

// Looks up an array held directly or behind one reference. The owner must exist and be a
// dictionary, since neither is checked. The result refers into the document, so read it before
// changing the document again. A missing key and an empty array look the same here; where the
// difference matters, ask the dictionary itself.
const Array& array_at(const Document& doc, ObjectId owner, std::string_view key) {
  // Static, because the function returns a reference and a plain local would be gone by then.
  static const Array kEmpty;
  const Object* v = (*doc.get(owner))->as_dict()->get(key);
  if (v && v->as_reference()) v = *doc.get(*v->as_reference());
  return v && v->as_array() ? *v->as_array() : kEmpty;
}

// Follows one field through the whole path: find the hit, remove it, check each list that named
// it, then save and search the bytes qpdf writes.
TEST(RemoveRegionAnnotations, FilledTextFieldLosesValueDefaultAndAppearance) {
  const std::string input = acroform_pdf();
  ASSERT_NE(qdf_text(input).find("SECRET-NAME"), std::string::npos) << "the fixture must hold the value";
  auto doc = Document::load(input);
  ASSERT_TRUE(doc.ok());
  // The region's y range, 690 to 710, overlaps the rectangle's 700 to 720, and its x range lies
  // within 100 to 300. Link 30 has the same rectangle, so its absence from the hits comes from
  // having no /AP.
  auto hits = hits_on(*doc, id(3), {150, 690, 160, 710});
  ASSERT_EQ(hits.size(), 1u) << "the link under the region has no appearance";
  EXPECT_EQ(hits[0].entry, Object::reference(10));

  const AnnotationRemoval removal = remove_region_annotations(*doc, hits);
  // The three values are the annotations removed, the form fields removed, and whether anything
  // removed can still be reached from the rest of the document.
  EXPECT_EQ(removal, (AnnotationRemoval{1, 1, false})) << "a font file reached through /DR is shared, not owned";
  // A removed object reads as null under its old number; the others keep theirs, which is why the
  // references below need no renumbering.
  EXPECT_TRUE(doc->find(id(10))->is_null());
  EXPECT_EQ(array_at(*doc, id(3), "Annots"),
            (Array{Object::reference(11), Object::reference(13), Object::reference(14), Object::reference(30)}));
  EXPECT_EQ(array_at(*doc, id(20), "Fields"),
            (Array{Object::reference(11), Object::reference(12), Object::reference(13)}));
  // The calculation order began as [10 12]. An entry left for 10 would keep the removed field
  // referenced from the form.
  EXPECT_EQ(array_at(*doc, id(20), "CO"), (Array{Object::reference(12)}));
  EXPECT_TRUE(hits_on(*doc, id(3), {150, 690, 160, 710}).empty()) << "the re-check finds nothing";
  EXPECT_EQ(*annotation_removal_disclosure(removal),
            "removed 1 annotation(s) that met a redaction region (their content is drawn from the annotation, not "
            "the page), including 1 form field(s): a removed field is removed everywhere it appears, with its "
            "value, and so are fields grouped under a parent that holds the value");

  // The saved file is judged twice: qpdf's check covers its structure, the text search below its
  // content. Either could pass while the other fails.
  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok());
  auto check = testing::qpdf_check(testing::pdf_bytes(*saved));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;
  // Once unreferenced objects are dropped, as the final write does, neither
  // the value, the default nor the appearance's text is anywhere in the file.
  const std::string out = qdf_text(*saved);
  for (const char* gone : {"SECRET-NAME", "SECRET-DEFAULT"}) EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  EXPECT_NE(out.find("Springfield"), std::string::npos) << "the other field stays";
}

// The region meets only button A on page 3. Button B sits on page 4 and no region is given there,
// so it is reached through group 12, whose /V holds the value for both buttons.
TEST(RemoveRegionAnnotations, RadioGroupWithValueOnItsParentGoesFromEveryPage) {
  auto doc = Document::load(acroform_pdf());
  ASSERT_TRUE(doc.ok());
  auto hits = hits_on(*doc, id(3), {90, 390, 110, 410});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].entry, Object::reference(14));

  const AnnotationRemoval removal = remove_region_annotations(*doc, hits);
  // Two annotations, buttons 14 and 15, but one field: both are widgets of group 12, which is
  // itself on no page and so adds nothing to the first number.
  EXPECT_EQ(removal, (AnnotationRemoval{2, 1, false}));
  for (uint32_t n : {12u, 14u, 15u}) EXPECT_TRUE(doc->find(id(n))->is_null()) << n;
  EXPECT_EQ(array_at(*doc, id(3), "Annots"),
            (Array{Object::reference(10), Object::reference(11), Object::reference(13), Object::reference(30)}));
  // Page 2's /Annots is a reference: it keeps pointing at an emptied array.
  EXPECT_EQ((*doc->get(id(4)))->as_dict()->get("Annots")->as_reference(), id(5));
  EXPECT_TRUE(array_at(*doc, id(4), "Annots").empty());
  EXPECT_EQ(array_at(*doc, id(20), "Fields"),
            (Array{Object::reference(10), Object::reference(11), Object::reference(13)}));
  EXPECT_EQ(array_at(*doc, id(20), "CO"), (Array{Object::reference(10)}));
  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok());
  auto check = testing::qpdf_check(testing::pdf_bytes(*saved));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;

  // A field above the group loses the group from its /Kids.
  Document nested = two_page_doc("[14 0 R]", "[15 0 R]",
                                 {{12, "<< /FT /Btn /T (choice) /V /B /Parent 16 0 R /Kids [14 0 R 15 0 R] >>"},
                                  {14, "<< /Subtype /Widget /Parent 12 0 R /Rect [0 0 10 10] /AP << >> >>"},
                                  {15, "<< /Subtype /Widget /Parent 12 0 R /Rect [0 0 10 10] /AP << >> >>"},
                                  {16, "<< /T (section) /Kids [12 0 R 17 0 R] >>"},
                                  {17, "<< /FT /Tx /T (other) /Parent 16 0 R >>"},
                                  {20, "<< /Fields [16 0 R] >>"}},
                                 "/AcroForm 20 0 R");
  // Field 16 has a name but no value, so the removal goes up no further than 12. Field 16 stays in
  // /Fields with its other kid, 17, and loses only the group from its /Kids.
  EXPECT_EQ(remove_region_annotations(nested, hits_on(nested, id(3), {0, 0, 5, 5})), (AnnotationRemoval{2, 1, false}));
  EXPECT_EQ(array_at(nested, id(16), "Kids"), (Array{Object::reference(17)}));
  EXPECT_EQ(array_at(nested, id(20), "Fields"), (Array{Object::reference(16)}));
  EXPECT_FALSE((*nested.get(id(4)))->as_dict()->has("Annots")) << "a direct /Annots emptied is removed";
}

TEST(RemoveRegionAnnotations, XfaFormsKeepTheirWidgetsAndTheReCheckWarns) {
  auto doc = Document::load(acroform_pdf("/XFA 50 0 R"));
  // The fixture defines no object 50, so it is the /XFA entry in the form that the removal goes
  // by, not what the entry leads to.
  ASSERT_TRUE(doc.ok());
  const Rect region{150, 690, 160, 710};
  auto hits = hits_on(*doc, id(3), region);
  ASSERT_EQ(hits.size(), 1u);
  // A result equal to the default one means nothing was removed and nothing is flagged as
  // reachable, although a hit was passed in.
  EXPECT_EQ(remove_region_annotations(*doc, hits), (AnnotationRemoval{}));
  EXPECT_FALSE(doc->find(id(10))->is_null());
  auto again = hits_on(*doc, id(3), region);
  ASSERT_EQ(again.size(), 1u);
  // The page argument counts from zero and the message from one, so 0 is printed as "page 1". The
  // second argument is the number of hits the re-check found.
  EXPECT_EQ(annotation_recheck_warning(0, again.size()),
            "page 1: 1 annotation/form-field value(s) intersect a redaction region and were NOT redacted (content "
            "lives in the annotation or field /V, not the page) \xE2\x80\x94 flatten or remove these fields and "
            "re-verify");
  // With nothing removed there is nothing to disclose, so the caller gets no text instead of a
  // sentence about zero annotations.
  EXPECT_FALSE(annotation_removal_disclosure(AnnotationRemoval{}).has_value());
}

// chain_doc: widget 10 on page 3 below a chain of |levels| parents (11,
// 12, ...), the topmost holding /T and /V.
Document chain_doc(uint32_t levels) {
  std::vector<std::pair<uint32_t, std::string>> objs;
  // The ids run from 10 to 10 + levels, one more than the number of levels: 31 levels give 10 to
  // 41, which is 32 ids. At least one level is needed, because widget 10 names 11 as its parent in
  // any case.
  const uint32_t top = 10 + levels;
  objs.push_back({10, "<< /Subtype /Widget /Parent 11 0 R /Rect [0 0 10 10] /AP << >> >>"});
  // Each parent points down to n - 1 and, below the top, up to n + 1. The walk up from widget 10
  // has to pass every "mid" field before it meets the value.
  for (uint32_t n = 11; n <= top; ++n) {
    const std::string parent = n == top ? "" : "/Parent " + std::to_string(n + 1) + " 0 R";
    const std::string value = n == top ? "/T (top) /FT /Tx /V (Secret)" : "/T (mid)";
    objs.push_back({n, "<< " + value + " /Kids [" + std::to_string(n - 1) + " 0 R] " + parent + " >>"});
  }
  return two_page_doc("[10 0 R]", "", objs);
}

// wide_doc: field 10 (with /T and /V) whose /Kids are widget 11 and then
// |extra| further kids; with |deep| the extra kids form a chain instead,
// each the only kid of the one before.
Document wide_doc(uint32_t extra, bool deep) {
  Document doc =
      two_page_doc("[11 0 R]", "", {{11, "<< /Subtype /Widget /Parent 10 0 R /Rect [0 0 10 10] /AP << >> >>"}});
  Array kids{Object::reference(11)};
  // The extra kids have no /Rect and stand in no page's /Annots, so they give the walk more to
  // visit without becoming hits or adding to the annotations counted as removed.
  for (uint32_t i = 0; i < extra; ++i) {
    const uint32_t n = 100 + i;
    Dictionary kid;
    kid.set("Subtype", Object::name("Widget"));
    // The last kid of a chain gets no /Kids, so the chain ends there and does not name an object
    // that was never made.
    if (deep && i + 1 < extra) kid.set("Kids", Object(Array{Object::reference(n + 1)}));
    doc.set(id(n), Object(std::move(kid)));
    // In a chain the root lists only the first extra kid, at depth 1; the others hang below it.
    // Kid number n is then at depth n, so |extra| is also the greatest depth.
    if (!deep || i == 0) kids.push_back(Object::reference(n));
  }
  // The dictionary is copied out of the temporary within this statement, so the pointer into it is
  // not kept.
  Dictionary root = *parsed("<< /FT /Tx /T (wide) /V (Secret) >>").as_dict();
  root.set("Kids", Object(std::move(kids)));
  doc.set(id(10), Object(std::move(root)));
  return doc;
}

// Each bound is tried on both sides: the last size that is still removed and the first that is
// not. Past a bound, or on a structure the walk cannot follow, the field stays whole instead of
// being half removed, and the re-check still reports it.
TEST(RemoveRegionAnnotations, FieldWalksStopAtTheirBoundsAndLeaveTheFieldInPlace) {
  const Rect region{0, 0, 5, 5};
  struct Case {
    std::string name;
    Document doc;
    bool removed;
  };
  std::vector<Case> cases;
  cases.push_back({"chain of 32 ids", chain_doc(31), true});
  cases.push_back({"chain needing a 33rd id", chain_doc(32), false});
  // 99,998 extra kids and widget 11 make 99,999, or 100,000 objects with the root. The next case
  // adds one more and is left in place.
  cases.push_back({"99,999 kids under the root", wide_doc(99'998, false), true});
  cases.push_back({"100,000 kids under the root", wide_doc(99'999, false), false});
  // Kids 100 to 131 form the chain, so 131 is at depth 32. One more, 132 at depth 33, is too deep.
  cases.push_back({"a kid at depth 32", wide_doc(32, true), true});
  cases.push_back({"a kid at depth 33", wide_doc(33, true), false});
  {
    Document looped = chain_doc(3);
    // This replaces the top of the chain: 11 leads to 12, 12 to 13, and 13 now back to 11. The
    // walk up has no topmost field to end on, although 13 holds a value.
    looped.set(id(13), parsed("<< /T (top) /V (Secret) /Kids [12 0 R] /Parent 11 0 R >>"));
    cases.push_back({"a /Parent loop", std::move(looped), false});
  }
  // Page 4 stands among the field's /Kids. Removing all that lies under field 11 would take a page
  // with it, so the field is refused as a whole.
  cases.push_back({"a field whose /Kids reach a page",
                   two_page_doc("[10 0 R]", "",
                                {{10, "<< /Subtype /Widget /Parent 11 0 R /Rect [0 0 10 10] /AP << >> >>"},
                                 {11, "<< /T (f) /V (Secret) /Kids [10 0 R 4 0 R] >>"}}),
                   false});
  cases.push_back(
      {"a /Parent that is not a reference",
       two_page_doc("[10 0 R]", "",
                    {{10, "<< /Subtype /Widget /Parent << /T (f) /V (x) >> /Rect [0 0 10 10] /AP << >> >>"}}),
       false});
  // Not const, since the removal edits the case's own document. Each case has its own, so what one
  // removes cannot affect the next.
  for (Case& c : cases) {
    auto hits = hits_on(c.doc, id(3), region);
    ASSERT_EQ(hits.size(), 1u) << c.name;
    const AnnotationRemoval removal = remove_region_annotations(c.doc, hits);
    EXPECT_EQ(removal.annotations_removed, c.removed ? 1u : 0u) << c.name;
    // The re-check must be empty exactly when the removal went through; a field that was left but
    // no longer found would go unreported.
    EXPECT_EQ(hits_on(c.doc, id(3), region).empty(), c.removed) << c.name << ": the re-check sees what stayed";
  }
}

// A removal can succeed and still leave content in use elsewhere. The cases share an appearance, a
// link back to the annotation and string values; the later ones show what must not raise the flag.
TEST(RemoveRegionAnnotations, ProvesNothingRemovedIsStillReachable) {
  const Rect region{0, 0, 5, 5};
  // The removed field's appearance is shared with a kept field.
  Document shared =
      two_page_doc("[10 0 R 11 0 R]", "",
                   {{10, "<< /Subtype /Widget /FT /Tx /T (a) /V (x) /Rect [0 0 10 10] /AP << /N 21 0 R >> >>"},
                    {11, "<< /Subtype /Widget /FT /Tx /T (b) /V (y) /Rect [50 50 60 60] /AP << /N 21 0 R >> >>"}});
  shared.set(id(21), stream_of("<< /Subtype /Form /BBox [0 0 10 10] >>", "(x) Tj"));
  AnnotationRemoval removal = remove_region_annotations(shared, hits_on(shared, id(3), region));
  // The field is removed all the same; the flag only reports that appearance 21 is still held by
  // field 11, which lies at 50 to 60, away from the region.
  EXPECT_EQ(removal, (AnnotationRemoval{1, 1, true}));
  EXPECT_EQ(annotation_still_reachable_warning(),
            "annotation/form-field content under a redaction region was removed, but part of it is still reachable "
            "from elsewhere in the document (a shared value or appearance, or a field that still points at it) "
            "\xE2\x80\x94 this output is not proven clean; flatten or remove these fields in the source and "
            "re-verify");

  // A kept popup whose /Parent is the removed annotation still points at it.
  Document popup = two_page_doc("[10 0 R 12 0 R]", "",
                                {{10, "<< /Subtype /Text /Rect [0 0 10 10] /Contents (note) /AP << >> >>"},
                                 {12, "<< /Subtype /Popup /Parent 10 0 R /Rect [50 50 60 60] >>"}});
  // The popup is kept because it lies outside the region, and its /Parent still names 10. A
  // pointer back at the removed annotation is enough for the flag, even with none of its content
  // shared.
  EXPECT_TRUE(remove_region_annotations(popup, hits_on(popup, id(3), region)).still_reachable);

  // A shared string value, and a direct annotation whose /Contents string is
  // an object a kept annotation also names.
  Document value =
      two_page_doc("[10 0 R 11 0 R << /Subtype /FreeText /Rect [0 0 4 4] /Contents 23 0 R /AP << >> >>]", "",
                   {{10, "<< /Subtype /Widget /FT /Tx /T (a) /V 22 0 R /Rect [0 0 10 10] >>"},
                    {11, "<< /Subtype /Widget /FT /Tx /T (b) /V 22 0 R /Rect [50 50 60 60] /Contents 23 0 R >>"},
                    {22, "(shared secret)"},
                    {23, "(comment)"}});
  removal = remove_region_annotations(value, hits_on(value, id(3), region));
  // Two annotations, widget 10 and the direct /FreeText, but one field, as the latter is no form
  // field. Kept widget 11 still names both strings, 22 and 23.
  EXPECT_EQ(removal, (AnnotationRemoval{2, 1, true}));
  EXPECT_EQ(array_at(value, id(3), "Annots"), (Array{Object::reference(11)})) << "the direct hit is gone too";

  // Owned numbers, names and font resources never count; nothing of it is
  // reachable here once the widget is gone.
  Document clean = two_page_doc("[10 0 R]", "",
                                {{10,
                                  "<< /Subtype /Widget /FT /Ch /T (a) /V 24 0 R /Opt [(one) (two)] /Rect [0 0 10 10] "
                                  "/MK << /CA 25 0 R >> /AP << /N 21 0 R >> >>"},
                                 {24, "/one"},
                                 {25, "3"}});
  clean.set(id(21), stream_of("<< /Subtype /Form /BBox [0 0 10 10] >>", "(one) Tj"));
  // The choice value 24 is a name and the caption 25 a number, and nothing kept refers to them or
  // to appearance 21, so the flag stays down.
  EXPECT_EQ(remove_region_annotations(clean, hits_on(clean, id(3), region)), (AnnotationRemoval{1, 1, false}));

  // A direct widget dictionary is left alone (and reported by the re-check).
  Document direct = two_page_doc("[<< /Subtype /Widget /FT /Tx /V (x) /Rect [0 0 10 10] >>]", "", {});
  // Unlike the direct /FreeText above, which was taken out of /Annots, a widget needs an object of
  // its own to be removed as a field. The default result says that nothing was touched.
  EXPECT_EQ(remove_region_annotations(direct, hits_on(direct, id(3), region)), (AnnotationRemoval{}));
  EXPECT_EQ(hits_on(direct, id(3), region).size(), 1u);
  EXPECT_EQ(remove_region_annotations(direct, {}), (AnnotationRemoval{}));
}

// Each pair is asked in both orders, so the answer must not depend on which set comes first. Sets
// a and c share only 3, which is enough to make them not disjoint; an empty set is disjoint from a
// full one.
TEST(IdSetsDisjoint, ComparesEitherWay) {
  const ObjectIdSet a{id(1), id(2), id(3)}, b{id(4)}, c{id(3), id(9)}, empty;
  EXPECT_TRUE(id_sets_disjoint(a, b));
  EXPECT_TRUE(id_sets_disjoint(b, a));
  EXPECT_FALSE(id_sets_disjoint(a, c));
  EXPECT_FALSE(id_sets_disjoint(c, a));
  EXPECT_TRUE(id_sets_disjoint(empty, a));
  // An id is its number and its generation together: 5 1 meets 5 1, but 5 1 and 5 0 are different
  // objects.
  EXPECT_FALSE(id_sets_disjoint(ObjectIdSet{{5, 1}}, ObjectIdSet{{5, 1}}));
  EXPECT_TRUE(id_sets_disjoint(ObjectIdSet{{5, 1}}, ObjectIdSet{{5, 0}}));
}

}  // namespace
}  // namespace veskar
