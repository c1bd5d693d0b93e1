// The text interpreter on content written as text: glyph boxes, the text
// state operators, the uncertainty of guessed widths and form placements.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

// abf_font: a simple font of 1000 units per em whose glyphs A, B and space are 500
// units wide; other codes have a width of their own too (MissingWidth).
FontInfo abf_font() {
  FontInfo f;
  f.widths = {{'A', 500}, {'B', 500}, {' ', 500}};
  f.default_width = 500;
  f.simple_encoding = SimpleEncoding{};
  f.simple_encoding->fill(kNoChar);
  (*f.simple_encoding)['A'] = 'A';
  (*f.simple_encoding)['B'] = 'B';
  f.unicode = std::unordered_map<uint32_t, std::string>{{'A', "A"}, {'B', "B"}};
  f.text_from_encoding = true;
  return f;
}

// identity: a two-byte font whose every code is 1000 units wide.
FontInfo identity() {
  FontInfo f;
  f.composite = true;
  f.codespace = default_codespace();
  f.default_width = 1000;
  return f;
}

InterpretedText run(std::string_view content, const Matrix& ctm = Matrix::identity()) {
  auto ops = parse_content(content);
  EXPECT_TRUE(ops.ok()) << ops.error();
  FontMap fonts;
  fonts.emplace("F1", std::make_shared<const FontInfo>(abf_font()));
  fonts.emplace("F2", std::make_shared<const FontInfo>(identity()));
  return interpret_text(*ops, fonts, ctm, new_text_extractor());
}

std::vector<const PlacedGlyph*> glyphs(const InterpretedText& t) {
  std::vector<const PlacedGlyph*> out;
  for (const ShownText& s : t.shown) {
    for (const ShownItem& item : s.items) {
      if (const auto* g = std::get_if<PlacedGlyph>(&item)) out.push_back(g);
    }
  }
  return out;
}

// Each case shows text and names a glyph by its index; the glyph's box,
// advance and uncertainty are compared.
TEST(TextInterpreter, GlyphGeometry) {
  struct Case {
    const char* name;
    const char* content;
    size_t glyph;
    Rect box;
    double advance;
    double uncertainty;
  };
  const Case cases[] = {
      {"AB at 12, first", "BT /F1 12 Tf (AB) Tj ET", 0, {0, -3.6, 6, 10.8}, 6, 0},
      {"AB at 12, second", "BT /F1 12 Tf (AB) Tj ET", 1, {6, -3.6, 12, 10.8}, 6, 0},
      {"Tz 2 is a factor of 0.02", "BT /F1 10 Tf 2 Tz (A) Tj ET", 0, {0, -3, 0.1, 9}, 0.1, 0},
      {"TJ adjustment -500 at 10", "BT /F1 10 Tf [(A) -500 (B)] TJ ET", 1, {10, -3, 15, 9}, 5, 0},
      {"a string after a TJ with numbers only", "BT /F1 10 Tf [-250] TJ (A) Tj ET", 0, {2.5, -3, 7.5, 9}, 5, 0},
      {"rise and Td", "BT /F1 10 Tf 5 Ts 100 200 Td (A) Tj ET", 0, {100, 202, 105, 214}, 5, 0},
      {"word spacing on a one-byte 32", "BT /F1 10 Tf 3 Tw (A A) Tj ET", 2, {13, -3, 18, 9}, 5, 0},
      {"no word spacing on a two-byte 32", "BT /F2 10 Tf 3 Tw <00200041> Tj ET", 1, {10, -3, 20, 9}, 10, 0},
      {"unknown font: 6 units a glyph, one em of doubt each", "BT /Nope 10 Tf (AAA) Tj ET", 2, {12, -3, 18, 9}, 6, 20},
      {"uncertainty runs on across Tj and Tf", "BT /Nope 10 Tf (A) Tj /F1 10 Tf (A) Tj ET", 1, {6, -3, 11, 9}, 5, 10},
      {"Td resets the uncertainty", "BT /Nope 10 Tf (A) Tj 0 0 Td (A) Tj ET", 1, {0, -3, 6, 9}, 6, 0},
      {"T* resets it", "BT /Nope 10 Tf (A) Tj T* (A) Tj ET", 1, {0, -3, 6, 9}, 6, 0},
      {"TD resets it and sets the leading", "BT /Nope 10 Tf (A) Tj 0 -20 TD T* (A) Tj ET", 1, {0, -43, 6, -31}, 6, 0},
      {"Tm resets it", "BT /Nope 10 Tf (A) Tj 1 0 0 1 0 0 Tm (A) Tj ET", 1, {0, -3, 6, 9}, 6, 0},
      {"BT resets it", "BT /Nope 10 Tf (A) Tj ET BT (A) Tj ET", 1, {0, -3, 6, 9}, 6, 0},
      {"' resets it", "BT /Nope 10 Tf (A) Tj (A) ' ET", 1, {0, -3, 6, 9}, 6, 0},
      {"\" resets it and sets the spacings", "BT /Nope 10 Tf 5 TL (A) Tj 1 2 (A) \" ET", 1, {0, -8, 8, 4}, 8, 0},
      {"Q does not reset it", "BT /Nope 10 Tf q (A) Tj Q (A) Tj ET", 1, {6, -3, 12, 9}, 6, 10},
      {"cm scales the box", "2 0 0 3 10 20 cm BT /F1 10 Tf (A) Tj ET", 0, {10, 11, 20, 47}, 5, 0},
      {"Q restores the CTM, not the text matrix",
       "BT /F1 10 Tf q 2 0 0 2 0 0 cm (A) Tj Q (B) Tj ET",
       1,
       {5, -3, 10, 9},
       5,
       0},
      {"Q with an empty stack keeps the state", "BT /F1 10 Tf Q Q (A) Tj ET", 0, {0, -3, 5, 9}, 5, 0},
      {"32-bit operands: Tc 0.1",
       "BT /F1 10 Tf 0.1 Tc (A) Tj ET",
       0,
       {0, -3, 5.10000000149011612, 9},
       5.10000000149011612,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InterpretedText t = run(c.content);
    const auto g = glyphs(t);
    ASSERT_GT(g.size(), c.glyph);
    EXPECT_NEAR(g[c.glyph]->box.x0, c.box.x0, 1e-9);
    EXPECT_NEAR(g[c.glyph]->box.y0, c.box.y0, 1e-9);
    EXPECT_NEAR(g[c.glyph]->box.x1, c.box.x1, 1e-9);
    EXPECT_NEAR(g[c.glyph]->box.y1, c.box.y1, 1e-9);
    EXPECT_NEAR(g[c.glyph]->advance, c.advance, 1e-9);
    EXPECT_NEAR(g[c.glyph]->position_uncertainty, c.uncertainty, 1e-9);
  }
}

TEST(TextInterpreter, ShownOperations) {
  InterpretedText t = run("BT /F1 10 Tf [(A) -500 (B)] TJ [-250] TJ () Tj (B) ' 1 2 (A) \" ET");
  ASSERT_EQ(t.shown.size(), 3u);  // the array of numbers and the empty string record nothing
  EXPECT_EQ(t.shown[0].op, "TJ");
  EXPECT_EQ(t.shown[0].op_index, 2u);
  ASSERT_EQ(t.shown[0].items.size(), 3u);
  EXPECT_DOUBLE_EQ(std::get<ShownAdjustment>(t.shown[0].items[1]).displacement, 5);
  EXPECT_EQ(t.shown[1].op, "'");
  EXPECT_EQ(t.shown[2].op, "\"");
  EXPECT_EQ(t.shown[2].op_index, 6u);

  // Texts, encoded characters and the unmappable flag come from the font.
  const InterpretedText shown = run("BT /F1 10 Tf (A\xC8) Tj /F2 10 Tf <0041> Tj ET");
  const auto g = glyphs(shown);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0]->text, "A");
  EXPECT_EQ(g[0]->encoded_char, 'A');
  EXPECT_FALSE(g[0]->unmappable);
  EXPECT_EQ(g[1]->text, std::nullopt);
  EXPECT_EQ(g[1]->encoded_char, -1);
  EXPECT_TRUE(g[1]->unmappable);
  EXPECT_EQ(g[2]->code, std::string("\x00\x41", 2));
  EXPECT_EQ(g[2]->encoded_char, -1);
  EXPECT_TRUE(g[2]->unmappable);  // a composite code without text
}

TEST(TextInterpreter, RenderModeAndCoverage) {
  FontMap fonts;
  FontInfo noted = abf_font();
  CoverageFlags flags;
  flags.flags['A'] = 1;
  noted.coverage = CoverageNote{std::make_shared<const std::string>("Noted"), flags};
  fonts.emplace("F1", std::make_shared<const FontInfo>(noted));
  struct Case {
    const char* mode;
    bool invisible;
  };
  const Case cases[] = {{"3 Tr", true}, {"3.0 Tr", false}, {"7 Tr", false}, {"3 0 Tr", false}, {"0 Tr", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto ops = parse_content(std::string("BT /F1 10 Tf ") + c.mode + " (A) Tj ET");
    ASSERT_TRUE(ops.ok());
    const auto t = interpret_text(*ops, fonts, Matrix::identity(), new_text_extractor());
    const auto g = glyphs(t);
    ASSERT_EQ(g.size(), 1u);  // invisible glyphs are still recorded
    EXPECT_EQ(g[0]->coverage_note == nullptr, c.invisible);
    EXPECT_EQ(g[0]->unmappable, !c.invisible);
  }
}

TEST(TextInterpreter, FormPlacements) {
  const InterpretedText t = run("BT /F1 7 Tf ET q 100 0 0 50 10 20 cm /Im1 Do Q /Fm2 Do (x) Do");
  ASSERT_EQ(t.forms.size(), 2u);
  ASSERT_EQ(t.form_states.size(), 2u);
  EXPECT_EQ(t.forms[0].name, "Im1");
  EXPECT_EQ(t.forms[0].op_index, 5u);
  EXPECT_EQ(t.forms[0].box, (Rect{10, 20, 110, 70}));
  EXPECT_EQ(t.forms[0].ctm, (Matrix{100, 0, 0, 50, 10, 20}));
  EXPECT_EQ(t.form_states[0].font_size, 7);
  EXPECT_EQ(t.forms[1].box, (Rect{0, 0, 1, 1}));

  const ExtractedText e = extract_page_text(*parse_content("/Im1 Do"), FontMap{});
  EXPECT_EQ(e.forms.size(), 1u);
}

TEST(TextInterpreter, LowerOperationsMatchTheInterpreter) {
  // The sequence a caller of the lower operations follows for one "'".
  TextState state = init_text_state();
  state.font = std::make_shared<const FontInfo>(abf_font());
  state.font_size = 10;
  state.leading = 12;
  next_text_line(state);
  ShowResult shown = show_text(state, Matrix::identity(), "AB");
  std::vector<ShownText> list;
  finish_show(list, state, 0, "'", std::move(shown));
  ASSERT_EQ(list.size(), 1u);
  const auto& second = std::get<PlacedGlyph>(list[0].items[1]);
  EXPECT_EQ(second.box, (Rect{5, -15, 10, -3}));
  EXPECT_EQ(state.text_matrix, (Matrix{1, 0, 0, 1, 10, -12}));
  EXPECT_EQ(state.line_matrix, (Matrix{1, 0, 0, 1, 0, -12}));

  const InterpretedText interpreted = run("BT /F1 10 Tf 12 TL (AB) ' ET");
  const auto via_interpreter = glyphs(interpreted);
  ASSERT_EQ(via_interpreter.size(), 2u);
  EXPECT_EQ(via_interpreter[1]->box, second.box);
}

// state_of: the text state a table case of the show tests names, with
// |uncertainty| before its first glyph.
template <class Case>
TextState state_of(const Case& c, double uncertainty) {
  TextState state = init_text_state();
  state.font = std::make_shared<const FontInfo>(c.font);
  state.font_size = c.size;
  state.char_spacing = c.char_spacing;
  state.word_spacing = c.word_spacing;
  state.horizontal_scale = c.scale;
  state.rise = c.rise;
  state.text_matrix = c.text_matrix;
  state.position_uncertainty = uncertainty;
  return state;
}

// The boxes-only shows serve callers that measure where glyphs stand; they
// must place every glyph, the pen and the uncertainty exactly where the full
// shows do, in every text state and under any transformation.
TEST(TextInterpreter, BoxesOnlyShowsMatchTheFullShows) {
  FontInfo inked = abf_font();
  inked.ink_extents = {{'A', {-80, 700}}, {'B', {20, 300}}};
  FontInfo guessed = abf_font();
  guessed.default_width_estimated = true;  // codes without their own width add doubt
  FontInfo mixed = identity();
  mixed.codespace = {CodespaceRange{std::string("\x00", 1), std::string("\x7F", 1)},
                     CodespaceRange{std::string("\x80\x00", 2), std::string("\xFF\xFF", 2)}};
  mixed.widths = {{'A', 250}, {0x8041, 750}};
  struct Case {
    const char* name;
    FontInfo font;
    double size, char_spacing, word_spacing, scale, rise;
    Matrix text_matrix, ctm;
    double uncertainty;
  };
  const Matrix skew{0.8, 0.6, -0.6, 0.8, 30, -7};
  const Case cases[] = {
      {"plain", abf_font(), 12, 0, 0, 1, 0, {}, {}, 0},
      {"spacings, scale and rise", abf_font(), 9.5, 0.3, 2.5, 0.85, -1.25, {1, 0, 0, 1, 72, 700}, {}, 0},
      {"rotated text under a skewed CTM", abf_font(), 11, 0.1, 0.2, 1.1, 3, {0, 1, -1, 0, 10, 20}, skew, 0},
      {"ink wider than the advance", inked, 10, 0, 0, 1, 0, {2, 0, 0, 2, 5, 5}, skew, 0},
      {"guessed widths run the uncertainty on", guessed, 10, 0.5, 1, 1, 0, {}, {1, 0, 0, 1, 3, 4}, 2.5},
      {"one- and two-byte codes", mixed, 8, 0.25, 4, 0.9, 1, {1, 0, 0.2, 1, 0, 0}, skew, 0},
      {"negative size", abf_font(), -10, 0, 0, 1, 0, {}, {}, 0},
  };
  const Array elements{Object::string("AB A"), Object::integer(-250), Object::string(std::string("\x80\x41 Z", 4)),
                       Object::real(120.5),    Object::name("N"),     Object::string("")};
  auto same_box = [](const Rect& a, const Rect& b) {
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.y0, b.y0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y1, b.y1);
  };
  // One cache serves every case of both rounds, each with a font of its
  // own: on the second round its tables have been pushed out and taken by
  // other fonts and states.
  GlyphMetricsCache cache;
  for (size_t n = 0; n < 2 * std::size(cases); ++n) {
    const Case& c = cases[n % std::size(cases)];
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(n);
    const TextState state = state_of(c, c.uncertainty);

    const ShowResult full = show_text_array(state, c.ctm, elements);
    std::vector<Rect> boxes{Rect{1, 2, 3, 4}};  // the boxes are appended
    std::vector<Rect> bodies{Rect{1, 2, 3, 4}};
    const ShowAdvance only = show_text_array_boxes(state, c.ctm, elements, boxes, nullptr, {}, &bodies);
    EXPECT_EQ(only.advance, full.advance);
    EXPECT_EQ(only.position_uncertainty, full.position_uncertainty);
    std::vector<Rect> full_boxes{Rect{1, 2, 3, 4}};
    std::vector<Rect> full_bodies{Rect{1, 2, 3, 4}};
    for (const ShownItem& item : full.items) {
      if (const auto* g = std::get_if<PlacedGlyph>(&item)) {
        full_boxes.push_back(g->box);
        full_bodies.push_back(g->body);
        // The body lies within the box: a region that misses the box takes nothing.
        const double slack = 1e-9 * (1 + std::fabs(g->box.x0) + std::fabs(g->box.x1) + std::fabs(g->box.y1));
        EXPECT_TRUE(
            (Rect{g->box.x0 - slack, g->box.y0 - slack, g->box.x1 + slack, g->box.y1 + slack}.contains(g->body)));
      }
    }
    ASSERT_EQ(boxes.size(), full_boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) same_box(boxes[i], full_boxes[i]);
    ASSERT_EQ(bodies.size(), full_bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) same_box(bodies[i], full_bodies[i]);

    const ShowResult cached = show_text_array(state, c.ctm, elements, &cache);
    std::vector<Rect> cached_boxes{Rect{1, 2, 3, 4}};
    const ShowAdvance cached_only = show_text_array_boxes(state, c.ctm, elements, cached_boxes, &cache);
    EXPECT_EQ(cached.advance, full.advance);
    EXPECT_EQ(cached.position_uncertainty, full.position_uncertainty);
    EXPECT_EQ(cached_only.advance, full.advance);
    EXPECT_EQ(cached_only.position_uncertainty, full.position_uncertainty);
    ASSERT_EQ(cached.items.size(), full.items.size());
    for (size_t i = 0; i < full.items.size(); ++i) {
      const auto* want = std::get_if<PlacedGlyph>(&full.items[i]);
      const auto* got = std::get_if<PlacedGlyph>(&cached.items[i]);
      ASSERT_EQ(got != nullptr, want != nullptr);
      if (want == nullptr) continue;
      same_box(got->box, want->box);
      EXPECT_EQ(got->advance, want->advance);
      EXPECT_EQ(got->position_uncertainty, want->position_uncertainty);
    }
    ASSERT_EQ(cached_boxes.size(), full_boxes.size());
    for (size_t i = 0; i < cached_boxes.size(); ++i) same_box(cached_boxes[i], full_boxes[i]);

    const ShowResult one = show_text(state, c.ctm, "BA B");
    std::vector<Rect> one_boxes;
    const ShowAdvance one_only = show_text_boxes(state, c.ctm, "BA B", one_boxes);
    EXPECT_EQ(one_only.advance, one.advance);
    EXPECT_EQ(one_only.position_uncertainty, one.position_uncertainty);
    ASSERT_EQ(one_boxes.size(), one.items.size());
    for (size_t i = 0; i < one_boxes.size(); ++i) same_box(one_boxes[i], std::get<PlacedGlyph>(one.items[i]).box);
  }
}

// A caller that keeps only the boxes meeting some rectangles may be spared
// the boxes of shows that cannot meet one; what it keeps must be what every
// box would have given it, however the text is set and whatever numbers it
// is set with, and with rectangles that only just meet a glyph or only just
// miss it.
TEST(TextInterpreter, BoxesNearRectanglesKeepEveryBoxThatMeetsOne) {
  FontInfo inked = abf_font();
  inked.ink_extents = {{'A', {-80, 700}}, {'B', {20, 1300}}};
  FontInfo guessed = abf_font();
  guessed.default_width_estimated = true;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* name;
    FontInfo font;
    double size, char_spacing, word_spacing, scale, rise;
    Matrix text_matrix, ctm;
    double tj;  // the TJ number between the strings
  };
  const Matrix skew{0.8, 0.6, -0.6, 0.8, 30, -7};
  const Case cases[] = {
      {"plain", abf_font(), 10, 0, 0, 1, 0, {1, 0, 0, 1, 100, 100}, {}, -250},
      {"mirrored", abf_font(), 10, 0.5, 3, 1, 0, {-1, 0, 0, 1, 300, 100}, {}, 120},
      {"upside down under a skew", abf_font(), 9, 0, 0, 1.2, 2, {1, 0, 0, -1, 50, 60}, skew, -90},
      {"rotated a quarter", abf_font(), 11, 0.1, 0.2, 1.1, 3, {0, 1, -1, 0, 10, 20}, skew, 40},
      {"ink past the advance", inked, 10, 0, 0, 1, 0, {2, 0, 0, 2, 5, 5}, skew, -500},
      {"doubt runs on", guessed, 10, 0.5, 1, 1, 0, {1, 0, 0, 1, 40, 50}, {}, 0},
      {"huge negative adjustment", abf_font(), 10, 0, 0, 1, 0, {}, {}, -1e9},
      {"huge positive adjustment", abf_font(), 10, 0, 0, 1, -4, {}, skew, 1e9},
      {"negative size and scale", abf_font(), -10, 0, 0, -0.5, 1, {1, 0, 0, 1, 70, 80}, {}, -100},
      {"singular matrix", abf_font(), 10, 0, 0, 1, 0, {0, 0, 0, 0, 5, 5}, {}, -100},
      {"products overflow", abf_font(), 1e300, 0, 0, 1, 0, {1e10, 0, 0, 1e10, 0, 0}, {}, -100},
      {"infinite matrix", abf_font(), 10, 0, 0, 1, 0, {inf, 0, 0, 1, 0, 0}, {}, -100},
      {"infinite spacing", abf_font(), 10, inf, 0, 1, 0, {}, {}, -100},
      {"matrix not a number", abf_font(), 10, 0, 0, 1, 0, {1, 0, 0, 1, nan, 0}, {}, -100},
      {"rise not a number", abf_font(), 10, 0, 0, 1, nan, {}, {}, -100},
  };
  const std::vector<Rect> far = {{-1e6, -1e6, -1e6 + 1, -1e6 + 1}};
  auto same_number = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextState state = state_of(c, 1.5);
    const Array elements{Object::string("AB A"), Object::real(c.tj), Object::string("BZ B")};
    std::vector<Rect> every;
    const ShowAdvance all = show_text_array_boxes(state, c.ctm, elements, every);
    ASSERT_EQ(every.size(), 8u);

    // Rectangles that meet a glyph's box at one corner only, that miss it
    // by the least a number can, and that hold the whole plane.
    std::vector<std::vector<Rect>> nears = {far, {{-inf, -inf, inf, inf}}};
    for (const size_t k : {size_t{0}, size_t{5}, size_t{7}}) {
      const Rect& b = every[k];
      nears.push_back({{b.x1, b.y1, b.x1 + 1, b.y1 + 1}});
      nears.push_back({{b.x0 - 1, b.y0 - 1, b.x0, b.y0}});
      nears.push_back({{std::nextafter(b.x1, inf), b.y0, b.x1 + 1, b.y1}});
      nears.push_back({{b.x0 - 1, b.y0, std::nextafter(b.x0, -inf), b.y1}, far[0]});
    }
    for (const std::vector<Rect>& near : nears) {
      SCOPED_TRACE(::testing::PrintToString(near.front()));
      for (const bool array : {true, false}) {
        std::vector<Rect> kept{Rect{1, 2, 3, 4}};  // the boxes are appended
        const ShowAdvance moved = array ? show_text_array_boxes(state, c.ctm, elements, kept, nullptr, near)
                                        : show_text_boxes(state, c.ctm, "AB A", kept, nullptr, near);
        const size_t shown = array ? every.size() : 4;
        std::vector<Rect> plain{Rect{1, 2, 3, 4}};
        const ShowAdvance want = array ? all : show_text_boxes(state, c.ctm, "AB A", plain);
        if (array) plain.insert(plain.end(), every.begin(), every.end());
        ASSERT_EQ(plain.size(), shown + 1);
        EXPECT_TRUE(same_number(moved.advance, want.advance));
        EXPECT_TRUE(same_number(moved.position_uncertainty, want.position_uncertainty));
        // What comes back is every box or a run of them left out, each as
        // every box has it, and no box left out meets a rectangle.
        size_t at = 0;
        for (const Rect& box : kept) {
          while (at < plain.size() && !(plain[at] == box)) {
            EXPECT_FALSE(touches_any(plain[at], near)) << at;
            ++at;
          }
          ASSERT_LT(at, plain.size()) << "a box not placed glyph by glyph";
          ++at;
        }
        for (; at < plain.size(); ++at) EXPECT_FALSE(touches_any(plain[at], near)) << at;
      }
    }
  }
}

// A caller that wants the glyph records of only some shows is asked about
// every show with a glyph, sees where each glyph stands, and gets the shows
// it takes as the full interpretation gives them, whatever it turned down
// before them: every glyph in place, those it has described in full.
TEST(TextInterpreter, SelectedShowsMatchTheFullInterpretation) {
  FontInfo guessed = abf_font();
  guessed.default_width_estimated = true;  // Z has no width of its own: doubt runs on
  FontInfo noted = abf_font();
  CoverageFlags flags;
  flags.flags['B'] = 1;
  noted.coverage = CoverageNote{std::make_shared<const std::string>("Noted"), flags};
  FontMap fonts;
  fonts.emplace("F1", std::make_shared<const FontInfo>(abf_font()));
  fonts.emplace("F2", std::make_shared<const FontInfo>(identity()));
  fonts.emplace("F3", std::make_shared<const FontInfo>(guessed));
  fonts.emplace("F4", std::make_shared<const FontInfo>(noted));
  auto ops = parse_content(
      "q 0.8 0.6 -0.6 0.8 30 -7 cm BT /F1 12 Tf 72 700 Td (AB A) Tj [(A) -250 (B) 120.5 ( )] TJ () Tj [-90] TJ "
      "/F3 10 Tf 0.5 Tc 14 TL (ZAZB) Tj (BA) ' 2 1 (AB\310) \" 2 Ts 0.9 Tz [(ZZ) 40 (A)] TJ ET Q "
      "BT /F2 9 Tf <00410042> Tj /F4 11 Tf (ABBA) Tj 3 Tr (B) Tj ET");
  ASSERT_TRUE(ops.ok()) << ops.error();
  const InterpretedText full = interpret_text(*ops, fonts, Matrix::identity(), new_text_extractor());
  ASSERT_EQ(full.shown.size(), 9u);  // the empty string and the numbers alone show nothing

  // The shows come the same whether kept and returned or handed over one
  // by one as they are read.
  for (const auto& [every, streamed] :
       std::vector<std::pair<size_t, bool>>{{1, false}, {2, false}, {3, false}, {1, true}, {3, true}}) {
    SCOPED_TRACE(every);
    SCOPED_TRACE(streamed);
    size_t asked = 0;
    std::vector<size_t> taken;
    size_t offered = 0;  // glyphs offered for description, every other one taken
    const std::function<bool(std::span<const GlyphPlace>)> wanted = [&, every =
                                                                            every](std::span<const GlyphPlace> places) {
      const ShownText& same = full.shown.at(asked);
      std::vector<const PlacedGlyph*> placed;
      for (const ShownItem& item : same.items) {
        if (const auto* g = std::get_if<PlacedGlyph>(&item)) placed.push_back(g);
      }
      EXPECT_EQ(places.size(), placed.size());
      for (size_t i = 0; i < places.size() && i < placed.size(); ++i) {
        EXPECT_EQ(places[i].box, placed[i]->box);
        EXPECT_EQ(places[i].position_uncertainty, placed[i]->position_uncertainty);
      }
      const bool take = asked % every == every - 1;
      if (take) taken.push_back(asked);
      ++asked;
      return take;
    };
    const std::function<bool(const GlyphPlace&)> described = [&](const GlyphPlace&) { return offered++ % 2 == 0; };
    std::vector<ShownText> selected;
    if (streamed) {
      take_shown_text_where(*ops, fonts, wanted, described, nullptr,
                            [&](ShownText& shown) { selected.push_back(std::move(shown)); });
    } else {
      selected = extract_shown_text_where(*ops, fonts, wanted, described);
    }
    EXPECT_EQ(asked, full.shown.size());
    ASSERT_EQ(selected.size(), taken.size());
    size_t glyph = 0;  // counts the glyphs of the shows taken, as offered
    for (size_t k = 0; k < selected.size(); ++k) {
      const ShownText& got = selected[k];
      const ShownText& want = full.shown[taken[k]];
      EXPECT_EQ(got.op, want.op);
      EXPECT_EQ(got.op_index, want.op_index);
      EXPECT_EQ(got.font_size, want.font_size);
      EXPECT_EQ(got.horizontal_scale, want.horizontal_scale);
      ASSERT_EQ(got.items.size(), want.items.size());
      for (size_t i = 0; i < got.items.size(); ++i) {
        ASSERT_EQ(got.items[i].index(), want.items[i].index());
        if (const auto* a = std::get_if<ShownAdjustment>(&want.items[i])) {
          EXPECT_EQ(std::get<ShownAdjustment>(got.items[i]).displacement, a->displacement);
          continue;
        }
        const PlacedGlyph& g = std::get<PlacedGlyph>(got.items[i]);
        const PlacedGlyph& w = std::get<PlacedGlyph>(want.items[i]);
        EXPECT_EQ(g.code, w.code);
        EXPECT_EQ(g.advance, w.advance);
        EXPECT_EQ(g.box, w.box);
        EXPECT_EQ(g.position_uncertainty, w.position_uncertainty);
        const PlacedGlyph placed_only;
        const PlacedGlyph& described = glyph++ % 2 == 0 ? w : placed_only;
        EXPECT_EQ(g.text, described.text);
        EXPECT_EQ(g.coverage_note, described.coverage_note);
        EXPECT_EQ(g.encoded_char, described.encoded_char);
        EXPECT_EQ(g.unmappable, described.unmappable);
      }
    }
  }
}

TEST(TextInterpreter, GlyphExtentWithInkAndNaN) {
  TextState state = init_text_state();
  FontInfo inked = abf_font();
  inked.ink_extents[65] = {-50, 700};
  state.font = std::make_shared<const FontInfo>(inked);
  state.font_size = 10;
  auto [x0, x1] = glyph_extent(state, "A", 1, 5);
  EXPECT_DOUBLE_EQ(x0, 0.5);
  EXPECT_DOUBLE_EQ(x1, 8);
  inked.ink_extents[65] = {10, std::nan("")};
  state.font = std::make_shared<const FontInfo>(inked);
  std::tie(x0, x1) = glyph_extent(state, "A", 1, 5);
  EXPECT_DOUBLE_EQ(x0, 1);
  EXPECT_DOUBLE_EQ(x1, 6);

  // Corners that are not numbers are left out; with none left the box
  // stays inverted at infinity.
  Rect box = glyph_box(state, Matrix::identity(), 0, std::nan(""));
  EXPECT_EQ(box, (Rect{0, -3, 0, 9}));
  // Infinite corners are numbers, though their sum is not (a matrix
  // without zeros, whose products with infinity would not be).
  const double inf = std::numeric_limits<double>::infinity();
  state.text_matrix = Matrix{1, 0.5, 0.25, 1, 0, 0};
  box = glyph_box(state, Matrix::identity(), -inf, inf);
  EXPECT_EQ(box, (Rect{-inf, -inf, inf, inf}));
  state.text_matrix = Matrix{std::nan(""), 0, 0, 1, 0, 0};
  box = glyph_box(state, Matrix::identity(), 0, 5);
  EXPECT_TRUE(std::isinf(box.x0) && box.x0 > 0 && std::isinf(box.y1) && box.y1 < 0);
}

TEST(TextInterpreter, SavedStatesShareOneCopyOfTheFont) {
  // A font with a full ToUnicode map and 200,000 unbalanced q: each saved
  // state must not carry its own copy of the font's tables.
  FontInfo big = abf_font();
  for (uint32_t code = 0; code < kMaxToUnicodeEntries; ++code) (*big.unicode)[code] = "x";
  FontMap fonts;
  fonts.emplace("F1", std::make_shared<const FontInfo>(std::move(big)));
  std::vector<ContentOp> ops;
  ops.push_back(ContentOp{"Tf", Array{Object::name("F1"), Object::integer(10)}});
  for (int i = 0; i < 200000; ++i) ops.push_back(ContentOp{"q", {}});
  ops.push_back(ContentOp{"Do", Array{Object::name("X")}});
  ops.push_back(ContentOp{"Tf", Array{Object::name("Other"), Object::integer(10)}});
  ops.push_back(ContentOp{"Tf", Array{Object::name("F1"), Object::integer(10)}});
  ops.push_back(ContentOp{"Do", Array{Object::name("X")}});
  const InterpretedText t = interpret_text(ops, fonts, Matrix::identity(), new_text_extractor());
  ASSERT_EQ(t.form_states.size(), 2u);
  EXPECT_EQ(t.form_states[0].font.get(), t.form_states[1].font.get());
  EXPECT_EQ(t.form_states[0].font.get(), fonts.at("F1").get());  // the map's record, not a copy
  // The saved states keep the record alive once the map is gone.
  fonts.clear();
  EXPECT_EQ(t.form_states[0].font->unicode->size(), kMaxToUnicodeEntries);
}

TEST(OperandName, NamesOnly) {
  const Object name = Object::name("F1");
  const Object string = Object::string("F1");
  EXPECT_EQ(operand_name(&name), "F1");
  EXPECT_EQ(operand_name(&string), std::nullopt);
  EXPECT_EQ(operand_name(nullptr), std::nullopt);
}

}  // namespace
}  // namespace veskar
