// The page-content rewriter on content written as text: glyphs removed with
// the pen kept, the uncertainty count, paths cut back, the output walk and
// the wrapper around the redaction boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

// f1: a simple font of 1000 units per em; every code is 500 units wide
// except "W" (900) and "i" (250). Its text comes from the encoding.
FontInfo f1() {
  FontInfo f;
  f.default_width = 500;
  for (int c = 32; c < 127; ++c) f.widths[static_cast<uint32_t>(c)] = 500;
  f.widths['W'] = 900;
  f.widths['i'] = 250;
  f.simple_encoding = SimpleEncoding{};
  f.simple_encoding->fill(kNoChar);
  for (int c = 32; c < 127; ++c) (*f.simple_encoding)[static_cast<size_t>(c)] = c;
  return f;
}

// guessed: widths unknown, so every glyph widens the doubt about the next.
FontInfo guessed() {
  FontInfo f;
  f.default_width = 500;
  f.default_width_estimated = true;
  return f;
}

PageFonts fonts() {
  PageFonts p;
  p.fonts.emplace("F1", std::make_shared<const FontInfo>(f1()));
  p.fonts.emplace("G", std::make_shared<const FontInfo>(guessed()));
  return p;
}

std::vector<ContentOp> ops_of(std::string_view content) {
  auto ops = parse_content(content);
  EXPECT_TRUE(ops.ok()) << ops.error();
  return ops.ok() ? std::move(ops).value() : std::vector<ContentOp>{};
}

std::vector<PageRegion> regions_of(const std::vector<Rect>& rects) {
  std::vector<PageRegion> out;
  for (size_t k = 0; k < rects.size(); ++k) out.push_back({k, rects[k]});
  return out;
}

PageRewrite rewrite(std::string_view content, const std::vector<Rect>& rects, bool draw_box = false,
                    const DropSet& drop = {}) {
  return rewrite_page_content(ops_of(content), fonts(), regions_of(rects), draw_box, drop);
}

// text_of: the operations in content syntax on one line.
std::string text_of(const std::vector<ContentOp>& ops) {
  auto encoded = encode_content(ops);
  EXPECT_TRUE(encoded.ok());
  std::string s = encoded.ok() ? *encoded : "";
  std::replace(s.begin(), s.end(), '\n', ' ');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<PlacedGlyph> glyphs_of(const std::vector<ContentOp>& ops) {
  std::vector<PlacedGlyph> out;
  for (const ShownText& s : extract_page_text(ops, fonts().fonts).shown) {
    for (const ShownItem& item : s.items) {
      if (const auto* g = std::get_if<PlacedGlyph>(&item)) out.push_back(*g);
    }
  }
  return out;
}

// ---- text ----

// At size 10 under "100 100 Td" the glyphs of (ABC) stand at x 100-105,
// 105-110 and 110-115, from y 97 to 109; their bodies, which a region must
// overlap to take them, at x 100.5-104.5, 105.5-109.5 and 110.5-114.5, from
// y 100.5 to 106.5.
TEST(RewriterText, RemovedGlyphsLeaveOneNumber) {
  struct Case {
    const char* name;
    const char* content;
    Rect region;
    const char* want;
    size_t removed;
  };
  const char* abc = "BT /F1 10 Tf 100 100 Td (ABC) Tj ET";
  const Case cases[] = {
      {"middle glyph", abc, {106, 100, 107, 101}, "BT /F1 10 Tf 100 100 Td [(A) -500.0 (C)] TJ ET", 1},
      {"first two glyphs", abc, {101, 100, 109, 101}, "BT /F1 10 Tf 100 100 Td [-1000.0 (C)] TJ ET", 2},
      {"an edge shared with the last glyph's box", abc, {115, 100, 120, 101}, abc, 0},
      {"a corner shared with the first glyph's box", abc, {90, 109, 100, 120}, abc, 0},
      {"a hair into the second glyph's box", abc, {105.001, 100, 105.002, 101}, abc, 0},
      {"an edge shared with the last glyph's body", abc, {114.5, 100, 120, 101}, abc, 0},
      {"a hair into the last glyph's body",
       abc,
       {114.499, 100, 120, 101},
       "BT /F1 10 Tf 100 100 Td [(AB) -500.0] TJ ET",
       1},
      {"over the glyphs' accents only", abc, {90, 106.5, 120, 109}, abc, 0},
      {"under the baseline only", abc, {90, 97, 120, 100.5}, abc, 0},
      {"a hair into the bodies from below", abc, {90, 97, 120, 100.501}, "BT /F1 10 Tf 100 100 Td [-1500.0] TJ ET", 3},
      {"a thin bar across the middle", abc, {90, 103, 120, 103.01}, "BT /F1 10 Tf 100 100 Td [-1500.0] TJ ET", 3},
      {"a TJ number joins the removed advance",
       "BT /F1 10 Tf 100 100 Td [(A) -250 (B)] TJ ET",
       {108, 100, 109, 101},
       "BT /F1 10 Tf 100 100 Td [(A) -750.0] TJ ET",
       1},
      {"a TJ number between kept glyphs comes back equal",
       "BT /F1 10 Tf 100 100 Td [(AB) -250 (C) 120 (D)] TJ ET",
       {106, 100, 107, 101},
       "BT /F1 10 Tf 100 100 Td [(A) -750.0 (C) 120.0 (D)] TJ ET",
       1},
      {"every glyph gone: only the displacement",
       "BT /F1 10 Tf 100 100 Td (AB) Tj ET",
       {90, 90, 120, 120},
       "BT /F1 10 Tf 100 100 Td [-1000.0] TJ ET",
       2},
      {"every glyph gone, no displacement left",
       "BT /F1 10 Tf 100 100 Td [(A) 500] TJ ET",
       {90, 90, 120, 120},
       "BT /F1 10 Tf 100 100 Td [] TJ ET",
       1},
      {"spacings are in the advances",
       "BT /F1 10 Tf 2 Tc 3 Tw 100 100 Td (A B) Tj ET",
       {107.5, 100, 108, 101},
       "BT /F1 10 Tf 2 Tc 3 Tw 100 100 Td [(A) -1000.0 (B)] TJ ET",
       1},
      {"horizontal scale divides the number",
       "BT /F1 10 Tf 50 Tz 100 100 Td (ABC) Tj ET",
       {103, 100, 104, 101},
       "BT /F1 10 Tf 50 Tz 100 100 Td [(A) -500.0 (C)] TJ ET",
       1},
      {"horizontal scale 0 writes no numbers",
       "BT /F1 10 Tf 0 Tz 100 100 Td [(AB) 300 (C)] TJ ET",
       {99, 100, 101, 101},
       "BT /F1 10 Tf 0 Tz 100 100 Td [] TJ ET",
       3},
      {"font size 0 writes no numbers",
       "BT /F1 0 Tf 100 100 Td [(A) -300 (B)] TJ ET",
       {99, 99, 101, 101},
       "BT /F1 0 Tf 100 100 Td [] TJ ET",
       2},
      {"double quote",
       "BT /F1 10 Tf 12 TL 100 100 Td 2 1 (AB) \" (C) Tj ET",
       {107, 88, 108, 89},
       "BT /F1 10 Tf 12 TL 100 100 Td 2 Tw 1 Tc T* [(A) -600.0] TJ (C) Tj ET",
       1},
      {"double quote without its operands",
       "BT /F1 10 Tf 12 TL 100 100 Td \" ET",
       {0, 0, 1000, 1000},
       "BT /F1 10 Tf 12 TL 100 100 Td \" ET",
       0},
      {"apostrophe",
       "BT /F1 10 Tf 12 TL 100 100 Td (AB) ' ET",
       {107, 88, 108, 89},
       "BT /F1 10 Tf 12 TL 100 100 Td T* [(A) -500.0] TJ ET",
       1},
      {"an operation without a removal keeps its form",
       "BT /F1 10 Tf 12 TL 100 100 Td <4142> Tj (C) ' ET",
       {101, 100, 102, 101},
       "BT /F1 10 Tf 12 TL 100 100 Td [-500.0 (B)] TJ (C) ' ET",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRewrite r = rewrite(c.content, {c.region});
    EXPECT_EQ(text_of(r.operations), c.want);
    EXPECT_EQ(r.removed.size(), c.removed);
  }
}

TEST(RewriterText, RecordsCarryCodeTextPlaceAndRegion) {
  PageRewrite r = rewrite("BT /F1 10 Tf 100 100 Td (AB) Tj 0 -20 Td [(C) -100 (D)] TJ ET",
                          {{200, 0, 300, 10}, {104, 98, 112, 101}, {100, 100, 101, 101}, {105.5, 80, 107, 81}});
  ASSERT_EQ(r.removed.size(), 3u);
  const struct {
    const char* code;
    size_t op;
    Rect box;
    size_t region;
  } want[] = {
      {"A", 3, {100, 97, 105, 109}, 1},  // taken by regions 1 and 2: the first in list order names it
      {"B", 3, {105, 97, 110, 109}, 1},
      {"D", 5, {106, 77, 111, 89}, 3},
  };
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const RemovedText& t = r.removed[k];
    EXPECT_EQ(t.code, want[k].code);
    EXPECT_EQ(t.text, want[k].code);
    const auto* at = std::get_if<InContent>(&t.location);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->stream, 0u);
    EXPECT_EQ(at->op_index, want[k].op);
    EXPECT_NEAR(at->box.x0, want[k].box.x0, 1e-9);
    EXPECT_NEAR(at->box.y0, want[k].box.y0, 1e-9);
    EXPECT_NEAR(at->box.x1, want[k].box.x1, 1e-9);
    EXPECT_NEAR(at->box.y1, want[k].box.y1, 1e-9);
    EXPECT_EQ(t.region, want[k].region);
  }
  // The holder wipes them before letting go.
  wipe_removed_texts(r.removed);
  EXPECT_TRUE(r.removed.empty());
}

TEST(RewriterText, GlyphText) {
  PlacedGlyph g;
  g.code = "A";
  EXPECT_EQ(glyph_text(g), std::nullopt);
  g.encoded_char = 0x20AC;
  EXPECT_EQ(glyph_text(g), "\xE2\x82\xAC");
  g.encoded_char = 0x1F600;
  EXPECT_EQ(glyph_text(g), "\xF0\x9F\x98\x80");
  g.unmappable = true;
  EXPECT_EQ(glyph_text(g), std::nullopt);
  g.text = "fi";
  EXPECT_EQ(glyph_text(g), "fi");  // the font's own text wins, even when not trusted
  PlacedGlyph surrogate;
  surrogate.encoded_char = 0xD800;
  EXPECT_EQ(glyph_text(surrogate), std::nullopt);
}

// Font G at size 2: each glyph 1 unit wide and each one em (2) more doubt
// for the next; the second glyph stands at x 101-102 with doubt 2.
TEST(RewriterText, UncertainGlyphsAreCounted) {
  struct Case {
    const char* name;
    const char* content;
    std::vector<Rect> regions;
    size_t want;
  };
  const Case cases[] = {
      {"box ends 1 unit left of a region", "BT /G 2 Tf 100 100 Td (AB) Tj ET", {{103, 100, 104, 101}}, 1},
      {"far from the region", "BT /G 2 Tf 100 100 Td (AB) Tj ET", {{105, 100, 106, 101}}, 0},
      {"doubt 0 just left of a region", "BT /G 2 Tf 100 100 Td (A) Tj ET", {{102, 100, 103, 101}}, 0},
      {"inside a wide region either way", "BT /G 2 Tf 100 100 Td (AB) Tj ET", {{90, 90, 120, 120}}, 0},
      {"counted once for two regions",
       "BT /G 2 Tf 100 100 Td (AB) Tj ET",
       {{103, 100, 104, 101}, {99, 100, 100.5, 101}},
       1},
      {"known widths carry no doubt", "BT /F1 2 Tf 100 100 Td (AB) Tj ET", {{103, 100, 104, 101}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite(c.content, c.regions).uncertain_glyphs, c.want);
  }
}

// Whatever spares the rewrite the glyphs of shows far from every region,
// the glyphs it removes and counts uncertain are those the glyphs one by
// one give: under any transformation, spacing, adjustment, rise or size,
// with numbers too large to place, and with regions that only just take a
// glyph, by its body or by its doubt, or only just miss it.
TEST(RewriterText, RemovedAndUncertainGlyphsMatchGlyphByGlyph) {
  const std::string big = "1000000000.5";
  std::string overflow = "q";  // a CTM whose scale passes the largest number
  for (int k = 0; k < 40; ++k) overflow += " " + big + " 0 0 " + big + " 0 0 cm";
  const std::string contents[] = {
      "BT /F1 10 Tf 100 100 Td (Wide words) Tj (on two lines) ' ET",
      "q -1 0 0 1 400 0 cm BT /F1 9 Tf 2 Tc 5 Tw 150 Tz 3 Ts 50 300 Td [(mirrored) -8000 (line)] TJ ET Q",
      "q 0 1 -1 0 300 100 cm BT /F1 12 Tf 14 TL (rotated) Tj 1 2 (and spaced) \" ET Q",
      "q 1 0.4 0.7 1 20 30 cm BT /G 11 Tf 60 70 Td [(doubt) 250 (runs on)] TJ 14 TL (ZZ) ' ET Q",
      "BT /G 2 Tf 100 100 Td (ABCDEFGH) Tj ET",
      "BT /F1 10 Tf 1 0 0 -1 80 500 Tm [(A) -1000000 (B) 1000000 (C)] TJ ET",
      "BT /F1 -10 Tf -50 Tz -2 Ts 200 200 Td (negative) Tj ET",
      "BT /F1 0 Tf 100 100 Td (zero size) Tj ET",
      "q 0 0 0 0 10 10 cm BT /F1 10 Tf (singular) Tj ET Q",
      "q 1 0 0 1 " + big + " 0 cm BT /F1 10 Tf (far out) Tj ET Q",
      overflow + " BT /F1 10 Tf (overflow) Tj ET Q",
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    const std::vector<PlacedGlyph> before = glyphs_of(ops_of(content));
    ASSERT_GE(before.size(), 3u);
    std::vector<std::vector<Rect>> sets = {{{-1e6, -1e6, -1e6 + 1, -1e6 + 1}}, {{-inf, -inf, inf, inf}}};
    for (const size_t k : {size_t{0}, before.size() / 2, before.size() - 1}) {
      const Rect& b = before[k].body;
      const Rect& box = before[k].box;
      const double u = before[k].position_uncertainty;
      sets.push_back({{b.x1, b.y1, b.x1 + 1, b.y1 + 1}});                    // one corner of the body shared
      sets.push_back({{std::nextafter(b.x1, -inf), b.y0, b.x1 + 1, b.y1}});  // a hair into it
      sets.push_back({{b.x0 - 1, b.y0, std::nextafter(b.x0, inf), b.y1}});
      sets.push_back({{box.x0, box.y0, box.x1, std::nextafter(b.y0, -inf)}});  // the box under the body
      if (u > 0) {
        sets.push_back({{b.x1 + u, b.y0, b.x1 + u + 1, b.y1}});  // met only by the doubt
        sets.push_back({{std::nextafter(b.x1 + u, -inf), b.y0, b.x1 + u + 1, b.y1}});
      }
    }
    for (const std::vector<Rect>& rects : sets) {
      SCOPED_TRACE(::testing::PrintToString(rects.front()));
      const std::vector<PageRegion> regions = regions_of(rects);
      std::vector<Rect> removed;
      size_t uncertain = 0;
      for (const PlacedGlyph& g : before) {
        if (takes_any_glyph(g.body, regions)) removed.push_back(g.box);
        const double u = g.position_uncertainty;
        if (!(u > 0)) continue;
        const Rect left{g.body.x0 - u, g.body.y0, g.body.x1 - u, g.body.y1};
        const Rect right{g.body.x0 + u, g.body.y0, g.body.x1 + u, g.body.y1};
        for (const PageRegion& r : regions) {
          const bool here = glyph_body_takes(r.rect, g.body);
          if (glyph_body_takes(r.rect, left) != here || glyph_body_takes(r.rect, right) != here) {
            ++uncertain;
            break;
          }
        }
      }
      const PageRewrite got = rewrite(content, rects);
      EXPECT_EQ(got.uncertain_glyphs, uncertain);
      ASSERT_EQ(got.removed.size(), removed.size());
      for (size_t i = 0; i < removed.size(); ++i) {
        EXPECT_EQ(std::get<InContent>(got.removed[i].location).box, removed[i]) << i;
      }
    }
  }
}

// Two to five regions over one TJ array, each over a random run of glyphs
// (some reaching exactly to the run's outer edges, into its neighbours'
// boxes): exactly the glyphs they take go, every other glyph keeps its
// code, order and place.
TEST(RewriterText, SeveralRegionsOverOneArray) {
  const std::string content =
      "BT /F1 11 Tf 1.5 Tc 4 Tw 90 Tz 50 400 Td "
      "[(Wide \\(words\\)) -120 (in one\\\\) 300 (array, with iiii thin) -45.5 <0A0D2857> (and WWW wide glyphs)] TJ "
      "ET";
  const std::vector<PlacedGlyph> before = glyphs_of(ops_of(content));
  ASSERT_GT(before.size(), 40u);
  std::mt19937 rng(20261214);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const size_t count = 2 + rng() % 4;
    std::vector<Rect> rects;
    for (size_t k = 0; k < count; ++k) {
      const size_t first = rng() % before.size();
      const size_t last = std::min(before.size() - 1, first + rng() % 4);
      const Rect& a = before[first].box;
      const Rect& b = before[last].box;
      // Inside the run by a little, or reaching exactly to its outer edges.
      const double inset = rng() % 3 == 0 ? 0.0 : 0.01;
      rects.push_back({a.x0 + inset, a.y0 + 5, b.x1 - inset, a.y0 + 6});
    }
    const PageRewrite r = rewrite(content, rects);
    std::vector<std::string> kept;
    size_t removed = 0;
    std::vector<Rect> kept_boxes;
    for (const PlacedGlyph& g : before) {
      const auto hit =
          std::find_if(rects.begin(), rects.end(), [&](const Rect& x) { return glyph_body_takes(x, g.body); });
      if (hit == rects.end()) {
        kept.push_back(g.code);
        kept_boxes.push_back(g.box);
        continue;
      }
      ASSERT_LT(removed, r.removed.size());
      EXPECT_EQ(r.removed[removed].code, g.code);
      EXPECT_EQ(r.removed[removed].region, static_cast<size_t>(hit - rects.begin()));
      ++removed;
    }
    EXPECT_EQ(r.removed.size(), removed);
    // Read back from content syntax: kept strings holding delimiters and
    // line breaks survive the encoder, and kept glyphs stay where they were.
    auto encoded = encode_content(r.operations);
    ASSERT_TRUE(encoded.ok());
    const std::vector<PlacedGlyph> after = glyphs_of(ops_of(*encoded));
    ASSERT_EQ(after.size(), kept.size());
    for (size_t k = 0; k < after.size(); ++k) {
      EXPECT_EQ(after[k].code, kept[k]);
      EXPECT_NEAR(after[k].box.x0, kept_boxes[k].x0, 1e-9) << k;
      EXPECT_NEAR(after[k].box.x1, kept_boxes[k].x1, 1e-9) << k;
      EXPECT_DOUBLE_EQ(after[k].box.y0, kept_boxes[k].y0);
    }
  }
}

// Single-spaced 12-point lines 12 apart: glyph boxes (0.3 below, 0.9 above
// the baseline) of neighbouring lines overlap by 2.4, their bodies (0.05 to
// 0.65 above it) are 4.8 apart. A region over the middle line's whole box
// reaches into both neighbours' boxes and takes the middle line alone; one
// that reaches a hair into a neighbour's body takes that neighbour too, and
// one that only shares its edge does not.
TEST(RewriterText, TightLeading) {
  const char* content = "BT /F1 12 Tf 12 TL 72 700 Td (above) Tj (middle) ' (below) ' ET";
  const std::vector<PlacedGlyph> all = glyphs_of(ops_of(content));
  ASSERT_EQ(all.size(), 16u);
  const Rect above = all[0].body, middle = all[5].box, below = all[11].body;
  ASSERT_LT(all[0].box.y0, middle.y1);  // the boxes overlap
  ASSERT_GT(all[11].box.y1, middle.y0);
  const auto codes = [](const PageRewrite& r) {
    std::string s;
    for (const RemovedText& t : r.removed) s += t.code;
    return s;
  };
  EXPECT_EQ(codes(rewrite(content, {{0, middle.y0, 600, middle.y1}})), "middle");
  EXPECT_EQ(codes(rewrite(content, {{0, below.y1, 600, above.y0}})), "middle");
  EXPECT_EQ(codes(rewrite(content, {{0, below.y1 - 1e-9, 600, above.y0}})), "middlebelow");
  EXPECT_EQ(codes(rewrite(content, {{0, below.y1, 600, above.y0 + 1e-9}})), "abovemiddle");
}

// ---- paths ----

// filled_rects: the "re" + "f" pairs of |ops| under the identity.
std::vector<Rect> filled_rects(const std::vector<ContentOp>& ops) {
  std::vector<Rect> out;
  for (size_t k = 0; k + 1 < ops.size(); ++k) {
    if (ops[k].op != "re" || ops[k + 1].op != "f") continue;
    const auto& o = ops[k].operands;
    const double x = operand_f32(std::span<const Object>(o), 0), y = operand_f32(std::span<const Object>(o), 1);
    const double w = operand_f32(std::span<const Object>(o), 2), h = operand_f32(std::span<const Object>(o), 3);
    out.push_back(Rect{x, y, x + w, y + h}.normalized());
  }
  return out;
}

// stroked_lines: the "m" + "l" + "S" pieces of |ops|.
std::vector<Rect> stroked_lines(const std::vector<ContentOp>& ops) {
  std::vector<Rect> out;  // x0, y0 = first end; x1, y1 = second end
  for (size_t k = 0; k + 2 < ops.size(); ++k) {
    if (ops[k].op != "m" || ops[k + 1].op != "l" || ops[k + 2].op != "S") continue;
    const auto a = std::span<const Object>(ops[k].operands), b = std::span<const Object>(ops[k + 1].operands);
    out.push_back({operand_f32(a, 0), operand_f32(a, 1), operand_f32(b, 0), operand_f32(b, 1)});
  }
  return out;
}

double area(const std::vector<Rect>& rects) {
  double a = 0;
  for (const Rect& r : rects) a += r.width() * r.height();
  return a;
}

TEST(RewriterPaths, FilledRectangleComesBackAsStrips) {
  const Rect region{50, 40, 60, 60};
  const PageRewrite r = rewrite("0 0 1 rg 0 0 200 100 re f", {region});
  const std::vector<Rect> strips = filled_rects(r.operations);
  ASSERT_EQ(strips.size(), 4u);
  EXPECT_EQ(r.operations.front().op, "rg");
  const Rect clear{region.x0 - 0.05 + 1e-4, region.y0 - 0.05 + 1e-4, region.x1 + 0.05 - 1e-4, region.y1 + 0.05 - 1e-4};
  for (const Rect& s : strips) EXPECT_FALSE(s.touches(clear)) << s.x0 << " " << s.y0 << " " << s.x1 << " " << s.y1;
  EXPECT_NEAR(area(strips), 200 * 100 - 10.1 * 20.1, 0.01);  // nothing else lost, nothing doubled

  // Regions one after another cut the strips again; a strip of 1e-6 or less is left out.
  const PageRewrite two = rewrite("0 0 100 100 re f", {{0.05 + 1e-7, -5, 10, 105}, {-5, 90, 105, 105}});
  const std::vector<Rect> pieces = filled_rects(two.operations);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(pieces[0].x0, 10.05, 1e-4);
  EXPECT_NEAR(pieces[0].y1, 89.95, 1e-4);

  // Under a scaling, translating CTM the strips go back to user space.
  const PageRewrite scaled = rewrite("2 0 0 -1 10 200 cm 0 0 100 100 re f", {{50, 120, 60, 130}});
  double device_area = 0;
  for (const Rect& s : filled_rects(scaled.operations)) device_area += s.width() * 2 * s.height();
  EXPECT_NEAR(device_area, 200 * 100 - 10.1 * 10.1, 0.05);
}

// Content read as a form drawn under a matrix, with the font it inherits:
// glyphs and fills are judged where they land on the page, and what is
// written stays in the form's own space.
TEST(RewriterStart, FormJudgedInThePageSpaceItIsDrawnIn) {
  ContentStart start{Matrix{2, 0, 0, 2, 10, 200}, new_text_extractor()};
  start.params.font = fonts().fonts.at("F1");
  start.params.font_size = 10;
  // On the page: A at x 10-20, B 20-30, C 30-40 from y 194 to 218; the
  // square from (10, 200) to (210, 400).
  const std::string content = "BT 0 0 Td (ABC) Tj ET 0 0 100 100 re f";
  const Rect region{21, 195, 29, 217};
  const PageRewrite r =
      rewrite_page_content(ops_of(content), fonts(), regions_of({region}), false, {}, nullptr, &start);
  EXPECT_EQ(text_of(r.operations).substr(0, 30), "BT 0 0 Td [(A) -500.0 (C)] TJ ");
  ASSERT_EQ(r.removed.size(), 1u);
  EXPECT_EQ(r.removed[0].code, "B");
  const auto& at = std::get<InContent>(r.removed[0].location);
  EXPECT_NEAR(at.box.x0, 20, 1e-9);
  EXPECT_NEAR(at.box.y1, 218, 1e-9);
  const std::vector<Rect> pieces = filled_rects(r.operations);
  ASSERT_FALSE(pieces.empty());
  double page_area = 0;
  for (const Rect& p : pieces) {
    const Rect on_page = start.ctm.transform_rect(p);
    EXPECT_FALSE(on_page.touches(region));
    page_area += on_page.width() * on_page.height();
  }
  EXPECT_NEAR(page_area, 200 * 200 - 8.1 * 17.05, 0.01);
  // Read from the identity, the same content meets nothing there.
  EXPECT_TRUE(rewrite(content, {region}).removed.empty());
}

TEST(RewriterPaths, FillsThatCannotBeCutGoWhole) {
  struct Case {
    const char* name;
    const char* content;
    const char* want;
  };
  const Rect region{5, 5, 6, 6};
  const Case cases[] = {
      {"two touching rectangles", "0 0 10 10 re 10 0 10 10 re f", ""},
      {"a rotated CTM", "0 1 -1 0 10 0 cm 0 0 10 10 re f", "0 1 -1 0 10 0 cm"},
      {"a curve loses its fill, a rectangle clear of the region stays whole", "0 0 m 3 0 3 3 0 3 c 30 0 10 10 re f",
       "30.0 0.0 10.0 10.0 re f"},
      {"a curve loses its fill, the rectangle is cut", "20 20 m 23 20 23 23 20 23 c 0 0 10 10 re f",
       "0.0 0.0 4.95 10.0 re f 6.05 0.0 3.95 10.0 re f 4.95 0.0 1.1 4.95 re f 4.95 6.05 1.1 3.95 re f"},
      {"a triangle loses its fill", "0 0 m 10 0 l 10 10 l h f", ""},
      {"a closed polygon that is a rectangle is cut", "0 0 m 10 0 l 10 10 l 0 10 l h f",
       "0.0 0.0 4.95 10.0 re f 6.05 0.0 3.95 10.0 re f 4.95 0.0 1.1 4.95 re f 4.95 6.05 1.1 3.95 re f"},
      {"a filled path clear of the region stays", "20 20 m 30 20 l 25 30 l h f", "20 20 m 30 20 l 25 30 l h f"},
      {"a clipping path stays", "0 0 10 10 re W n", "0 0 10 10 re W n"},
      {"a clipping path that fills stays", "0 0 10 10 re W f", "0 0 10 10 re W f"},
      {"a clip set before the path stays", "W 0 0 10 10 re f", "W 0 0 10 10 re f"},
      {"a path ended by n stays", "0 0 10 10 re n", "0 0 10 10 re n"},
      {"a path open at the end stays", "0 0 10 10 re", "0 0 10 10 re"},
      {"shading and XObjects stay", "/Sh sh /Im Do", "/Sh sh /Im Do"},
      // Renderers place each point under the CTM in force when it is given.
      {"a CTM changed inside the path: judged where built, removed whole", "0 5 m 10 5 l 0.01 0 0 0.01 0 0 cm S",
       "0.01 0 0 0.01 0 0 cm"},
      {"a CTM changed inside the path, clear of the region where built", "0 0 m 1 1 l 0.01 0 0 0.01 0 0 cm S",
       "0 0 m 1 1 l 0.01 0 0 0.01 0 0 cm S"},
      {"a CTM changed inside the path, over the region only under the final CTM",
       "500 500 m 600 600 l 0.01 0 0 0.01 0 0 cm f", "0.01 0 0 0.01 0 0 cm"},
      {"q and Q inside the path leave the CTM as it was", "0 5 m 10 5 l q Q S", "q Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(rewrite(c.content, {region}).operations), c.want);
  }
}

TEST(RewriterPaths, StrokedLineComesBackAsTwoPieces) {
  const Rect region{90, 40, 110, 60};
  const double hw = 0.5 * std::sqrt(2.0) * 10;  // width 1, miter limit 10, identity
  const PageRewrite r = rewrite("0 50 m 200 50 l S", {region});
  const std::vector<Rect> pieces = stroked_lines(r.operations);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(r.operations.size(), 6u);
  EXPECT_NEAR(pieces[0].x0, 0, 1e-9);
  EXPECT_NEAR(pieces[0].x1, 90 - 0.05 - hw, 1e-4);
  EXPECT_NEAR(pieces[1].x0, 110 + 0.05 + hw, 1e-4);
  EXPECT_NEAR(pieces[1].x1, 200, 1e-9);

  // A piece shorter than 0.25 disappears.
  const std::string near_start = "82.7 50 m 200 50 l S";
  EXPECT_EQ(stroked_lines(rewrite(near_start, {region}).operations).size(), 1u);

  // A diagonal is cut where its stroke meets the grown region, then split
  // until every piece's box is clear of the region itself.
  const PageRewrite diagonal = rewrite("2 w 0 0 m 200 100 l S", {region});
  const std::vector<Rect> diag = stroked_lines(diagonal.operations);
  ASSERT_GE(diag.size(), 2u);
  for (const Rect& p : diag) {
    const Rect box = Rect{p.x0, p.y0, p.x1, p.y1}.normalized();
    const double g = 2 * hw + 0.025 - 1e-4;
    EXPECT_FALSE(region.touches({box.x0 - g, box.y0 - g, box.x1 + g, box.y1 + g}));
  }

  // Operations inside the path come first; a rectangle's edges are cut one by one.
  const PageRewrite boxed =
      rewrite("0 40 m 2 w 1 0 0 RG 200 40 l 300 300 m 0.5 w 0 0 200 100 re S", {{90, 30, 110, 110}});
  const std::string s = text_of(boxed.operations);
  EXPECT_EQ(s.rfind("2 w 1 0 0 RG 0.5 w ", 0), 0u) << s;
  EXPECT_EQ(stroked_lines(boxed.operations).size(), 2u + 1u + 1u + 2u + 1u);  // line, bottom, right, top, left
}

TEST(RewriterPaths, CurvesStrokedWholeOrNotAtAll) {
  const Rect region{90, 40, 110, 60};
  EXPECT_EQ(text_of(rewrite("0 50 m 50 80 150 20 200 50 c S", {region}).operations), "");
  // Clear of the region, in a path whose other shape reaches it: back with its own operations.
  EXPECT_EQ(text_of(rewrite("0 0 m 10 20 20 0 30 10 c h 0 50 m 200 50 l s", {region}).operations),
            "0.0 0.0 m 10 20 20 0 30 10 c h s 0.0 50.0 m 82.87893 50.0 l S 117.12107 50.0 m 200.0 50.0 l S");
  // A point list continued by a curve is rebuilt, its closing kept.
  EXPECT_EQ(text_of(rewrite("0 0 m 10 0 l h 20 20 20 20 30 0 c 95 0 m 95 100 l S", {region}).operations),
            "0.0 0.0 m 10.0 0.0 l h 20 20 20 20 30 0 c S 95.0 0.0 m 95.0 32.878933 l S 95.0 67.12107 m 95.0 100.0 "
            "l S");
}

// After a rectangle or a closed subpath the pen is at the subpath's start,
// and a line drawn next starts there.
TEST(RewriterPaths, LineAfterAClosedSubpathStartsAtItsStart) {
  const Rect region{90, 40, 110, 60};
  const std::vector<Rect> after_re = stroked_lines(rewrite("0 0 20 20 re 200 50 l S", {region}).operations);
  ASSERT_FALSE(after_re.empty());
  EXPECT_EQ(after_re[4].x0, 0);  // four edges, then the line from (0, 0)
  EXPECT_EQ(after_re[4].y0, 0);
  const std::vector<Rect> after_h = stroked_lines(rewrite("0 0 m 20 0 l 20 20 l h 100 100 l S", {region}).operations);
  ASSERT_GE(after_h.size(), 3u + 2u);  // the triangle's three sides; the line cut
  EXPECT_EQ(after_h[3].x0, 0);
  EXPECT_EQ(after_h[3].y0, 0);
  for (size_t k = 3; k < after_h.size(); ++k) {  // every piece on the line from (0, 0): y = x
    EXPECT_NEAR(after_h[k].x0, after_h[k].y0, 1e-4);
    EXPECT_NEAR(after_h[k].x1, after_h[k].y1, 1e-4);
  }
  // Filled, the triangle is not mistaken for a rectangle with the line's end.
  EXPECT_EQ(text_of(rewrite("0 0 m 20 0 l 20 20 l h 0 20 l f", {{5, 5, 6, 6}}).operations), "");
}

// ---- output ----

TEST(RewriterOutput, InlineImagesDropSetAndWrapper) {
  const char* content = "q BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI Q /A Do /B Do BT /F1 10 Tf (A) Tj ET";
  // No regions: only the drop set and inline images go, with no wrapper.
  EXPECT_EQ(text_of(rewrite(content, {}, true, {3}).operations), "q Q /B Do BT /F1 10 Tf (A) Tj ET");

  // Two regions with boxes: the content in q...Q, then one black box each.
  EXPECT_EQ(text_of(rewrite(content, {{0, 0, 1, 1}, {500, 600, 510, 650}}, true, {3}).operations),
            "q q Q /B Do BT /F1 10 Tf [-500.0] TJ ET Q "
            "q 0.0 g 0.0 0.0 1.0 1.0 re f Q q 0.0 g 500.0 600.0 10.0 50.0 re f Q");
}

// What the rewritten content leaves open or closes too often is balanced
// before the boxes, so they are drawn in default user space outside any
// text object.
TEST(RewriterOutput, BoxesFollowBalancedContent) {
  struct Case {
    const char* name;
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {"an unmatched Q", "Q 2 0 0 2 0 0 cm", "q q Q 2 0 0 2 0 0 cm Q"},
      {"an open q and text object", "q 2 0 0 2 0 0 cm BT /F1 10 Tf", "q q 2 0 0 2 0 0 cm BT /F1 10 Tf ET Q Q"},
      {"an open and an unmatched marked-content sequence", "EMC /P BMC BX", "q /VeskarPad BMC EMC /P BMC BX EX EMC Q"},
      {"a removed show, a cut path with an operation inside it and an inline image, unbalanced",
       "Q BT /F1 10 Tf (AB) Tj ET -20 0.5 m 0.1 w 20 0.5 l S BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI q /A Do",
       "q q Q BT /F1 10 Tf [-500.0 (B)] TJ ET 0.1 w -20.0 0.5 m -0.7571068 0.5 l S 1.7571068 0.5 m 20.0 0.5 l S "
       "q /A Do Q Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = text_of(rewrite(c.content, {{0, 0, 1, 1}}, true).operations);
    EXPECT_EQ(s, std::string(c.want) + " q 0.0 g 0.0 0.0 1.0 1.0 re f Q");
  }
}

}  // namespace
}  // namespace veskar
