/*
 * Reads the invisible text layers back out of a finished document and checks them against what was
 * declared for them. rederive_text_layer indexes the declared page records, then walks the pages:
 * tagged streams are collected, the one expected layer is parsed into words, and its font,
 * surroundings, assertion, digest and glyph positions are tested. Embedded and appearance streams
 * are searched last, since a layer found there is out of place. Findings gather in one evidence
 * value as page and rule pairs, sorted at the end. The same decode budget is handed to the page
 * reads first and the embedded reads after them.
 */
#include "veskar/verify/text_layer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "veskar/content/balance.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/replacement_label.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/raw_lexer.hpp"
#include "veskar/verify/applicability.hpp"

namespace veskar {

namespace {

// A word may reach this far past the page box (rounding of the engine's
// number form); a word closer to a region than the margin counts as over it.
constexpr double kPageEdgeSlack = 0.05 + 0.000001;
constexpr double kRegionMargin = 0.5;
// Each word group holds nine numbers: the size, 3 (render mode), Tz and six
// matrix entries.
constexpr size_t kNumbersPerWord = 9;
// BT, Tf, Tr, Tz, Tm, Tj and ET. Four more operators frame the layer (q, BDC, EMC, Q), so two
// words make 4 + 2 * 7 = 18.
constexpr size_t kOpsPerWord = 7;

uint8_t code(TextLayerRule rule) { return static_cast<uint8_t>(rule); }

bool no_operands(const ContentOp& op, std::string_view name) { return op.op == name && op.operands.empty(); }

bool text_layer_finite_operand(const Object& o) { return is_finite_number(o); }

// layer_numbers returns the numeric tokens of content text in order, each
// read at full precision from its digits: the object model keeps reals as
// 32-bit floats, which on a large page cannot carry the four decimals the
// engine writes, and the canonical comparison must not fail an honest
// layer for that. Strings, names and dictionary brackets are skipped; any
// other token is an operator.
std::vector<double> layer_numbers(std::string_view b) {
  std::vector<double> out;
  size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == '<' && i + 1 < b.size() && b[i + 1] != '<') {
      const size_t close = b.find('>', i);
      i = close == std::string_view::npos ? b.size() : close + 1;
    } else if (is_pdf_white(c) || c == '[' || c == ']' || c == '<' || c == '>') {
      ++i;
    } else if (c == '(') {
      // A shown word such as (42) is stepped over whole; its digits would otherwise count as
      // numbers and shift the nine of each later word.
      i = literal_string_end(b, i).value_or(b.size());
    } else {
      const size_t start = i;
      ++i;
      while (i < b.size() && !is_pdf_white(static_cast<unsigned char>(b[i])) &&
             !is_pdf_delimiter(static_cast<unsigned char>(b[i]))) {
        ++i;
      }
      if (c == '/') continue;
      double v = 0;
      const char* first = b.data() + start;
      const char* last = b.data() + i;
      auto [end, ec] = std::from_chars(first, last, v);
      // The whole token must be a number, so 12x gives nothing. from_chars takes no leading plus
      // sign either: an operand written +5 is left out and leaves read_layer one number short.
      if (ec == std::errc() && end == last) out.push_back(v);
    }
  }
  return out;
}

// LayerText: a layer stream read back word by word.
struct LayerText {
  std::string engine, version, lang;
  std::vector<LayerWord> words;
  std::vector<ContentOp> ops;
};

// read_layer returns the layer of |bytes| when it follows the engine's exact
// grammar and form, else none.
std::optional<LayerText> read_layer(std::string_view bytes) {
  auto parsed = parse_content(bytes);
  if (!parsed.ok()) return std::nullopt;
  std::vector<ContentOp>& ops = *parsed;
  // The size test comes first because the subtraction is unsigned and would wrap below four. 18
  // operators leave 14, two words; 17 leave 13, no multiple of seven. Four alone are a layer
  // without words and go on.
  if (ops.size() < 4 || (ops.size() - 4) % kOpsPerWord != 0) return std::nullopt;
  const size_t n = (ops.size() - 4) / kOpsPerWord;
  if (n > kMaxLayerWordsPerPage) return std::nullopt;
  if (!no_operands(ops[0], "q") || !no_operands(ops[ops.size() - 2], "EMC") || !no_operands(ops.back(), "Q")) {
    return std::nullopt;
  }
  const ContentOp& bdc = ops[1];
  if (bdc.op != "BDC" || bdc.operands.size() != 2 || !bdc.operands[0].is_name("VeskarOCR")) return std::nullopt;
  const Dictionary* props = bdc.operands[1].as_dict();
  if (props == nullptr || props->size() != 3) return std::nullopt;
  LayerText layer;
  auto engine = dict_string(*props, "Engine");
  auto version = dict_string(*props, "Ver");
  auto lang = dict_string(*props, "Lang");
  if (!engine || !version || !lang) return std::nullopt;
  layer.engine = std::move(*engine);
  layer.version = std::move(*version);
  layer.lang = std::move(*lang);

  const std::vector<double> numbers = layer_numbers(bytes);
  // Objects and numbers are two separate readings of the same bytes, and this ties them together.
  // The loop relies on it: it indexes |numbers| with no further bounds check.
  if (numbers.size() != n * kNumbersPerWord) return std::nullopt;
  for (size_t k = 0; k < n; ++k) {
    // The first two operators are q and BDC, so the second word (k = 1) begins at operator 2 + 7 =
    // 9, and its numbers at index 9.
    const ContentOp* g = &ops[2 + k * kOpsPerWord];
    const double* num = &numbers[k * kNumbersPerWord];
    if (!no_operands(g[0], "BT") || !no_operands(g[6], "ET")) return std::nullopt;
    if (g[1].op != "Tf" || g[1].operands.size() != 2 || !g[1].operands[0].is_name("VeskarOcr") ||
        !text_layer_finite_operand(g[1].operands[1])) {
      return std::nullopt;
    }
    // Mode 3 neither fills nor strokes, which is what keeps the words invisible on the page.
    if (g[2].op != "Tr" || g[2].operands.size() != 1 || g[2].operands[0].as_integer() != std::optional<int64_t>(3)) {
      return std::nullopt;
    }
    if (g[3].op != "Tz" || g[3].operands.size() != 1 || !text_layer_finite_operand(g[3].operands[0]))
      return std::nullopt;
    if (g[4].op != "Tm" || g[4].operands.size() != 6 ||
        !std::all_of(g[4].operands.begin(), g[4].operands.end(), text_layer_finite_operand)) {
      return std::nullopt;
    }
    if (g[5].op != "Tj" || g[5].operands.size() != 1) return std::nullopt;
    const PdfString* shown = g[5].operands[0].as_string();
    if (shown == nullptr || shown->bytes.empty() || shown->bytes.size() > 256) return std::nullopt;
    auto text = decode_winansi(shown->bytes);
    // from_chars also accepts tokens spelled inf and nan, and the finite tests above looked at the
    // parsed objects, not at these values.
    if (!text || !std::all_of(num, num + kNumbersPerWord, [](double v) { return std::isfinite(v); })) {
      return std::nullopt;
    }
    LayerWord word;
    word.code = shown->bytes;
    word.text = std::move(*text);
    // num[1] is the render mode, checked above, and is passed over. From 9.5 3 104 1 0 0 1 72 700
    // the size is 9.5, the scale 104 and the matrix the last six.
    word.font_size = num[0];
    word.horizontal_scale = num[2];
    std::copy(num + 3, num + 9, word.matrix.begin());
    layer.words.push_back(std::move(word));
  }
  // Parsing alike is not enough: the layer is written again from the fields just read and must
  // give the same bytes, so an added comment or a second space fails. This needs the bytes as
  // stored, without the line feed that read_page_streams takes off.
  if (write_text_layer(layer.words, layer.engine, layer.version, layer.lang) != bytes) return std::nullopt;
  layer.ops = std::move(ops);
  return layer;
}

// layer_font_in_place returns true when the page's own /Resources /Font
// /VeskarOcr is the label font (each step direct or one reference).
bool layer_font_in_place(const Document& doc, ObjectId page_id) {
  const Object* page_obj = doc.find(page_id);
  const Dictionary* page = page_obj != nullptr ? page_obj->as_dict() : nullptr;
  if (page == nullptr) return false;
  // A missing step gives null, which the next call passes on, so one check at the end is enough.
  // The walk starts at the page dictionary and does not climb to /Parent, so inherited /Resources
  // do not count.
  const auto dict_at = [&](const Dictionary* d, std::string_view key) -> const Dictionary* {
    const Object* v = d != nullptr ? one_hop(doc, d->get(key)) : nullptr;
    return v != nullptr ? v->as_dict() : nullptr;
  };
  const Dictionary* font = dict_at(dict_at(dict_at(page, "Resources"), "Font"), "VeskarOcr");
  return font != nullptr && is_label_font(*font);
}

// balanced_before returns true when the streams before the layer read in one
// way and leave every nesting closed and no text object open.
bool balanced_before(const Document& doc, std::span<const ObjectId> before) {
  // A page's content streams run on from one another, so whatever an earlier one leaves open still
  // holds when the layer starts. End depths alone would miss Q q, which ends at zero after closing
  // a level it never opened; the minimum depths catch it.
  const ContentBalance b = content_balance(doc, before);
  return b.status == BalanceStatus::Enclosed && b.min_save_depth == 0 && b.end_save_depth == 0 &&
         b.min_marked_depth == 0 && b.end_marked_depth == 0 && b.min_compat_depth == 0 && b.end_compat_depth == 0 &&
         !b.open_text;
}

// placement_ok returns true when the page box and fonts are readable and
// every glyph of the layer lies on the page, unspaced, clear of |regions|.
bool placement_ok(const Document& doc, ObjectId page_id, const LayerText& layer,
                  const std::vector<const RegionSpec*>& regions) {
  const auto box = page_box_and_rotation(doc, page_id);
  if (!box) return false;
  const PageFonts fonts = page_font_map(doc, page_id);
  if (!fonts.complete) return false;
  const ExtractedText text = extract_page_text(layer.ops, fonts.fonts);
  for (const ShownText& shown : text.shown) {
    for (const ShownItem& item : shown.items) {
      if (const auto* adjustment = std::get_if<ShownAdjustment>(&item)) {
        if (adjustment->displacement != 0) return false;
        continue;
      }
      const Rect g = std::get<PlacedGlyph>(item).box.normalized();
      // Written as a negated conjunction so that a NaN coordinate, for which these comparisons are
      // false, fails too. With the page's right edge at 612, a glyph ending at 612.04 passes and
      // one ending at 612.06 does not.
      if (!(g.x0 >= box->x0 - kPageEdgeSlack && g.y0 >= box->y0 - kPageEdgeSlack && g.x1 <= box->x1 + kPageEdgeSlack &&
            g.y1 <= box->y1 + kPageEdgeSlack)) {
        return false;
      }
      const LayerBox glyph{g.x0, g.y0, g.x1 - g.x0, g.y1 - g.y0};
      for (const RegionSpec* r : regions) {
        if (boxes_overlap(LayerBox{r->x, r->y, r->width, r->height}, glyph, kRegionMargin)) return false;
      }
    }
  }
  return true;
}

// A record has one of two shapes: an examined page carries a word count and a digest but no
// reason, and a page passed over carries a reason and none of the results.
bool record_consistent(const LayerPageDeclaration& r) {
  if (r.examined) return r.words && r.text_sha256 && !r.reason;
  return !r.words && !r.text_sha256 && !r.low_coverage && r.reason;
}

// PageStreams: one page's content streams as the re-derivation reads them.
struct PageStreams {
  bool unreadable = false;
  std::vector<size_t> layer_positions;   // indices into |ids|
  std::vector<std::string> layer_bytes;  // decoded, as stored
  std::vector<ObjectId> ids;
};

PageStreams read_page_streams(const Document& doc, ObjectId page_id, DecodeBudget* budget) {
  PageStreams out;
  const Object* page_obj = doc.find(page_id);
  const Dictionary* page = page_obj != nullptr ? page_obj->as_dict() : nullptr;
  if (page == nullptr) {
    out.unreadable = true;
    return out;
  }
  PageContentIds content = page_content_ids(doc, *page);
  out.unreadable = content.malformed || content.truncated;
  out.ids = std::move(content.ids);
  for (size_t k = 0; k < out.ids.size(); ++k) {
    DecodedStream read = read_content_stream(doc, out.ids[k], budget);
    if (read.status != DecodeStatus::Complete) {
      out.unreadable = true;
      continue;
    }
    if (has_text_layer_tag(read.data)) {
      // read_content_stream adds a line feed after the stream's own bytes.
      if (!read.data.empty()) read.data.pop_back();
      out.layer_positions.push_back(k);
      out.layer_bytes.push_back(std::move(read.data));
    } else if (!parse_content(read.data).ok()) {
      out.unreadable = true;
    }
  }
  return out;
}

}  // namespace

// The checks on a page come in stages. A wrong number of layers, or a failure of grammar, font or
// surroundings, ends them, because the later tests need a parsed layer. Assertion, text and
// placement are then tested independently, so one page can report all three.
TextLayerEvidence rederive_text_layer(const Document& doc, const std::optional<TextLayerDeclaration>& declared,
                                      std::span<const RegionSpec> regions, DecodeBudget* budget) {
  TextLayerEvidence ev;
  const auto problem = [&](std::optional<size_t> page, TextLayerRule rule) {
    ev.problems.push_back(TextLayerProblem{page, code(rule)});
  };

  // The pointers look into |declared|, which outlives them. When a page number is repeated, the
  // last record replaces the earlier one and the order test below reports the repeat.
  std::map<size_t, const LayerPageDeclaration*> records;
  if (declared) {
    if (!valid_ocr_assertion(declared->assertion)) problem(std::nullopt, TextLayerRule::AssertionMalformed);
    std::optional<size_t> previous;
    for (const LayerPageDeclaration& r : declared->pages) {
      if (!record_consistent(r) || (previous && r.page <= *previous)) problem(r.page, TextLayerRule::SequenceCount);
      previous = r.page;
      records[r.page] = &r;
    }
  }

  const PageList pages = page_list(doc);
  ev.page_list_incomplete = pages.incomplete;
  // The page loop never reaches a record past the last page, so it is caught here: with three
  // pages, an examined record for page 3 is reported.
  for (const auto& [page, record] : records) {
    if (record->examined && page >= pages.pages.size()) problem(page, TextLayerRule::SequenceCount);
  }

  for (size_t p = 0; p < pages.pages.size(); ++p) {
    const ObjectId page_id = pages.pages[p];
    const PageStreams streams = read_page_streams(doc, page_id, budget);
    if (streams.unreadable) ev.layer_unreadable_pages.push_back(p);
    if (!streams.layer_positions.empty()) ev.layer_pages.push_back(p);

    const auto found = records.find(p);
    if (found == records.end()) {
      if (!streams.layer_positions.empty()) problem(p, TextLayerRule::SequenceCount);
      continue;
    }
    const LayerPageDeclaration& record = *found->second;
    if (streams.layer_positions.size() != (record.examined ? 1u : 0u)) {
      problem(p, TextLayerRule::SequenceCount);
      continue;
    }
    if (!record.examined) continue;

    const size_t at = streams.layer_positions.front();
    const std::optional<LayerText> layer = read_layer(streams.layer_bytes.front());
    if (!layer || !layer_font_in_place(doc, page_id) ||
        !balanced_before(doc, std::span<const ObjectId>(streams.ids).first(at))) {
      problem(p, TextLayerRule::Grammar);
      continue;
    }
    // Words count as verified only when the three tests below add no problem for this page.
    const size_t problems_before = ev.problems.size();
    const LayerAssertion& a = declared->assertion;
    if (layer->engine != a.engine || layer->version != a.version || layer->lang != a.lang) {
      problem(p, TextLayerRule::AssertionMismatch);
    }
    const std::vector<std::string> texts = layer_word_texts(layer->words);
    if (record.words != std::optional<uint64_t>(layer->words.size()) ||
        record.text_sha256 != layer_text_sha256(static_cast<uint32_t>(p), texts)) {
      problem(p, TextLayerRule::TextMismatch);
    }
    if (!placement_ok(doc, page_id, *layer, regions_on_page(regions, p))) problem(p, TextLayerRule::GlyphPlacement);
    if (ev.problems.size() == problems_before) ev.words_verified += layer->words.size();
  }

  for (ObjectId id : embedded_and_appearance_ids(doc)) {
    const EmbeddedStreamRead read = read_embedded_stream(doc, id, budget);
    if (read.kind == EmbeddedStreamRead::Kind::Skipped) continue;
    if (read.kind == EmbeddedStreamRead::Kind::Unreadable) {
      ++ev.unreadable_embedded_streams;
      continue;
    }
    // The tag is looked for before the status is, so a stream that broke off after its tag is
    // still reported as a layer out of place.
    if (has_text_layer_tag(read.decoded.data)) {
      problem(std::nullopt, TextLayerRule::SequenceCount);
    } else if (read.decoded.status != DecodeStatus::Complete || !parse_content(read.decoded.data).ok()) {
      ++ev.unreadable_embedded_streams;
    }
  }

  // unique drops just neighbouring equals, so the sort must come first. Repeats do occur: a record
  // out of order and a wrong layer count both give SequenceCount for the same page.
  std::sort(ev.problems.begin(), ev.problems.end());
  ev.problems.erase(std::unique(ev.problems.begin(), ev.problems.end()), ev.problems.end());
  return ev;
}

}  // namespace veskar
