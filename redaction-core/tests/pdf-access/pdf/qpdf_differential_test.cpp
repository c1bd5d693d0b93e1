// Our loader held against libqpdf, an independent reader used only here:
// over hand-made fixtures and over files made at test time by Ghostscript and
// qpdf, both must see the same objects with the same values and the same
// pages in the same order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "../model_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "qpdf_view.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// from_qpdf converts what qpdf read into our object.
Object from_qpdf(const testing::QpdfValue& v) {
  using Kind = testing::QpdfValue::Kind;
  // Keys and values are parallel lists, so keys[i] belongs to items[i]. Streams use this too,
  // because their dictionary arrives in the same two lists.
  auto dict_of = [](const testing::QpdfValue& d) {
    Dictionary out;
    for (size_t i = 0; i < d.keys.size(); ++i) out.set(d.keys[i], from_qpdf(d.items[i]));
    return out;
  };
  switch (v.kind) {
    case Kind::Null:
      return Object::null();
    case Kind::Reference:
      return Object::reference(v.number, v.generation);
    case Kind::Bool:
      return Object::boolean(v.boolean);
    case Kind::Integer:
      return Object::integer(v.integer);
    case Kind::Real:
      // qpdf's text for the number is parsed to single precision. The later comparison is exact,
      // so the rounding here has to match our loader's: 0.1 must become the same nearest float on
      // both sides.
      return Object::real(std::strtof(v.text.c_str(), nullptr));
    case Kind::Name:
      return Object::name(v.text);
    case Kind::String:
      return Object::string(v.text);
    case Kind::Array: {
      Array a;
      for (const auto& e : v.items) a.push_back(from_qpdf(e));
      return Object(std::move(a));
    }
    case Kind::Dictionary:
      return Object(dict_of(v));
    case Kind::Stream: {
      Stream st;
      st.dict = dict_of(v);
      st.data = v.data;
      return Object(std::move(st));
    }
  }
  // Every case above returns; this line gives the function a value on the path that leaves the
  // switch.
  return Object::null();
}

// canonical returns |obj| with dictionary entries sorted by key and entries
// whose value is null dropped (qpdf treats /Key null as absent).
Object canonical(const Object& obj) {
  // Array elements keep their order and their nulls, because position carries meaning there. Only
  // dictionaries are sorted and thinned out, at every level of nesting.
  if (const Array* a = obj.as_array()) {
    Array out;
    for (const Object& e : *a) out.push_back(canonical(e));
    return Object(std::move(out));
  }
  auto sorted = [](const Dictionary& d) {
    // The map puts the keys in order, so two dictionaries with the same entries written in a
    // different order come out equal.
    std::map<std::string, Object> m;
    for (const DictEntry& e : d.entries()) {
      if (!e.value.is_null()) m.emplace(e.key, canonical(e.value));
    }
    Dictionary out;
    for (auto& [k, v] : m) out.set(k, v);
    return out;
  };
  if (const Dictionary* d = obj.as_dict()) return Object(sorted(*d));
  if (const Stream* s = obj.as_stream()) {
    Stream out;
    out.dict = sorted(s->dict);
    // Stream data is compared byte for byte as it stands; only the dictionary is normalised.
    out.data = s->data;
    return Object(std::move(out));
  }
  return obj;
}

std::string show(const Object& obj) {
  std::string out;
  Object o = obj;
  if (Stream* s = o.as_stream()) {
    out = "stream of " + std::to_string(s->data.size()) + " bytes ";
    // The dictionary is copied into a new object before o is overwritten, which matters because s
    // points into o. After this line s must not be used again.
    o = Object(s->dict);
  }
  if (!write_value(out, o).ok()) out += "(unwritable)";
  // Cut to 400 characters so that one large object does not swamp the failure message.
  return out.substr(0, 400);
}

// The ASSERT macros in here end only this helper, so a caller goes on to its next file after a
// failure.
void expect_same_as_qpdf(const std::string& label, const std::string& bytes) {
  SCOPED_TRACE(label);
  auto ours = Document::load(bytes);
  ASSERT_TRUE(ours.ok()) << ours.error().text();
  // The first reason is read only when the check fails, which is when the list has an entry 0.
  EXPECT_TRUE(ours->unreadable().empty()) << ours->unreadable()[0].reason;

  const testing::QpdfView q = testing::read_with_qpdf(label, bytes);
  std::map<ObjectId, Object> theirs;
  for (const auto& object : q.objects)
    theirs.emplace(ObjectId{object.number, object.generation}, from_qpdf(object.value));
  // A repair by qpdf would mean comparing our reading with a guess at a damaged file, so a warning
  // counts as a failure.
  EXPECT_FALSE(q.warnings) << "qpdf had to repair the fixture";

  // Every object qpdf holds we hold with the same value, and we hold nothing
  // else except the cross-reference streams qpdf does not list as objects.
  size_t compared = 0;
  for (const auto& [id, value] : theirs) {
    const Object* mine = ours->find(id);
    if (mine == nullptr) {
      // Reports the missing object and carries on, so one gap does not hide differences in the
      // rest.
      ADD_FAILURE() << "missing " << object_id_text(id);
      continue;
    }
    EXPECT_EQ(canonical(*mine), canonical(value))
        << object_id_text(id) << "\n ours:   " << show(*mine) << "\n theirs: " << show(value);
    ++compared;
  }
  // The loop above cannot notice objects that we alone hold, so this one goes the other way and
  // lets through nothing but streams of type XRef.
  for (const auto& [id, obj] : ours->objects()) {
    if (theirs.count(id) != 0) continue;
    const Stream* s = obj.as_stream();
    EXPECT_TRUE(s != nullptr && s->dict.type_is("XRef")) << "extra " << object_id_text(id) << ": " << show(obj);
  }
  // If qpdf had returned no objects, the first loop would have passed without comparing anything.
  EXPECT_GT(compared, 0u);

  auto pages = ours->page_ids();
  ASSERT_TRUE(pages.ok()) << pages.error().text();
  std::vector<ObjectId> their_pages;
  for (const auto& [number, generation] : q.pages) their_pages.push_back(ObjectId{number, generation});
  // Compared as lists, so the same pages in a different order fail.
  EXPECT_EQ(*pages, their_pages);
  // The qpdf side is not passed through canonical; a reference comes out of canonical unchanged,
  // so two plain references can be compared directly.
  EXPECT_EQ(canonical(*ours->trailer().get("Root")), from_qpdf(q.root));
}

// Draws five pages with two fonts, escaped parentheses, a byte outside ASCII, an image and a
// filled box. The image needs 8 × 8 = 64 bytes, and the operator calls the procedure until it has
// them. The last test looks for "Page 5", so the repeat count cannot go below five.
const char* kPostScript = R"(%!PS
/page 1 def
5 {
  /Helvetica findfont 24 scalefont setfont
  72 700 moveto (Page ) show page 10 string cvs show
  /Times-Roman findfont 12 scalefont setfont
  72 650 moveto (Some text \(with parentheses\) and caf\351) show
  gsave 100 400 translate 50 50 scale
  8 8 8 [8 0 0 8 0 0] {<00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff>} image
  grestore
  0.5 setgray 72 300 200 100 rectfill
  showpage
  /page page 1 add def
} repeat
)";

TEST(QpdfDifferential, HandMadeFixtures) {
  FixturePdf classic;
  // Gathers values that two readers could easily take differently: #20 in names stands for a
  // space, the real 0.1 has no exact binary form, and /Nul null is an entry that one side may keep
  // and the other drop.
  classic.object(1, "<< /Type /Catalog /Pages 2 0 R /Names#20X /A#20B /Real 0.1 /Neg -7 /Nul null >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .stream(4, "/Extra (x\\)y) /Hex <00ff>", "BT (hello) Tj ET")
      .object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100.5] /Rotate 90 >>")
      .xref_table()
      .trailer()
      .startxref();
  expect_same_as_qpdf("classic", classic.str());

  FixturePdf packed;
  testing::XrefStreamForm form;
  form.png_up_predictor = true;
  // Objects 2, 3 and 6 go into object stream 5 and are listed by cross-reference stream 7, whose
  // data uses the PNG predictor. Object 7 is thus one of the extras that the comparison has to
  // allow for.
  packed.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .packed(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .packed(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
      .packed(6, "[1 2.5 (s) /N]")
      .stream(4, "", "q Q", testing::Compress::Flate)
      .object_stream(5)
      .xref_stream(7, "/Root 1 0 R", form)
      .startxref();
  expect_same_as_qpdf("object streams", packed.str());

  FixturePdf updated;
  updated.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .xref_table()
      .trailer()
      .startxref();
  // The update replaces page 3, so both readers have to report the 300 by 300 box and not the
  // older 612 by 792 one.
  updated.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>").xref_table().trailer().startxref();
  expect_same_as_qpdf("incremental update", updated.str());
  expect_same_as_qpdf("hybrid", model_fixtures::hybrid_file());
}

TEST(QpdfDifferential, FilesMadeByGhostscriptAndQpdf) {
  auto made = testing::ps_to_pdf(kPostScript);
  ASSERT_TRUE(made.ok()) << made.error();
  expect_same_as_qpdf("ghostscript", *made);
  const std::vector<std::pair<std::string, std::vector<std::string>>> conversions = {
      {"qdf", {"--qdf"}},
      {"object streams", {"--object-streams=generate"}},
      {"linearized", {"--linearize"}},
      {"uncompressed", {"--object-streams=disable", "--compress-streams=n"}},
      {"uncompressed newlines", {"--newline-before-endstream", "--stream-data=uncompress"}},
  };
  for (const auto& [label, args] : conversions) {
    // Each conversion starts from the same Ghostscript file, not from the previous result, so a
    // failure points to one set of options.
    auto converted = testing::qpdf_convert(testing::pdf_bytes(*made), args);
    ASSERT_TRUE(converted.ok()) << converted.error();
    expect_same_as_qpdf(label, *converted);
  }
}

TEST(QpdfDifferential, OurOutputReadsTheSameInQpdf) {
  auto made = testing::ps_to_pdf(kPostScript);
  ASSERT_TRUE(made.ok()) << made.error();
  // The source is packed into object streams first, so saving has to cope with objects that had no
  // file offset of their own.
  auto packed = testing::qpdf_convert(testing::pdf_bytes(*made), {"--object-streams=generate"});
  ASSERT_TRUE(packed.ok()) << packed.error();
  auto doc = Document::load(*packed);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  auto saved = save_document(*doc);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  auto check = testing::qpdf_check(testing::pdf_bytes(*saved));
  ASSERT_TRUE(check.ok()) << check.error();
  // A check that ran is not yet a pass: the assertion above only shows that the tool gave a
  // result, and this one looks at its verdict.
  EXPECT_TRUE(check->clean()) << check->output;
  // Loads the saved bytes afresh in both readers, so it shows that they agree on our output, not
  // that the output equals the input. The text search below ties it back to the source.
  expect_same_as_qpdf("saved", *saved);
  // The text survives the round trip for an independent reader.
  auto text = testing::pdftotext_text(testing::pdf_bytes(*saved));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("Page 5"), std::string::npos);
}

}  // namespace
}  // namespace veskar
