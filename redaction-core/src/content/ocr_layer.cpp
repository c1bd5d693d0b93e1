#include "veskar/content/ocr_layer.hpp"

#include "veskar/base/utf8.hpp"

#include <algorithm>
#include <cmath>

#include "veskar/base/digest.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/encoding.hpp"

namespace veskar {

namespace {

constexpr double kPageSlack = 1e-6;
constexpr double kRegionMargin = 1.0;
// How far a recognised word's box may run past the page and still count as
// a word at its edge: the recogniser's box holds a unit of margin around the
// ink and is rounded out to whole pixels of the page's rendering. Beyond
// that the box was measured on some other page.
constexpr double kEdgeOverhang = 2.0;
// How far inside each end of its box a word is drawn, as a share of its size.
// The recogniser's boxes of neighbouring words nearly touch (a unit of margin
// each, grown to the ink): text stretched to fill them would run on into the
// next word, and a reader would take "letter for" as "letterfor". Drawn this
// much short of each end, neighbours keep at least a fifth of their size
// between them, which readers take as a word break.
constexpr double kWordInset = 0.1;
// How far inside its box a word fitted at the page's edge is drawn, so that
// the four decimals of the written numbers cannot carry it past the edge.
constexpr double kFitInset = 0.001;

bool inside_page(const LayerBox& b, const PageGeometry& g) {
  return b.x >= g.x0 - kPageSlack && b.y >= g.y0 - kPageSlack && b.x + b.width <= g.x1 + kPageSlack &&
         b.y + b.height <= g.y1 + kPageSlack;
}

// layer_box_on_page returns the part of |b| that lies on the page when |b|
// runs past it by at most kEdgeOverhang on every side, or nothing.
std::optional<LayerBox> layer_box_on_page(const LayerBox& b, const PageGeometry& g) {
  if (b.x < g.x0 - kEdgeOverhang || b.y < g.y0 - kEdgeOverhang || b.x + b.width > g.x1 + kEdgeOverhang ||
      b.y + b.height > g.y1 + kEdgeOverhang) {
    return std::nullopt;
  }
  const double x0 = std::max(b.x, g.x0), y0 = std::max(b.y, g.y0);
  const double x1 = std::min(b.x + b.width, g.x1), y1 = std::min(b.y + b.height, g.y1);
  if (!(x1 - x0 > 2 * kFitInset) || !(y1 - y0 > 2 * kFitInset)) return std::nullopt;
  return LayerBox{x0, y0, x1 - x0, y1 - y0};
}

bool over_a_region(const LayerBox& b, const std::vector<const RegionSpec*>& regions) {
  for (const RegionSpec* r : regions) {
    if (boxes_overlap(b, LayerBox{r->x, r->y, r->width, r->height}, kRegionMargin)) return true;
  }
  return false;
}

// upright maps a point of the page to the page as displayed: origin at the
// top-left corner of the page box, y growing downward.
std::array<double, 2> upright(const PageGeometry& g, double px, double py) {
  switch (g.quarter_turns) {
    case 1:
      return {py - g.y0, px - g.x0};
    case 2:
      return {g.x1 - px, py - g.y0};
    case 3:
      return {g.y1 - py, g.x1 - px};
    default:
      return {px - g.x0, g.y1 - py};
  }
}

// place_word fills the size, scaling and matrix of |word| (its code set) for
// the box |b| and returns the placed text's box. Sized to the box's
// thickness across the line, the text reaches a tenth of that beyond it on
// either side, and further along the line when even the narrowest scaling
// leaves it longer than the box; along the line it stops short of the box's
// ends by kWordInset. |fit| instead keeps the whole text inside the box, for
// a word at the page's edge.
LayerBox place_word(LayerWord& word, const LayerBox& b, const PageGeometry& g, bool fit) {
  const auto p0 = upright(g, b.x, b.y);
  const auto p1 = upright(g, b.x + b.width, b.y + b.height);
  double ux0 = std::min(p0[0], p1[0]), ux1 = std::max(p0[0], p1[0]);
  double uy0 = std::min(p0[1], p1[1]), uy1 = std::max(p0[1], p1[1]);

  const double em = helvetica_width(word.code) / 1000;
  double size = std::clamp(uy1 - uy0, 1.0, 1000.0);
  double foot = 0.2;  // of the size, from the box's foot to the baseline
  // A narrow word (one letter) keeps at least half its box.
  const double inset = std::min(kWordInset * size, (ux1 - ux0) / 4);
  ux0 += inset;
  ux1 -= inset;
  if (fit) {
    ux0 += kFitInset;
    ux1 -= kFitInset;
    uy0 += kFitInset;
    uy1 -= kFitInset;
    size = (uy1 - uy0) / (kGlyphAscent + kGlyphDescent);
    if (em > 0) size = std::min(size, (ux1 - ux0) / (em * 0.05));
    size = std::floor(std::min(size, 1000.0) * 1e4) / 1e4;
    foot = kGlyphDescent;
  }
  word.font_size = round_half_away4(size);
  const double natural = em * word.font_size;
  double scale = natural > 0 ? std::clamp((ux1 - ux0) * 100 / natural, 5.0, 2000.0) : 100.0;
  if (fit && natural > 0) scale = std::max(5.0, std::floor(scale * 1e4) / 1e4);
  word.horizontal_scale = natural > 0 ? round_half_away4(scale) : 100.0;
  const double baseline = uy1 - foot * word.font_size;
  double e = 0, f = 0;
  switch (g.quarter_turns) {
    case 1:
      word.matrix = {0, 1, -1, 0, 0, 0};
      e = baseline + g.x0;
      f = ux0 + g.y0;
      break;
    case 2:
      word.matrix = {-1, 0, 0, -1, 0, 0};
      e = g.x1 - ux0;
      f = baseline + g.y0;
      break;
    case 3:
      word.matrix = {0, -1, 1, 0, 0, 0};
      e = g.x1 - baseline;
      f = g.y1 - ux0;
      break;
    default:
      word.matrix = {1, 0, 0, 1, 0, 0};
      e = ux0 + g.x0;
      f = g.y1 - baseline;
      break;
  }
  word.matrix[4] = round_half_away4(e);
  word.matrix[5] = round_half_away4(f);

  const double width = natural * word.horizontal_scale / 100;
  const double lo = -kGlyphDescent * word.font_size, hi = kGlyphAscent * word.font_size;
  const auto& m = word.matrix;
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& [tx, ty] : {std::pair{0.0, lo}, std::pair{width, lo}, std::pair{width, hi}, std::pair{0.0, hi}}) {
    const double x = m[0] * tx + m[2] * ty + m[4];
    const double y = m[1] * tx + m[3] * ty + m[5];
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  return LayerBox{min_x, min_y, max_x - min_x, max_y - min_y};
}

void put_u32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

}  // namespace

std::string text_layer_error_text(const TextLayerError& e) {
  using K = TextLayerError::Kind;
  const std::string page = std::to_string(e.page + 1);
  const std::string word = std::to_string(e.word + 1);
  switch (e.kind) {
    case K::WordInRegion:
      return "recognised word " + word + " on page " + page +
             " lies inside a redaction region, so no text layer can be written";
    case K::WordOutsidePage:
      return "recognised word " + word + " on page " + page + " lies outside the page";
    case K::WordWithoutBox:
      return "recognised word " + word + " on page " + page + " has no usable box";
    case K::PageMissing:
      return "text-layer page " + page + " does not exist";
    case K::PageListedTwice:
      return "text-layer page " + page + " is listed twice";
    case K::PagesOutOfOrder:
      return "text-layer pages are not in order";
    case K::MixedFields:
      return "text-layer page " + page + " mixes examined and unexamined fields";
    case K::TooManyWords:
      return "text-layer page " + page + " has too many words";
    case K::BadAssertion:
      return "the recogniser description is not in the allowed form";
    case K::UnreadableGeometry:
      return "page " + page + " box or rotation could not be read";
  }
  return "the recogniser description is not in the allowed form";
}

bool valid_ocr_assertion(const OcrAssertion& a) {
  if (!is_plain_token(a.engine, 64) || !is_plain_token(a.version, 32)) return false;
  if (a.lang.empty() || a.lang.size() > 16) return false;
  for (char c : a.lang) {
    if (!((c >= 'a' && c <= 'z') || c == '_' || c == '+')) return false;
  }
  if (a.min_confidence > 100) return false;
  if (!std::isfinite(a.render_scale) || a.render_scale <= 0 || a.render_scale > 100) return false;
  if (a.candidate_sha256.size() != 64) return false;
  for (char c : a.candidate_sha256) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<TextLayerPlan, TextLayerError> plan_text_layer(const TextLayerSpec& spec, std::span<const RegionSpec> regions,
                                                      std::span<const std::optional<PageGeometry>> geometry,
                                                      size_t page_count) {
  using K = TextLayerError::Kind;
  if (!valid_ocr_assertion(spec.assertion)) return fail(TextLayerError{K::BadAssertion, 0, 0});
  TextLayerPlan plan;
  plan.declaration.assertion = spec.assertion;
  for (size_t k = 0; k < spec.pages.size(); ++k) {
    const OcrPageSpec& entry = spec.pages[k];
    if (k > 0) {
      const size_t previous = spec.pages[k - 1].page;
      if (entry.page == previous) return fail(TextLayerError{K::PageListedTwice, entry.page, 0});
      if (entry.page < previous) return fail(TextLayerError{K::PagesOutOfOrder, entry.page, 0});
    }
    if (entry.page >= page_count) return fail(TextLayerError{K::PageMissing, entry.page, 0});
    if (!entry.words) {
      if (!entry.reason || entry.low_coverage) return fail(TextLayerError{K::MixedFields, entry.page, 0});
      LayerPageDeclaration d;
      d.page = entry.page;
      d.examined = false;
      d.reason = entry.reason;
      plan.declaration.pages.push_back(std::move(d));
      continue;
    }
    if (entry.reason) return fail(TextLayerError{K::MixedFields, entry.page, 0});
    if (entry.words->size() > kMaxLayerWordsPerPage) return fail(TextLayerError{K::TooManyWords, entry.page, 0});
    if (entry.page >= geometry.size() || !geometry[entry.page]) {
      return fail(TextLayerError{K::UnreadableGeometry, entry.page, 0});
    }
    const PageGeometry& g = *geometry[entry.page];
    const std::vector<const RegionSpec*> regions_here = regions_on_page(regions, entry.page);

    LayerPagePlan page_plan;
    page_plan.page = entry.page;
    std::vector<std::string> texts;
    for (size_t w = 0; w < entry.words->size(); ++w) {
      const OcrWord& word = (*entry.words)[w];
      if (!std::isfinite(word.x) || !std::isfinite(word.y) || !std::isfinite(word.width) ||
          !std::isfinite(word.height) || !(word.width > 0) || !(word.height > 0)) {
        return fail(TextLayerError{K::WordWithoutBox, entry.page, w});
      }
      const LayerBox box{word.x, word.y, word.width, word.height};
      const std::optional<LayerBox> shown = layer_box_on_page(box, g);
      if (!shown) return fail(TextLayerError{K::WordOutsidePage, entry.page, w});
      // The whole box as given, margin of the recogniser included, stays
      // clear of every region: the last guard against a layer word drawn
      // where something was removed.
      if (over_a_region(box, regions_here)) return fail(TextLayerError{K::WordInRegion, entry.page, w});
      auto code = encode_winansi(word.text);
      if (!code || code->empty() || code->size() > 256) {
        ++plan.words_skipped;
        continue;
      }
      LayerWord placed;
      placed.code = std::move(*code);
      placed.text = word.text;
      LayerBox text_box = place_word(placed, *shown, g, false);
      // A word at the page's edge (a folio, a stamp, a scanner's border read
      // as text) would reach past it as placed: it is fitted inside its box.
      if (!inside_page(text_box, g)) text_box = place_word(placed, *shown, g, true);
      if (!inside_page(text_box, g)) return fail(TextLayerError{K::WordOutsidePage, entry.page, w});
      // A word on the line under or over a bar, or beside it, is clear of it
      // while the text placed for it reaches a little past its box: fitted
      // inside its own box, that text stays as clear of the bar as the box.
      if (over_a_region(text_box, regions_here)) text_box = place_word(placed, *shown, g, true);
      if (over_a_region(text_box, regions_here)) return fail(TextLayerError{K::WordInRegion, entry.page, w});
      texts.push_back(word.text);
      page_plan.words.push_back(std::move(placed));
      ++plan.words_written;
    }
    LayerPageDeclaration d;
    d.page = entry.page;
    d.examined = true;
    d.words = page_plan.words.size();
    d.text_sha256 = layer_text_sha256(static_cast<uint32_t>(entry.page), texts);
    if (entry.low_coverage) d.low_coverage = true;
    plan.declaration.pages.push_back(std::move(d));
    plan.pages.push_back(std::move(page_plan));
  }
  return plan;
}

std::string write_text_layer(std::span<const LayerWord> words, std::string_view engine, std::string_view version,
                             std::string_view lang) {
  // The enclosing q … Q ends the layer's text state (render mode 3 and its
  // scaling) with the layer, so that labels drawn after it stay visible.
  std::string out = "q\n/VeskarOCR <</Engine ";
  write_literal_string(out, engine);
  out += " /Ver ";
  write_literal_string(out, version);
  out += " /Lang ";
  write_literal_string(out, lang);
  out += ">> BDC\n";
  for (const LayerWord& w : words) {
    out += "BT /VeskarOcr ";
    out += write_pdf_number(w.font_size);
    out += " Tf 3 Tr ";
    out += write_pdf_number(w.horizontal_scale);
    out += " Tz";
    for (double v : w.matrix) {
      out += ' ';
      out += write_pdf_number(v);
    }
    out += " Tm ";
    write_literal_string(out, w.code);
    out += " Tj ET\n";
  }
  out += "EMC\nQ\n";
  return out;
}

std::string layer_text_sha256(uint32_t page, std::span<const std::string> texts) {
  std::string data = "veskar.ocr-layer/1";
  data += '\0';
  put_u32(data, page);
  put_u32(data, static_cast<uint32_t>(texts.size()));
  for (const std::string& t : texts) {
    put_u32(data, static_cast<uint32_t>(t.size()));
    data += t;
  }
  return sha256_hex(std::string_view(data));
}

bool boxes_overlap(const LayerBox& a, const LayerBox& b, double m) {
  return b.x < a.x + a.width + m && b.x + b.width > a.x - m && b.y + b.height > a.y - m && b.y < a.y + a.height + m;
}

std::vector<const RegionSpec*> regions_on_page(std::span<const RegionSpec> regions, size_t page) {
  std::vector<const RegionSpec*> out;
  for (const RegionSpec& r : regions) {
    if (r.page == page) out.push_back(&r);
  }
  return out;
}

std::optional<std::string> decode_winansi(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20) return std::nullopt;
    if (b >= 0x7F && b <= 0x9F) {
      auto cp = winansi_high_char(b);
      if (!cp) return std::nullopt;
      append_utf8(out, *cp);
      continue;
    }
    append_utf8(out, b);
  }
  return out;
}

std::optional<std::string> dict_string(const Dictionary& dict, std::string_view key) {
  const Object* value = dict.get(key);
  if (value == nullptr) return std::nullopt;
  const PdfString* s = value->as_string();
  if (s == nullptr) return std::nullopt;
  return s->bytes;
}

bool is_finite_number(const Object& obj) {
  if (obj.as_integer()) return true;
  if (auto r = obj.as_real()) return std::isfinite(*r);
  return false;
}

std::vector<std::string> layer_word_texts(std::span<const LayerWord> words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const LayerWord& w : words) out.push_back(w.text);
  return out;
}

std::vector<LayerWord> copy_layer_words(std::span<const LayerWord> words) { return {words.begin(), words.end()}; }

}  // namespace veskar
