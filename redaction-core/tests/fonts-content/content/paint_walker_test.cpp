/*
 * Drives the paint walker over short content strings and checks the records it produces: box, gray
 * level, operation key and clip shapes. Resources come from in-memory maps, so no PDF document is
 * needed. The helpers decode a string, walk it with a fresh stack and output, and compare the
 * records in painting order. Later tests cover the limits on saved states, form nesting, form
 * operations and records, and check where the walk admits through its incomplete flag that paint
 * may have been left out.
 */
#include "veskar/content/paint_walker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "veskar/pdf/content_ops.hpp"

namespace veskar {
namespace {

std::vector<ContentOp> ops(std::string_view text) {
  auto r = decode_content(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<ContentOp>{};
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Resources held in plain maps; every form is looked up by name and the
// lookups' |allowed| flags are kept for the budget tests.
class MapResources : public PaintResources {
 public:
  // The transparent comparator std::less<> lets find take a string_view without building a
  // std::string first.
  std::map<std::string, ColourFamily, std::less<>> spaces;
  std::map<std::string, ExtGStateFlags, std::less<>> gstates;
  std::map<std::string, FormLookup, std::less<>> forms;
  bool defaults = false;
  std::vector<bool> allowed_seen;
  int incomplete_marks = 0;

  // An unlisted name answers Pattern, the family whose colours the walker treats as unknown.
  ColourFamily colour_space(std::string_view name) override {
    auto it = spaces.find(name);
    return it == spaces.end() ? ColourFamily::Pattern : it->second;
  }
  std::optional<ExtGStateFlags> ext_gstate(std::string_view name) override {
    auto it = gstates.find(name);
    if (it == gstates.end()) return std::nullopt;
    return it->second;
  }
  bool default_spaces() override { return defaults; }
  FormLookup form_xobject(std::string_view name, bool allowed) override {
    // The flag is only recorded, and the form is handed back even when it is false. The budget
    // test therefore also shows that the walker itself refuses forms beyond its limit.
    allowed_seen.push_back(allowed);
    auto it = forms.find(name);
    return it == forms.end() ? FormLookup{FormNotPaintable{}} : it->second;
  }
  void mark_incomplete() override { ++incomplete_marks; }
};

// Without further arguments the form has no bounding box and leaves coordinates unchanged. The id
// matters for recursion: two entries with the same id are the same form to the walker.
FormXObject form_of(std::string_view content, std::shared_ptr<PaintResources> resources, uint32_t id,
                    std::optional<Rect> bbox = std::nullopt, Matrix matrix = {}) {
  FormXObject f;
  f.bbox = bbox;
  f.matrix = matrix;
  f.operations = std::make_shared<const std::vector<ContentOp>>(ops(content));
  f.resources = std::move(resources);
  f.id = ObjectId{id, 0};
  f.indirect = true;
  return f;
}

WalkOutput walk(std::string_view content, PaintResources& res, const WalkState& initial = {}) {
  WalkOutput out;
  std::vector<ObjectId> stack;
  const std::vector<ContentOp> list = ops(content);
  walk_paint_coverage(list, res, initial, {}, 0, stack, out);
  return out;
}

// Summary of one record, for tables.
struct Rec {
  // Expected values for one record. The gray is compared only when the colour is known, so the 0
  // in rows with colour_ok false carries no meaning. The shapes flag says only whether an outline
  // is present, as for strokes and for fills that are not plain rectangles.
  Rect box;
  bool colour_ok;
  double gray;
  PaintKey key;
  bool shapes;
  // Follows only the direct operators such as g, rg and k: a colour set through cs and sc changes
  // gray but leaves this value alone. In the table, strokes have 0.5 here whatever their colour.
  double device_gray;
};

void expect_records(const WalkOutput& out, const std::vector<Rec>& want) {
  // A fatal failure returns from this helper only, so the calling test carries on with its next
  // case.
  ASSERT_EQ(out.records.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const PaintRecord& r = out.records[i];
    EXPECT_NEAR(r.box.x0, want[i].box.x0, 1e-6);
    EXPECT_NEAR(r.box.y0, want[i].box.y0, 1e-6);
    EXPECT_NEAR(r.box.x1, want[i].box.x1, 1e-6);
    EXPECT_NEAR(r.box.y1, want[i].box.y1, 1e-6);
    EXPECT_EQ(r.colour_ok, want[i].colour_ok);
    if (r.colour_ok) {
      EXPECT_NEAR(r.gray, want[i].gray, 1e-6);
    }
    EXPECT_EQ(r.key, want[i].key);
    // The first key entry is the operation in the outermost list, so for key {3, 7} the top index
    // is 3.
    EXPECT_EQ(r.top_index, want[i].key.front());
    EXPECT_EQ(r.shapes.has_value(), want[i].shapes);
    EXPECT_NEAR(r.device_gray, want[i].device_gray, 1e-6);
  }
}

TEST(PaintWalker, FillsStrokesAndColours) {
  MapResources res;
  res.spaces["CS0"] = ColourFamily::Gray;
  res.spaces["CS1"] = ColourFamily::Rgb;
  res.gstates["Half"] = ExtGStateFlags{.fill_opaque = false};
  res.gstates["HalfStroke"] = ExtGStateFlags{.stroke_opaque = false};
  res.gstates["Opaque"] = ExtGStateFlags{.fill_opaque = true};
  res.gstates["Multiply"] = ExtGStateFlags{.normal_blend = false};
  // Flags not named in these initialisers stay empty, meaning that the key is absent. An empty
  // state therefore cannot undo an earlier /Half; only an explicit opaque flag does.
  res.gstates["Empty"] = ExtGStateFlags{};
  // The operands of re are x, y, width and height, so 10 10 100 20 spans x 10 to 110 and y 10 to
  // 30.
  const Rect box{10, 10, 110, 30};
  struct Case {
    std::string name;
    std::string content;
    // The last key entry is the position of the painting operator: in "0 0 0 rg 10 10 100 20 re f"
    // the operations are rg 0, re 1 and f 2. Stroke boxes grow by half the line width on each
    // side, so a line from 0 to 100 at width 3 spans -1.5 to 101.5. An operator that both fills
    // and strokes gives two records with the same key.
    std::vector<Rec> want;
  };
  // Gray is the weighted sum of the RGB parts, so pure red gives 0.299 and pure blue 0.114. CMYK
  // takes the darkest channel: 1 0 0 0 gives 0 for red, and 0 0 0 0.25 gives 0.75 throughout. A
  // clip narrows the box of a triangle or stroke, but a plain rectangle on the page itself keeps
  // its full box, as the row with a 10 by 10 clip and a 100 by 100 fill shows.
  const std::vector<Case> cases = {
      {"black box", "0 0 0 rg 10 10 100 20 re f", {{box, true, 0, {2}, false, 0}}},
      {"gray 0.5", "0.5 g 10 10 100 20 re f", {{box, true, 0.5, {2}, false, 0.5}}},
      {"ExtGState /ca 0.5", "/Half gs 10 10 100 20 re f", {{box, false, 0, {2}, false, 0}}},
      {"stroke alpha leaves fills plain", "/HalfStroke gs 10 10 100 20 re f", {{box, true, 0, {2}, false, 0}}},
      {"unknown ExtGState", "/Nope gs 10 10 100 20 re f", {{box, false, 0, {2}, false, 0}}},
      {"gs operand not a name", "1 gs 10 10 100 20 re f", {{box, false, 0, {2}, false, 0}}},
      {"blend mode", "/Multiply gs 10 10 100 20 re f", {{box, false, 0, {2}, false, 0}}},
      {"absent keys change nothing", "/Half gs /Empty gs 10 10 100 20 re f", {{box, false, 0, {3}, false, 0}}},
      {"opaque again", "/Half gs /Opaque gs 10 10 100 20 re f", {{box, true, 0, {3}, false, 0}}},
      {"pure cyan is the smallest product", "1 0 0 0 k 10 10 100 20 re f", {{box, true, 0, {2}, false, 0}}},
      {"cmyk", "0 0 0 0.25 k 10 10 100 20 re f", {{box, true, 0.75, {2}, false, 0.75}}},
      {"blue luma", "0 0 1 rg 10 10 100 20 re f", {{box, true, 0.114, {2}, false, 0.114}}},
      {"pattern fill is unknown", "/Pattern cs /P1 scn 10 10 100 20 re f", {{box, false, 0, {3}, false, 0}}},
      {"named gray space", "/CS0 cs 0.25 sc 10 10 100 20 re f", {{box, true, 0.25, {3}, false, 0}}},
      {"named rgb space", "/CS1 cs 1 0 0 scn 10 10 100 20 re f", {{box, true, 0.299, {3}, false, 0}}},
      {"unknown space", "/CS9 cs 0 sc 10 10 100 20 re f", {{box, false, 0, {3}, false, 0}}},
      {"cs without operand", "cs 10 10 100 20 re f", {{box, false, 0, {2}, false, 0}}},
      {"device rgb by cs", "/DeviceRGB cs 1 0 0 sc 10 10 100 20 re f", {{box, true, 0.299, {3}, false, 0}}},
      {"wrong count", "/DeviceRGB cs 1 0 sc 10 10 100 20 re f", {{box, false, 0, {3}, false, 0}}},
      {"non-number component", "/DeviceGray cs /X sc 10 10 100 20 re f", {{box, false, 0, {3}, false, 0}}},
      {"stroke colour does not touch the fill", "0.5 G 10 10 100 20 re f", {{box, true, 0, {2}, false, 0}}},
      {"cm scales and moves", "2 0 0 2 5 5 cm 0 0 10 10 re f", {{{5, 5, 25, 25}, true, 0, {2}, false, 0}}},
      {"cm multiplies on the left",
       "1 0 0 1 100 0 cm 2 0 0 2 0 0 cm 0 0 10 10 re f",
       {{{100, 0, 120, 20}, true, 0, {3}, false, 0}}},
      {"stroke", "0 0 m 100 0 l S", {{{-0.5, -0.5, 100.5, 0.5}, true, 0, {2}, true, 0.5}}},
      {"stroke colour and alpha",
       "0.5 G /HalfStroke gs 3 w 0 0 m 100 0 l S",
       {{{-1.5, -1.5, 101.5, 1.5}, false, 0, {5}, true, 0.5}}},
      {"width 0 strokes nothing", "0 w 0 0 m 10 0 l S", {}},
      {"triangle fill has shapes", "0 0 m 10 0 l 0 10 l f", {{{0, 0, 10, 10}, true, 0, {3}, true, 0}}},
      {"rectangle and triangle",
       "10 10 100 20 re 0 0 m 50 0 l 0 50 l f*",
       {{box, true, 0, {4}, false, 0}, {{0, 0, 110, 50}, true, 0, {4}, true, 0}}},
      {"recognised subpath rectangle", "10 10 m 110 10 l 110 30 l 10 30 l h f", {{box, true, 0, {5}, false, 0}}},
      {"B fills then strokes",
       "0.9 G 10 10 100 20 re B",
       {{box, true, 0, {2}, false, 0}, {{9.5, 9.5, 110.5, 30.5}, true, 0.9, {2}, true, 0.5}}},
      {"b closes before stroking",
       "0 0 m 10 0 l 10 10 l b",
       {{{0, 0, 10, 10}, true, 0, {3}, true, 0}, {{-0.5, -0.5, 10.5, 10.5}, true, 0, {3}, true, 0.5}}},
      {"n paints nothing", "10 10 100 20 re n", {}},
      {"text, shading and images paint nothing",
       "BT /F1 12 Tf (x) Tj ET /Sh1 sh /Im1 Do BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI",
       {}},
      {"top-level rectangles ignore the clip",
       "0 0 10 10 re W n 0 0 100 100 re f",
       {{{0, 0, 100, 100}, true, 0, {4}, false, 0}}},
      {"other fills are clipped",
       "0 0 10 10 re W n 0 0 m 100 0 l 0 100 l f",
       {{{0, 0, 10, 10}, true, 0, {6}, true, 0}}},
      {"the clip applies after the path paints",
       "0 0 m 100 0 l 0 100 l W f",
       {{{0, 0, 100, 100}, true, 0, {4}, true, 0}}},
      {"q and Q restore matrix, clip and width",
       "q 2 0 0 2 0 0 cm 0 0 1 1 re W n 5 w Q 0 0 m 20 0 l 0 20 l f 0 0 m 10 0 l S",
       {{{0, 0, 20, 20}, true, 0, {10}, true, 0}, {{-0.5, -0.5, 10.5, 0.5}, true, 0, {13}, true, 0.5}}},
      {"a Q with nothing saved changes nothing", "0.4 g Q 10 10 100 20 re f", {{box, true, 0.4, {3}, false, 0.4}}},
      {"non-finite coordinates make no rectangle",
       repeat("1000000000000000000000000000000.0 0 0 1000000000000000000000000000000.0 0 0 cm ", 11) + "0 0 10 10 re f",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.content);
    const WalkOutput out = walk(c.content, res);
    expect_records(out, c.want);
    // Eleven scalings by 1e30 come to 1e330, past the largest double, so the box is not finite.
    // That row gives no record and has to say so, while the other rows, even those with unknown
    // colours, stay complete.
    EXPECT_EQ(out.incomplete, c.name == "non-finite coordinates make no rectangle");
  }
}

TEST(PaintWalker, ClipShapeSetsTravelWithRecords) {
  MapResources res;
  // W* only marks the current path; the n that ends it puts the clip into force for the two
  // paintings that follow.
  const WalkOutput out = walk("0 0 m 100 0 l 0 100 l h W* n 0 0 m 50 0 l 0 50 l f 0 0 m 10 0 l S", res);
  ASSERT_EQ(out.records.size(), 2u);
  ASSERT_EQ(out.records[0].clip_sets.size(), 1u);
  EXPECT_TRUE(out.records[0].clip_sets[0]->even_odd);
  // Both records point to the same clip set object instead of holding copies.
  EXPECT_EQ(out.records[0].clip_sets[0].get(), out.records[1].clip_sets[0].get());
}

TEST(PaintWalker, DefaultColourSpacesMakeEveryColourUnknown) {
  MapResources res;
  res.defaults = true;
  EXPECT_FALSE(walk("0 g 10 10 100 20 re f", res).records.at(0).colour_ok);
  MapResources plain;
  // The flag can also arrive in the initial state, so it applies even when the resources
  // themselves report no default spaces.
  WalkState told;
  told.default_spaces = true;
  EXPECT_FALSE(walk("0 g 10 10 100 20 re f", plain, told).records.at(0).colour_ok);
  // The control case: the same content has a known colour once neither source reports defaults.
  EXPECT_TRUE(walk("0 g 10 10 100 20 re f", plain).records.at(0).colour_ok);
}

TEST(PaintWalker, ColourStackHolds256States) {
  MapResources res;
  const std::string fill = " 0 0 10 10 re f ";
  // There are 300 q in total, one before "0.3 g" and 299 after it, so 44 exceed the 256 that are
  // stored. The first 44 Q pair with those, and 255 more leave one stored state. The colour is
  // then 0.3, as saved by the second q, and the next Q restores 0.2 from the first.
  const std::string content = "0.2 g q 0.3 g " + repeat("q ", 299) + fill + repeat("Q ", 44) + fill +
                              repeat("Q ", 255) + fill + "Q" + fill + "Q" + fill;
  const WalkOutput out = walk(content, res);
  ASSERT_EQ(out.records.size(), 5u);
  EXPECT_FALSE(out.records[0].colour_ok) << "after 300 q the fill colour is unknown";
  EXPECT_FALSE(out.records[1].colour_ok) << "the first 44 Q make the colour state unknown";
  EXPECT_TRUE(out.records[2].colour_ok);
  EXPECT_FLOAT_EQ(out.records[2].gray, 0.3f);
  EXPECT_TRUE(out.records[3].colour_ok);
  EXPECT_FLOAT_EQ(out.records[3].gray, 0.2f) << "back to the state before the first q";
  EXPECT_TRUE(out.records[4].colour_ok) << "a Q with nothing saved changes nothing";
  EXPECT_FLOAT_EQ(out.records[4].gray, 0.2f);
  // Unknown colours are reported in the records themselves, so the walk still counts as complete.
  EXPECT_FALSE(out.incomplete);

  // The overflowed Q makes the stroke half and the flags unknown too.
  const WalkOutput strokes = walk(repeat("q ", 257) + "Q 0 0 m 10 0 l S", res);
  // With 257 q, one is beyond the stack, and the single Q pairs with that one.
  ASSERT_EQ(strokes.records.size(), 1u);
  EXPECT_FALSE(strokes.records[0].colour_ok);
}

TEST(PaintWalker, FormsAreWalkedWithKeysClipsAndBounds) {
  {
    SCOPED_TRACE("a fill at the form's operation 7, invoked by operation 3");
    MapResources res;
    auto inner = std::make_shared<MapResources>();
    // Six g, one re and one f put the fill at position 7, and the page's Do is its operation 3.
    // The rectangle reaches from -100 to 400, is cut to the form's box of 0 to 100, and the page's
    // cm moves it to 50 to 150.
    res.forms["Fm1"] = form_of("0 g 0 g 0 g 0 g 0 g 0 g -100 -100 500 500 re f", inner, 10, Rect{0, 0, 100, 100});
    const WalkOutput out = walk("0.5 g q 1 0 0 1 50 50 cm /Fm1 Do Q", res);
    expect_records(out, {{{50, 50, 150, 150}, true, 0, {3, 7}, false, 0}});
    // Only operations inside forms are counted, not the five on the page.
    EXPECT_EQ(out.form_operations, 8u);
    EXPECT_FALSE(out.incomplete);
  }
  {
    SCOPED_TRACE("colour, device gray and matrix are inherited; changes do not flow back");
    MapResources res;
    auto inner = std::make_shared<MapResources>();
    // The form sets no colour before filling, so it paints with the caller's 0.3. Its trailing 0.9
    // must be gone when the page fills again.
    res.forms["Fm1"] = form_of("0 0 10 10 re f 0.9 g", inner, 10, std::nullopt, Matrix{2, 0, 0, 2, 0, 0});
    const WalkOutput out = walk("0.3 g /Fm1 Do 0 0 1 1 re f", res);
    expect_records(out, {{{0, 0, 20, 20}, true, 0.3, {1, 1}, false, 0.3}, {{0, 0, 1, 1}, true, 0.3, {3}, false, 0.3}});
  }
  {
    SCOPED_TRACE("a form outside the clip is skipped silently");
    MapResources res;
    res.forms["Fm1"] = form_of("0 0 10 10 re f", std::make_shared<MapResources>(), 10, Rect{0, 0, 10, 10});
    const WalkOutput out = walk("500 500 10 10 re W n /Fm1 Do", res);
    EXPECT_TRUE(out.records.empty());
    EXPECT_FALSE(out.incomplete);
  }
  {
    SCOPED_TRACE("a form keeps the caller's clip shapes and narrows the box");
    MapResources res;
    res.forms["Fm1"] = form_of("0 0 500 500 re f", std::make_shared<MapResources>(), 10, Rect{0, 0, 50, 50});
    const WalkOutput out = walk("0 0 m 100 0 l 0 100 l h W n /Fm1 Do", res);
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].box, (Rect{0, 0, 50, 50}));
    // The one set is the caller's triangle; the form's rectangular bounds narrow the box without
    // adding a set.
    EXPECT_EQ(out.records[0].clip_sets.size(), 1u);
  }
  {
    SCOPED_TRACE("a form that invokes itself is walked once");
    MapResources res;
    auto self = std::make_shared<MapResources>();
    FormXObject f = form_of("0 0 10 10 re f /Fm1 Do", self, 10);
    // The copy keeps the same id, so the nested invocation is recognised as the form already being
    // walked. It also makes the resources own themselves through the shared pointer, which is why
    // the map is cleared at the end.
    self->forms["Fm1"] = f;
    res.forms["Fm1"] = f;
    const WalkOutput out = walk("/Fm1 Do", res);
    EXPECT_EQ(out.records.size(), 1u);
    EXPECT_TRUE(out.incomplete);
    self->forms.clear();  // the form refers to its own resources
  }
  {
    SCOPED_TRACE("six nested forms: the sixth is not walked");
    MapResources res;
    std::vector<std::shared_ptr<MapResources>> levels;
    for (int i = 0; i < 6; ++i) levels.push_back(std::make_shared<MapResources>());
    res.forms["F"] = form_of("0 0 10 10 re f /F Do", levels[0], 1);
    // Each form gets its own id, so the nesting limit stops this walk and not the check for
    // repeated forms.
    for (int i = 0; i < 5; ++i) levels[i]->forms["F"] = form_of("0 0 10 10 re f /F Do", levels[i + 1], 2 + i);
    levels[5]->forms["F"] = form_of("0 0 10 10 re f", std::make_shared<MapResources>(), 7);
    const WalkOutput out = walk("/F Do", res);
    ASSERT_EQ(out.records.size(), 5u);
    // The page's Do is operation 0. In each form re is 0, f is 1 and the nested Do is 2, so the
    // fifth form's fill has four 2s and a final 1.
    EXPECT_EQ(out.records[4].key, (PaintKey{0, 2, 2, 2, 2, 1}));
    EXPECT_TRUE(out.incomplete);
  }
  {
    SCOPED_TRACE("unreadable and partly parsed forms");
    MapResources res;
    res.forms["Bad"] = FormUnreadable{};
    FormXObject partial = form_of("0 0 10 10 re f", std::make_shared<MapResources>(), 10);
    partial.partial = true;
    res.forms["Part"] = partial;
    const WalkOutput bad = walk("/Bad Do", res);
    EXPECT_TRUE(bad.incomplete);
    const WalkOutput part = walk("/Part Do", res);
    // What could be read of a partial form is still walked and recorded; the flag tells the caller
    // that more may have followed.
    EXPECT_EQ(part.records.size(), 1u);
    EXPECT_TRUE(part.incomplete);
    // An unlisted name and an operand that is not a name both paint nothing as a form, so neither
    // makes the result incomplete.
    const WalkOutput image = walk("/Image Do 5 Do", res);
    EXPECT_FALSE(image.incomplete);
  }
}

TEST(PaintWalker, FormOperationBudgetOfTwoMillion) {
  MapResources res;
  FormXObject big;
  big.resources = std::make_shared<MapResources>();
  big.id = ObjectId{10, 0};
  big.indirect = true;
  auto list = std::make_shared<std::vector<ContentOp>>(ops("0 0 10 10 re f"));
  // The padding operators paint nothing, so the form uses a million operations of the budget but
  // adds a single record.
  list->resize(1'000'000, ContentOp{"n", {}});
  big.operations = list;
  res.forms["Big"] = big;
  FormXObject over = big;
  auto over_list = std::make_shared<std::vector<ContentOp>>(*list);
  over_list->push_back(ContentOp{"n", {}});
  over_list->resize(kMaxFormOperations + 1, ContentOp{"n", {}});
  over.operations = over_list;
  res.forms["Over"] = over;

  const WalkOutput once = walk("/Over Do", res);
  // A form that does not fit is refused as a whole; even the fill at its start is not recorded.
  EXPECT_TRUE(once.records.empty());
  EXPECT_TRUE(once.incomplete) << "a form alone over the budget";

  // The walk above has already logged a lookup, so the list is emptied before the four that are
  // checked.
  res.allowed_seen.clear();
  const WalkOutput out = walk("/Big Do /Big Do /Big Do /Big Do", res);
  EXPECT_EQ(out.records.size(), 2u) << "two forms fit exactly";
  EXPECT_EQ(out.form_operations, kMaxFormOperations);
  EXPECT_TRUE(out.incomplete);
  EXPECT_EQ(res.allowed_seen, (std::vector<bool>{true, true, false, false}))
      << "the lookup is told once the budget is spent";
}

TEST(PaintWalker, RecordBoundSaysSo) {
  MapResources res;
  auto inner = std::make_shared<MapResources>();
  res.forms["Fm"] = form_of("0 0 1 1 re 2 2 1 1 re f", inner, 10);
  const std::vector<ContentOp> list = ops("0 0 1 1 re f /Fm Do 0 0 1 1 re f");
  // Unbounded, the content gives four records: one from the page, two from the form's pair of
  // rectangles and one more from the page. A limit of 4 is met exactly and loses nothing; at 3 the
  // last is dropped and the flag is set.
  for (size_t limit : {5u, 4u, 3u}) {
    SCOPED_TRACE(limit);
    WalkOutput out;
    out.max_records = limit;
    std::vector<ObjectId> stack;
    walk_paint_coverage(list, res, WalkState{}, {}, 0, stack, out);
    EXPECT_EQ(out.records.size(), std::min<size_t>(limit, 4));
    EXPECT_EQ(out.incomplete, limit < 4);
  }
}

TEST(PaintWalker, ColourSpaceFamilies) {
  struct Case {
    std::string name;
    std::optional<ColourFamily> family;
  };
  // Names match exactly, including case. No value means that the name is not a device family or
  // Pattern and has to be looked up in the resources.
  const std::vector<Case> cases = {
      {"G", ColourFamily::Gray},          {"DeviceGray", ColourFamily::Gray}, {"RGB", ColourFamily::Rgb},
      {"DeviceRGB", ColourFamily::Rgb},   {"CMYK", ColourFamily::Cmyk},       {"DeviceCMYK", ColourFamily::Cmyk},
      {"Pattern", ColourFamily::Pattern}, {"ICCBased", std::nullopt},         {"devicegray", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(colour_space_family(c.name), c.family) << c.name;
}

}  // namespace
}  // namespace veskar
