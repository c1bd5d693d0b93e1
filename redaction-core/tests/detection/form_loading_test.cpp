/*
 * Checks how a page's named resources are resolved for painting, how form XObjects are decoded
 * within byte budgets, and how text inside nested forms is collected. The first half builds a
 * small document, takes the resource chain of its first page and queries DetectPaintResources by
 * name, with a shared FormCache holding loaded forms and the count of decoded bytes. The second
 * half interprets the page's content first, then hands the form placements found there to
 * collect_form_texts, which leaves its texts and an incomplete flag in a FormTextWalk.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "page_fixtures.hpp"
#include "veskar/content/model.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/detect/form_text.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

using testing::fixture_document;
using testing::FixtureDoc;

constexpr size_t kMiB = size_t{1} << 20;

// A form stream whose content decodes to |bytes| bytes, mostly a comment.
std::string big_form_data(size_t bytes) {
  // Two operators come first and the rest is a single comment, so the form is large to decode but
  // parses to two operations. The fixed part is 14 bytes and the closing newline one, which makes
  // the result exactly |bytes| long; |bytes| must be at least 15, or the unsigned subtraction
  // wraps.
  std::string content = "0 0 1 1 re f\n%";
  content.append(bytes - content.size() - 1, 'x');
  content += '\n';
  return testing::flate_compress(content);
}

// Keeps together what the paint resources are built from. Members are destroyed in reverse order,
// so paint goes before the cache, the dictionaries and the document. Tests hold it by pointer, so
// the addresses of doc and owned stay the same when it is returned.
struct Resources {
  Document doc;
  std::vector<Dictionary> owned;
  std::shared_ptr<FormCache> cache = std::make_shared<FormCache>();
  std::unique_ptr<DetectPaintResources> paint;
};

// page_resources returns the resources of the first page of a document whose
// page has |resources| and the further |streams| and |extra| objects.
std::unique_ptr<Resources> page_resources(const std::string& resources,
                                          std::vector<std::tuple<int, std::string, std::string>> streams = {},
                                          std::vector<std::pair<int, std::string>> extra = {}) {
  FixtureDoc d;
  // The page has no content, because the tests look names up directly instead of interpreting
  // operators.
  d.pages.push_back({"", resources});
  d.streams = std::move(streams);
  d.extra = std::move(extra);
  auto r = std::make_unique<Resources>();
  // The order matters: the dictionaries are read from the stored document, and paint is built from
  // both, so each must be in its final place first.
  r->doc = fixture_document(d);
  r->owned = inherited_resources_chain(r->doc, page_list(r->doc).pages.at(0));
  r->paint = std::make_unique<DetectPaintResources>(r->doc, page_resource_chain(r->owned), r->cache);
  return r;
}

TEST(DetectPaintResources, ColourSpacesGraphicsStatesAndDefaults) {
  auto r = page_resources(
      "<< /ColorSpace << /RGB1 [/DeviceRGB] /ICC [/ICCBased 7 0 R] /Named /DeviceCMYK >> "
      "/ExtGState << /Half << /ca 0.5 >> /Mul << /BM [/Multiply /Normal] >> /Tr << /TR /Identity /TR2 /Default >> "
      "/Off << /SMask /None /CA 1 >> >> >>",
      {{7, "/N 3", "icc"}});
  EXPECT_EQ(r->paint->colour_space("RGB1"), ColourFamily::Rgb);
  // Pattern is also the answer for a name that is not defined; the ICC space gets it despite its
  // three components, whereas a plain device name or a one-element array resolves to its family.
  EXPECT_EQ(r->paint->colour_space("ICC"), ColourFamily::Pattern);
  EXPECT_EQ(r->paint->colour_space("Undefined"), ColourFamily::Pattern);
  EXPECT_EQ(r->paint->colour_space("Named"), ColourFamily::Cmyk);

  struct Case {
    const char* name;
    // An empty value means that the graphics state does not set the parameter, which differs from
    // false: /Half sets only the fill alpha, so its stroke stays empty.
    std::optional<bool> fill, stroke, blend, soft_mask, transfer;
  };
  // Alpha 0.5 gives false and alpha 1 gives true. For the /BM array the first mode, Multiply,
  // decides, although Normal is also listed. A /SMask of /None counts as true because the flag
  // says that there is no soft mask.
  const Case cases[] = {
      {"Half", false, {}, {}, {}, {}},
      {"Mul", {}, {}, false, {}, {}},
      {"Tr", {}, {}, {}, {}, true},
      {"Off", {}, true, {}, true, {}},
  };
  for (const Case& c : cases) {
    const std::optional<ExtGStateFlags> f = r->paint->ext_gstate(c.name);
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(f->fill_opaque, c.fill) << c.name;
    EXPECT_EQ(f->stroke_opaque, c.stroke) << c.name;
    EXPECT_EQ(f->normal_blend, c.blend) << c.name;
    EXPECT_EQ(f->no_soft_mask, c.soft_mask) << c.name;
    EXPECT_EQ(f->identity_transfer, c.transfer) << c.name;
  }
  EXPECT_FALSE(r->paint->ext_gstate("Missing").has_value());
  EXPECT_FALSE(r->paint->default_spaces());

  // A colour space dictionary that cannot be reached is answered as if it held default spaces, the
  // same as one that really has /DefaultRGB.
  EXPECT_TRUE(page_resources("<< /ColorSpace 99 0 R >>")->paint->default_spaces()) << "a broken reference";
  EXPECT_TRUE(page_resources("<< /ColorSpace << /DefaultRGB /DeviceGray >> >>")->paint->default_spaces());
}

TEST(DetectPaintResources, FormsLoadOncePerWalkWithinTheBudget) {
  auto forms = page_resources(
      "<< /XObject << /Good 7 0 R /Bad 8 0 R /Img 9 0 R /Five 501 0 R /BoxFive 502 0 R /NoType 503 0 R "
      "/Direct << /Length 0 >> >> >>",
      {{7, "/Subtype /Form /BBox [10 20 0 0] /Matrix [2 0 0 2 5 5] /Resources << >>", "0 0 1 1 re f"},
       {8, "/Subtype /Form /Filter /NoSuchFilter", "zz"},
       {9, "/Subtype /Image /Width 1 /Height 1", "x"},
       {501, "/Subtype /Form /Matrix [1 0 0 1 0]", "0 0 1 1 re f"},
       {502, "/Subtype /Form /BBox [0 0 1 1 1]", "0 0 1 1 re f"},
       {503, "", "0 0 1 1 re f"}});
  DetectPaintResources& r = *forms->paint;

  FormLookup good = r.form_xobject("Good", true);
  ASSERT_TRUE(std::holds_alternative<FormXObject>(good));
  const FormXObject& form = std::get<FormXObject>(good);
  // The corners are given in reverse as [10 20 0 0] and come back ordered.
  EXPECT_EQ(form.bbox, (Rect{0, 0, 10, 20}));
  EXPECT_EQ(form.matrix, (Matrix{2, 0, 0, 2, 5, 5}));
  EXPECT_EQ(form.operations->size(), 2u);
  EXPECT_TRUE(form.indirect);
  EXPECT_NE(form.resources, nullptr);
  // The content "0 0 1 1 re f" is 12 bytes and holds the two operators counted above.
  const size_t once = forms->cache->decoded_bytes;
  EXPECT_EQ(once, 12u);
  FormLookup again = r.form_xobject("Good", true);
  // This compares pointers, not contents: the second lookup must return the same parsed list, and
  // the unchanged byte count shows that nothing was decoded again.
  EXPECT_EQ(std::get<FormXObject>(again).operations, form.operations) << "loaded once";
  EXPECT_EQ(forms->cache->decoded_bytes, once);

  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("Bad", true)));
  // Taken after the first failure, so the check holds whatever that attempt itself added to the
  // count.
  const size_t after_bad = forms->cache->decoded_bytes;
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("Bad", true)));
  EXPECT_EQ(forms->cache->decoded_bytes, after_bad) << "a failed form is not tried again";

  // An image and an undefined name are not paintable, while a stream without /Subtype is
  // unreadable: it might have been a form, so it is not dismissed like the image.
  EXPECT_TRUE(std::holds_alternative<FormNotPaintable>(r.form_xobject("Img", true)));
  EXPECT_TRUE(std::holds_alternative<FormNotPaintable>(r.form_xobject("Missing", true)));
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("NoType", true)));
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("Five", true))) << "five-number /Matrix";
  FormLookup box_five = r.form_xobject("BoxFive", true);
  // A malformed /BBox is dropped and the form still loads, unlike the malformed /Matrix just
  // above, which makes the form unreadable.
  ASSERT_TRUE(std::holds_alternative<FormXObject>(box_five)) << "five-number /BBox";
  EXPECT_FALSE(std::get<FormXObject>(box_five).bbox.has_value());
  EXPECT_NE(std::get<FormXObject>(box_five).resources, nullptr) << "no /Resources of its own: read with empty ones";
  // Passing false refuses the content even though this form is already in the cache.
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r.form_xobject("Good", false))) << "content not wanted";
}

TEST(DetectPaintResources, TheWalkBudgetRunsOutOnTheThirdTwelveMebibyteForm) {
  const std::string twelve = big_form_data(12 * kMiB);
  auto r = page_resources("<< /XObject << /A 501 0 R /B 502 0 R /C 503 0 R /D 504 0 R >> >>",
                          {{501, "/Subtype /Form /Filter /FlateDecode", twelve},
                           {502, "/Subtype /Form /Filter /FlateDecode", twelve},
                           {503, "/Subtype /Form /Filter /FlateDecode", twelve},
                           {504, "/Subtype /Form /Filter /FlateDecode", big_form_data(kMiB)}});
  for (const char* name : {"A", "B"}) {
    FormLookup f = r->paint->form_xobject(name, true);
    ASSERT_TRUE(std::holds_alternative<FormXObject>(f)) << name;
    EXPECT_FALSE(std::get<FormXObject>(f).partial) << name;
  }
  // Two forms of 12 MiB are charged in full. The third does not fit in what is left, so it uses up
  // the budget and is unreadable, not partial; the 1 MiB form after it then finds nothing left.
  EXPECT_EQ(r->cache->decoded_bytes, 24 * kMiB);
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r->paint->form_xobject("C", true)));
  EXPECT_EQ(r->cache->decoded_bytes, kFormWalkDecodeBudget);
  EXPECT_TRUE(std::holds_alternative<FormUnreadable>(r->paint->form_xobject("D", true))) << "even a small one";
  EXPECT_TRUE(std::holds_alternative<FormXObject>(r->paint->form_xobject("A", true))) << "cached forms stay";

  // A new page gets its own cache, so its count starts at zero. This form meets the cap for a
  // single stream, which gives a partial form instead of an unreadable one.
  auto big = page_resources("<< /XObject << /Big 501 0 R >> >>",
                            {{501, "/Subtype /Form /Filter /FlateDecode", big_form_data(20 * kMiB)}});
  FormLookup f = big->paint->form_xobject("Big", true);
  ASSERT_TRUE(std::holds_alternative<FormXObject>(f));
  EXPECT_TRUE(std::get<FormXObject>(f).partial);
  // The cut falls inside the trailing comment, after both operators, so neither is lost.
  EXPECT_EQ(std::get<FormXObject>(f).operations->size(), 2u);
  EXPECT_EQ(big->cache->decoded_bytes, kFormStreamDecodeCap);
}

// form_texts runs the form-text walk over the first page of |d|.
FormTextWalk form_texts(const Document& doc) {
  const ObjectId page = page_list(doc).pages.at(0);
  const PageFonts fonts = page_font_map(doc, page);
  auto ids = doc.page_contents(page);
  EXPECT_TRUE(ids.ok());
  auto read = page_content_ops(doc, std::span<const ObjectId>(*ids));
  const auto& ops = std::get<ContentParsed<ContentOp>>(read).operations;
  // Interpreting with the identity matrix keeps positions in page space. Only the form placements
  // and their states go on to the walk, so text shown by the page itself does not appear in its
  // result.
  const InterpretedText text = interpret_text(ops, fonts.fonts, Matrix::identity(), new_text_extractor());
  const std::vector<Dictionary> owned = inherited_resources_chain(doc, page);
  FormTextWalk walk(doc);
  // The walk starts at depth 0, which is the depth of a form drawn directly by the page.
  collect_form_texts(walk, page_resource_chain(owned), fonts, text.forms, text.form_states, {}, 0);
  return walk;
}

std::string texts_of(const FormTextWalk& walk) {
  // Each collected text ends with a bar, so the result shows where one form stops and the next
  // begins; shown items that are not glyphs are skipped.
  std::string out;
  for (const FormText& t : walk.texts) {
    for (const ShownItem& item : t.shown.items) {
      if (const auto* g = std::get_if<PlacedGlyph>(&item)) out += glyph_text_or_code(*g);
    }
    out += "|";
  }
  return out;
}

TEST(FormText, FollowsFormsIntoPageSpace) {
  FixtureDoc d;
  d.pages.push_back({"q 1 0 0 1 100 0 cm /Fm Do Q /Self Do /Img Do",
                     "<< /Font << /F1 5 0 R >> /XObject << /Fm 501 0 R /Self 502 0 R /Img 503 0 R >> >>"});
  // No /Resources: the page's font is used.
  d.streams.push_back({501, "/Subtype /Form /BBox [0 0 612 792]", "BT /F1 10 Tf 10 20 Td (Hi) Tj ET"});
  // The form lists itself in its own resources and draws itself after its text.
  d.streams.push_back({502,
                       "/Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
                       "/XObject << /Self 502 0 R >> >>",
                       "BT /F1 10 Tf (Me) Tj ET /Self Do"});
  d.streams.push_back({503, "/Subtype /Image /Width 1 /Height 1", "x"});
  const Document doc = fixture_document(d);
  const FormTextWalk walk = form_texts(doc);
  EXPECT_EQ(texts_of(walk), "Hi|Me|") << "the self-drawing form is followed once";
  EXPECT_TRUE(walk.incomplete) << "its inner placement";
  ASSERT_EQ(walk.texts.size(), 2u);
  // A key path holds the index of the drawing operator at each level, counted from zero. On the
  // page q is 0, cm 1 and the first Do 2; in that form BT, Tf and Td come before Tj at 3. /Self is
  // drawn by operator 4, and its Tj is operator 2.
  EXPECT_EQ(walk.texts[0].key_path, (PaintKey{2, 3}));
  EXPECT_EQ(walk.texts[1].key_path, (PaintKey{4, 2}));
  const auto& h = std::get<PlacedGlyph>(walk.texts[0].shown.items[0]);
  // The page's cm shifts by 100 and the form's Td by 10, which gives 110; the tolerance leaves
  // room for the glyph's own box.
  EXPECT_NEAR(h.box.x0, 110, 1) << "placed in page space";

  // The image alone adds nothing and leaves the walk complete.
  FixtureDoc image;
  image.pages.push_back({"/Img Do", "<< /XObject << /Img 503 0 R >> >>"});
  image.streams.push_back({503, "/Subtype /Image /Width 1 /Height 1", "x"});
  const FormTextWalk image_walk = form_texts(fixture_document(image));
  EXPECT_TRUE(image_walk.texts.empty());
  EXPECT_FALSE(image_walk.incomplete);
}

TEST(FormText, FormsBeyondDepthFourAreNotFollowed) {
  // Builds forms that each show their number and then draw the next. The last one names a further
  // form in its resources but does not draw it, so the chain ends without an unresolved placement.
  auto chain = [](int levels) {
    FixtureDoc d;
    d.pages.push_back({"/X1 Do", "<< /Font << /F1 5 0 R >> /XObject << /X1 501 0 R >> >>"});
    for (int k = 1; k <= levels; ++k) {
      const std::string next = std::to_string(k + 1);
      d.streams.push_back(
          {500 + k,
           "/Subtype /Form /BBox [0 0 9 9] /Resources << /Font << /F1 5 0 R >> /XObject << /X" + next + " " +
               std::to_string(501 + k) + " 0 R >> >>",
           "BT /F1 10 Tf (" + std::to_string(k) + ") Tj ET" + (k < levels ? " /X" + next + " Do" : "")});
    }
    return form_texts(fixture_document(d));
  };
  const FormTextWalk five = chain(5);
  EXPECT_EQ(texts_of(five), "1|2|3|4|5|");
  EXPECT_FALSE(five.incomplete);
  // The page draws the first form with operator 0, four forms draw the next with operator 4, after
  // BT, Tf, Tj and ET, and the fifth shows its text with operator 2.
  EXPECT_EQ(five.texts.back().key_path, (PaintKey{0, 4, 4, 4, 4, 2}));
  const FormTextWalk six = chain(6);
  // The first five texts are kept when a sixth form is left out; only the flag tells the two
  // results apart.
  EXPECT_EQ(texts_of(six), "1|2|3|4|5|");
  EXPECT_TRUE(six.incomplete) << "the form at depth 5";
}

}  // namespace
}  // namespace veskar
