/*
 * Finds detector hits on each page and reports them with a page index, a box and whether something
 * painted covers them. A page's content operations are read once and feed three uses: text
 * extraction, the paint records behind the cover test, and the walk that looks for pictures.
 * Extracted text is flattened into one string whose pieces map byte offsets back to glyph boxes
 * and operators, so a hit's byte range can be turned into a place on the page. Detectors run on
 * drawing order first, then on a copy sorted by position if that differs. Trouble with reading a
 * page is recorded in the scan next to the hits.
 */
#include "veskar/detect/page_detect.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>
#include <variant>

#include "veskar/base/utf8.hpp"
#include "veskar/content/covered_text.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/detect/dual_pass.hpp"
#include "veskar/detect/paint_index.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

namespace {

// Looks at single ASCII bytes only, so a no-break space or another multi-byte space does not count
// and a separator may still be added beside it.
bool is_layout_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Run: the bytes of one shown text before they join the page.
struct Run {
  std::string text;
  std::vector<FlatPage::Piece> pieces;  // starts relative to |text|
  // The start is taken before the bytes are added, so it is the offset of their first byte. The
  // operator index 0 is only a filler: flatten_page writes the real one when the run joins the
  // page.
  void append(std::string_view bytes, const Rect& box) {
    pieces.push_back({text.size(), box, 0});
    text.append(bytes);
  }
};

// Adds up the adjustments between two glyphs and turns a wide enough sum into a space or a line
// break. The sum is measured in ems of the scaled font: size 12 at horizontal scale 0.5 gives an
// em of 6, so a gap of 3 counts as 0.5 em.
Run flatten_run(const ShownText& shown) {
  Run run;
  const double em = std::fabs(shown.font_size * shown.horizontal_scale);
  double gap = 0;
  bool seen = false;
  for (const ShownItem& item : shown.items) {
    if (const auto* adjustment = std::get_if<ShownAdjustment>(&item)) {
      gap += adjustment->displacement;
      continue;
    }
    const PlacedGlyph& glyph = std::get<PlacedGlyph>(item);
    const std::string& bytes = glyph_text_or_code(glyph);
    // A font size near zero would make the division meaningless, so such runs get no separators.
    // Adjustments before the first glyph are ignored too, since they separate nothing inside this
    // run.
    if (em > 0.000001 && seen) {
      // A space already present on either side of the gap is enough; a second one would change the
      // text the detectors match against.
      const bool spaced =
          (!run.text.empty() && is_layout_space(run.text.back())) || (!bytes.empty() && is_layout_space(bytes.front()));
      if (!spaced) {
        if (gap / em > kKernHardBreakEm) {
          // The separator borrows the box of the glyph after it, so a hit that spans the gap gains
          // no area of its own from it.
          run.append("\n", glyph.box);
        } else if (gap / em > kKernSpaceEm) {
          run.append(" ", glyph.box);
        }
      }
    }
    if (!bytes.empty()) run.append(bytes, glyph.box);
    // A glyph with empty text still ends the gap, so the adjustments before and after it are not
    // added together.
    gap = 0;
    seen = true;
  }
  return run;
}

// run_separator returns the separator between two runs whose facing glyph
// boxes are |p| (the earlier run's last) and |c| (this run's first).
const char* run_separator(const Rect& p, const Rect& c) {
  const double hp = p.y1 - p.y0, hc = c.y1 - c.y0;
  const double gap = c.x0 - p.x1;
  const double overlap = std::min(p.y1, c.y1) - std::max(p.y0, c.y0);
  const double taller = std::max(hp, hc), shorter = std::min(hp, hc);
  // Comparisons with NaN are false, so without this test a broken box would fall through to the
  // end and glue two runs together.
  if (std::isnan(hp) || std::isnan(hc) || std::isnan(gap) || std::isnan(overlap)) return "\n";
  // With two boxes 10 high, a gap of 21 or a vertical overlap of 4 breaks the line, a gap of 6
  // gives a space, and a gap of 5 gives nothing.
  if (gap > 2 * taller || overlap < 0.5 * shorter) return "\n";
  if (gap > 0.5 * taller) return " ";
  return nullptr;
}

// Looks only at the last entry, which is enough to avoid duplicates because detect_pages visits
// pages in rising order and finishes one before it starts the next.
void push_page(std::vector<size_t>& list, size_t page) {
  if (list.empty() || list.back() != page) list.push_back(page);
}

// page_operations reads the page's content as detect_pages does; none when
// nothing of it can be read. |unreadable| is set when it was not read in full.
std::optional<HeldOperations> page_operations(const Document& doc, ObjectId page, bool& unreadable) {
  auto ids = doc.page_contents(page);
  if (!ids.ok()) {
    unreadable = true;
    return std::nullopt;
  }
  SharedContentRead read = shared_page_content_ops(doc, *ids);
  if (std::holds_alternative<ContentParsed<ContentOp>>(*read)) return HeldOperations(std::move(read));
  // The flag stays set even if operations are recovered below, so a caller can receive both
  // operations to search and the news that they are not the whole page.
  unreadable = true;
  if (!std::holds_alternative<ContentUndecoded>(*read)) return std::nullopt;
  // What could be read of it is searched: the content is decoded again for
  // that, as only content that could not be read in full needs it.
  const DecodedStream joined = concat_page_content(ModelContentStreams{&doc}, std::span<const ObjectId>(*ids));
  if (joined.status == DecodeStatus::External) {
    // The stream's own bytes are what other readers show; they are searched,
    // though what the file declares as the content is elsewhere.
    Result<std::vector<ContentOp>> ops = parse_content(joined.data);
    if (!ops.ok()) return std::nullopt;
    return HeldOperations(std::move(ops).value());
  }
  auto partial = partial_content_ops(joined);
  if (!partial) return std::nullopt;
  return HeldOperations(std::move(*partial));
}

// Only a form placed after the text can hide it: for text at operator 12, a placement at 15 counts
// and one at 9 or 12 does not.
bool covered_by_placement(std::span<const FormPlacement> placements, const Rect& box, size_t op_index) {
  return std::any_of(placements.begin(), placements.end(), [&](const FormPlacement& placement) {
    return placement.op_index > op_index && overlap_fraction(box, placement.box) >= 0.5;
  });
}

}  // namespace

// A glyph without a text mapping contributes its raw code bytes, so it still takes up a place in
// the flattened text. The result refers into the glyph and must not outlive it.
const std::string& glyph_text_or_code(const PlacedGlyph& glyph) { return glyph.text ? *glyph.text : glyph.code; }

// Pieces are sorted by start, so the piece wanted is the one before the first that starts after
// the offset. With starts 0, 3 and 5, offset 4 finds 5 and steps back to 3. There must be a piece
// at or before the offset, or the step back leaves the list.
const FlatPage::Piece& FlatPage::piece_at(size_t offset) const {
  auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                             [](size_t o, const Piece& piece) { return o < piece.start; });
  return *std::prev(it);
}

// Takes the half-open range from start to end and returns a box for each piece it touches, even in
// part. With starts 0, 3 and 5, the range 4 to 6 gives the boxes of the pieces at 3 and 5. An
// empty range, or one past the end of the text, gives none.
std::vector<Rect> FlatPage::boxes_in(size_t start, size_t end) const {
  std::vector<Rect> out;
  if (start >= end || end > text.size()) return out;
  auto it = std::upper_bound(pieces.begin(), pieces.end(), start,
                             [](size_t o, const Piece& piece) { return o < piece.start; });
  for (it = std::prev(it); it != pieces.end() && it->start < end; ++it) out.push_back(it->box);
  return out;
}

FlatPage flatten_page(std::span<const ShownText> shown) {
  FlatPage flat;
  std::optional<Rect> previous;
  for (const ShownText& s : shown) {
    Run run = flatten_run(s);
    // A run without text is skipped before it can become the previous one, so separators are
    // decided between runs that do have text. It also guarantees that front and back below have a
    // piece to return.
    if (run.text.empty()) continue;
    const Rect& first = run.pieces.front().box;
    if (previous) {
      if (const char* separator = run_separator(*previous, first)) {
        // The separator needs a piece of its own; otherwise its offset would be looked up as part
        // of the glyph before it.
        flat.pieces.push_back({flat.text.size(), first, s.op_index});
        flat.text += separator;
      }
    }
    const size_t base = flat.text.size();
    for (FlatPage::Piece& piece : run.pieces) {
      // Run offsets become page offsets here: a piece at 2 in a run that joins after 8 bytes
      // starts at 10. The base is taken after the separator was added, so it counts too.
      flat.pieces.push_back({base + piece.start, piece.box, s.op_index});
    }
    flat.text += run.text;
    previous = run.pieces.back().box;
  }
  return flat;
}

// Counts UTF-16 code units that are not white space. The letter a, a space and U+1F600 give 1 + 0
// + 2 = 3.
size_t count_visible_units(std::string_view text) {
  // Each maximal ill-formed subpart counts as one U+FFFD.
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0xFFFD;
    size_t bad = 0;
    const size_t length = decode_utf8_at(text, i, cp, bad);
    if (length == 0) cp = 0xFFFD;
    if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) units += cp > 0xFFFF ? 2 : 1;
    // For an ill-formed sequence the step is the number of bad bytes, so the loop ends only
    // because the decoder reports at least one of them.
    i += length == 0 ? bad : length;
  }
  return units;
}

std::optional<Rect> union_box(std::span<const Rect> boxes) {
  if (boxes.empty()) return std::nullopt;
  Rect out = boxes.front();
  for (const Rect& b : boxes.subspan(1)) {
    // fmin and fmax ignore a NaN when the other operand is a number, so one broken coordinate does
    // not spoil the whole union.
    out.x0 = std::fmin(out.x0, b.x0);
    out.y0 = std::fmin(out.y0, b.y0);
    out.x1 = std::fmax(out.x1, b.x1);
    out.y1 = std::fmax(out.y1, b.y1);
  }
  return out;
}

// Recovers operations only from data that was decoded in part. Every other status, and empty data,
// gives nothing, as does a failure of the lenient decoder.
std::optional<std::vector<ContentOp>> partial_content_ops(const DecodedStream& joined) {
  if (joined.status != DecodeStatus::Incomplete || joined.data.empty()) return std::nullopt;
  auto ops = decode_content_lenient(joined.data);
  if (!ops.ok()) return std::nullopt;
  return std::move(ops).value();
}

void page_paint_records(std::span<const ContentOp> ops, DetectPaintResources& resources, WalkOutput& out) {
  std::vector<ObjectId> form_stack;
  walk_paint_coverage(ops, resources, WalkState{}, {}, 0, form_stack, out);
  // The flag is copied to the resources because the overload that returns only the records drops
  // the rest of the output.
  if (out.incomplete) resources.mark_incomplete();
}

std::vector<PaintRecord> page_paint_records(std::span<const ContentOp> ops, DetectPaintResources& resources) {
  WalkOutput out;
  page_paint_records(ops, resources, out);
  return std::move(out.records);
}

namespace {

// Stripes (see RasterContent). Only samples the picture's own dictionary
// sizes count: a codec stream (JPEG, JPEG 2000, JBIG2, fax) carries a size
// of its own that a renderer may follow, and a mask drawn with a picture is
// a picture of its own.
bool is_stripe_filter(const Object* filter) {
  static constexpr std::string_view kPlain[] = {"FlateDecode", "Fl",  "LZWDecode",     "LZW", "ASCIIHexDecode",
                                                "AHx",         "A85", "ASCII85Decode", "RL",  "RunLengthDecode"};
  auto plain = [](const Object& name) {
    const std::string* n = name.as_name();
    return n != nullptr && std::find(std::begin(kPlain), std::end(kPlain), *n) != std::end(kPlain);
  };
  if (filter == nullptr) return true;
  // One codec filter disqualifies the whole chain. An empty array passes, since all_of is true for
  // an empty range, and so matches the case of no filter at all.
  if (const Array* chain = filter->as_array()) return std::all_of(chain->begin(), chain->end(), plain);
  return plain(*filter);
}

// A stripe is exactly one sample wide or high: 1 by 300 passes, 2 by 300 and 0 by 1 do not. A Mask
// array is accepted, but a mask of another type or the presence of a soft mask makes the image a
// picture.
bool draws_stripes(const Object* width, const Object* height, const Object* filter, const Object* mask,
                   const Object* soft_mask) {
  const std::optional<int64_t> w = width != nullptr ? width->as_integer() : std::nullopt;
  const std::optional<int64_t> h = height != nullptr ? height->as_integer() : std::nullopt;
  if (!w || !h || *w < 1 || *h < 1 || std::min(*w, *h) != 1) return false;
  return is_stripe_filter(filter) && (mask == nullptr || mask->as_array() != nullptr) && soft_mask == nullptr;
}

// Inline images may use short or full keys; the short one wins when both are present. Without a
// dictionary the answer is false, which the caller treats as a picture.
bool inline_image_draws_stripes(const ContentOp& op) {
  const Dictionary* dict = op.operands.empty() ? nullptr : op.operands[0].as_dict();
  if (dict == nullptr) return false;
  auto entry = [&](std::string_view a, std::string_view b) {
    const Object* v = dict->get(a);
    return v != nullptr ? v : dict->get(b);
  };
  return draws_stripes(entry("W", "Width"), entry("H", "Height"), entry("F", "Filter"), dict->get("Mask"),
                       dict->get("SMask"));
}

bool image_draws_stripes(const Document& doc, const Dictionary& image) {
  // SMask is passed on unresolved, so its mere presence counts, even when the reference leads
  // nowhere.
  return draws_stripes(resolve_object(doc, image.get("Width")), resolve_object(doc, image.get("Height")),
                       resolve_object(doc, image.get("Filter")), resolve_object(doc, image.get("Mask")),
                       image.get("SMask"));
}

}  // namespace

// The pointers refer into the given vector, which must outlive the chain and must not grow or
// shrink while it is in use.
std::vector<const Dictionary*> page_resource_chain(const std::vector<Dictionary>& owned) {
  std::vector<const Dictionary*> chain;
  chain.reserve(owned.size());
  for (const Dictionary& d : owned) chain.push_back(&d);
  return chain;
}

// Answers with the strongest kind of content drawn and stops at the first picture. Whatever cannot
// be resolved, read or counted within the bounds is taken as a picture too, so a doubtful page is
// never reported as plain stripes or as empty.
RasterContent raster_content(RasterWalk& walk, std::span<const Dictionary* const> resources,
                             std::span<const ContentOp> ops, size_t depth) {
  const Document& doc = *walk.document;
  RasterContent found = RasterContent::none;
  for (const ContentOp& op : ops) {
    if (op.op == "BI") {
      if (!inline_image_draws_stripes(op) || !walk.add_stripes(1)) return RasterContent::picture;
      found = RasterContent::stripes;
      continue;
    }
    if (op.op != "Do") continue;
    // This also ends a form that draws itself: each level has a new depth and so a new key, until
    // the bound is passed and the answer comes back as a picture.
    if (depth > kRasterMaxDepth) return RasterContent::picture;
    const std::optional<std::string> name = operand_name(op.operands.empty() ? nullptr : &op.operands[0]);
    if (!name) return RasterContent::picture;
    const Object* entry = nullptr;
    for (const Dictionary* dict : resources) {
      const Dictionary* xobjects = resolve_dict(doc, dict->get("XObject"));
      // The first dictionary that has the name wins, so the order of the chain decides which
      // object is drawn.
      if (xobjects != nullptr && (entry = xobjects->get(*name)) != nullptr) break;
    }
    if (entry == nullptr) return RasterContent::picture;
    const Object* value = resolve_object(doc, entry);
    const Stream* stream = value != nullptr ? value->as_stream() : nullptr;
    if (stream == nullptr) return RasterContent::picture;
    const std::optional<std::string> subtype = resolve_name(doc, stream->dict.get("Subtype"));
    if (subtype == std::optional<std::string>("Image") && image_draws_stripes(doc, stream->dict)) {
      if (!walk.add_stripes(1)) return RasterContent::picture;
      found = RasterContent::stripes;
      continue;
    }
    if (subtype != std::optional<std::string>("Form")) return RasterContent::picture;

    // A form's answer depends on its depth and, when it has no resources of
    // its own, on those it inherits; within that it is the same at every Do,
    // so forms drawing each other many times over are read once.
    const Dictionary* own = resolve_dict(doc, stream->dict.get("Resources"));
    auto key = std::make_tuple(stream, depth,
                               own != nullptr ? std::vector<const Dictionary*>{}
                                              : std::vector<const Dictionary*>(resources.begin(), resources.end()));
    auto known = walk.answers.find(key);
    if (known == walk.answers.end()) {
      std::shared_ptr<const FormContent> form;
      if (std::optional<ObjectId> ref = entry->as_reference()) {
        form = cached_form_content(doc, *ref, *stream, *walk.form_cache);
      } else if (std::optional<FormContent> direct = load_form_content(doc, *stream, *walk.form_cache)) {
        form = std::make_shared<const FormContent>(std::move(*direct));
      }
      // The answer starts as a picture and is replaced only after a complete read, so a form that
      // fails to load or is partial keeps it.
      RasterContent answer = RasterContent::picture;
      const size_t before = walk.stripes;
      if (form && !form->partial) {
        const std::vector<const Dictionary*> own_list{own};
        answer = raster_content(walk, own != nullptr ? std::span<const Dictionary* const>(own_list) : resources,
                                *form->operations, depth + 1);
      }
      // The number of stripes the form added is kept with its answer. A later Do adds that number
      // without a new walk: a form with 4 stripes drawn three times counts 12.
      known = walk.answers.emplace(std::move(key), std::make_pair(answer, walk.stripes - before)).first;
    } else if (!walk.add_stripes(known->second.second)) {
      return RasterContent::picture;
    }
    if (known->second.first == RasterContent::picture) return RasterContent::picture;
    found = std::max(found, known->second.first);
  }
  return found;
}

// Sorts the shows by position, top to bottom and then left to right. Returns nothing when a second
// search would be pointless or unsound: fewer than two shows, one without a finite glyph box, or
// an order that is already right.
std::optional<std::vector<ShownText>> reading_order(std::span<const ShownText> shown) {
  struct Placed {
    size_t index;
    Rect box;
  };
  std::vector<Placed> placed;
  for (size_t k = 0; k < shown.size(); ++k) {
    for (const ShownItem& item : shown[k].items) {
      // The first glyph with a finite box stands for the whole show.
      if (const auto* glyph = std::get_if<PlacedGlyph>(&item); glyph != nullptr && rect_is_finite(glyph->box)) {
        placed.push_back({k, glyph->box});
        break;
      }
    }
  }
  if (placed.size() != shown.size() || placed.size() < 2) return std::nullopt;
  auto centre = [](const Rect& r) { return (r.y0 + r.y1) / 2; };
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const Placed& a, const Placed& b) { return centre(a.box) > centre(b.box); });
  // Lines from the top: a show whose middle lies within half a line of the
  // line's first show joins it; each line then reads from the left.
  size_t line_start = 0;
  // The loop runs one step past the end to close the last line. With boxes 10 high and middles at
  // 705, 702 and 690, the second joins the first, being within 5, and the third starts a new line.
  for (size_t k = 1; k <= placed.size(); ++k) {
    const Rect& first = placed[line_start].box;
    if (k < placed.size() &&
        std::fabs(centre(placed[k].box) - centre(first)) <= 0.5 * std::min(first.height(), placed[k].box.height()))
      continue;
    std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(line_start),
                     placed.begin() + static_cast<std::ptrdiff_t>(k),
                     [](const Placed& a, const Placed& b) { return a.box.x0 < b.box.x0; });
    line_start = k;
  }
  bool reordered = false;
  for (size_t k = 0; k < placed.size(); ++k) reordered = reordered || placed[k].index != k;
  if (!reordered) return std::nullopt;
  std::vector<ShownText> ordered;
  ordered.reserve(placed.size());
  for (const Placed& p : placed) ordered.push_back(shown[p.index]);
  return ordered;
}

// Counts text-showing operators and the bytes of their strings, including strings inside a TJ
// array; numbers add nothing. Reaching a bound exactly is still allowed.
bool over_page_text_bound(std::span<const ContentOp> ops) {
  size_t operators = 0;
  size_t bytes = 0;
  auto count = [&bytes](const Object& operand) {
    if (const PdfString* s = operand.as_string()) bytes += s->bytes.size();
  };
  for (const ContentOp& op : ops) {
    switch (op_key(op.op)) {
      case op_key("Tj"):
      case op_key("TJ"):
      case op_key("'"):
      case op_key("\""):
        break;
      default:
        // This continues the loop over the operations, not the switch, so other operators skip the
        // counting below.
        continue;
    }
    if (++operators > kMaxPageTextOperators) return true;
    for (const Object& operand : op.operands) {
      count(operand);
      if (const Array* parts = operand.as_array()) {
        for (const Object& part : *parts) count(part);
      }
    }
    if (bytes > kMaxPageTextBytes) return true;
  }
  return false;
}

PageScan detect_pages(const Document& document, std::span<const Detector> detectors, const RegexLimits& limits) {
  PageScan scan;
  const PageList list = page_list(document);
  // The index one past the last listed page stands for pages the list could not supply: with 5
  // pages listed, it is 5.
  if (list.incomplete) scan.unreadable_pages.push_back(list.pages.size());

  for (size_t i = 0; i < list.pages.size(); ++i) {
    const ObjectId page = list.pages[i];
    const PageFonts fonts = page_font_map(document, page);
    const bool unverified = !fonts.complete || std::any_of(fonts.fonts.begin(), fonts.fonts.end(),
                                                           [](const auto& f) { return f.second->cmap_unverified; });
    if (unverified) {
      push_page(scan.unmapped_pages, i);
      scan.unverified_codespace = true;
    }

    bool unreadable = false;
    std::optional<HeldOperations> ops = page_operations(document, page, unreadable);
    if (unreadable) push_page(scan.unreadable_pages, i);
    if (!ops) continue;
    if (over_page_text_bound(*ops)) {
      push_page(scan.unreadable_pages, i);
      push_page(scan.text_bound_pages, i);
      continue;
    }

    const ExtractedText text = extract_page_text(*ops, fonts.fonts);
    bool unmapped_seen = false;
    for (const ShownText& shown : text.shown) {
      for (const ShownItem& item : shown.items) {
        const auto* glyph = std::get_if<PlacedGlyph>(&item);
        if (glyph == nullptr) continue;
        if (glyph->unmappable && !unmapped_seen) {
          unmapped_seen = true;
          push_page(scan.unmapped_pages, i);
          scan.unmapped_code = true;
        }
        if (glyph->coverage_note) scan.misdrawn_fonts.insert(*glyph->coverage_note);
      }
    }

    const std::vector<Dictionary> owned = inherited_resources_chain(document, page);
    const std::vector<const Dictionary*> chain = page_resource_chain(owned);
    // The paint walk and the picture walk share this cache, so a form needed by both need not be
    // parsed twice.
    auto forms = std::make_shared<FormCache>();
    DetectPaintResources resources(document, chain, forms);
    const std::vector<PaintRecord> paints = page_paint_records(*ops, resources);

    const FlatPage flat = flatten_page(text.shown);

    // A page with neither forms nor inline images has nothing for the picture walk to find, so it
    // is skipped.
    const bool draws_something =
        !text.forms.empty() || std::any_of(ops->begin(), ops->end(), [](const ContentOp& op) { return op.op == "BI"; });
    if (draws_something) {
      RasterWalk raster(document, forms);
      const RasterContent drawn = raster_content(raster, chain, *ops, 0);
      if (drawn != RasterContent::none) {
        scan.raster_pages.push_back(i);
        scan.visible_units[i] = count_visible_units(flat.text);
      }
      if (drawn == RasterContent::stripes) scan.stripe_pages.push_back(i);
    }

    // This exit must come after the picture check, or a page that is only a scanned image would
    // not be listed as a raster page.
    if (flat.text.empty()) continue;
    const PaintIndex index(paints);
    std::set<std::pair<std::string, std::string>> found_here;
    auto detect_flat = [&](const FlatPage& page_text, bool only_new) {
      const DualPassResult found = detect_dual_pass(page_text.text, detectors, limits);
      if (found.limited) push_page(scan.unreadable_pages, i);
      for (const Hit& hit : found.hits) {
        const std::vector<Rect> boxes = page_text.boxes_in(hit.start, hit.end);
        const std::optional<Rect> box = union_box(boxes);
        if (!box) continue;
        std::string value = utf8_lossy(hit.text);
        // The first pass keeps repeats, since the same value may stand in several places. The
        // second pass keeps only values not seen before, or nearly every hit would be reported
        // twice.
        if (!found_here.emplace(hit.kind, value).second && only_new) continue;
        // The last byte's operator is used because a hit may span several, and later paint is
        // judged against the end of the value. A box exists here, so the range is not empty and
        // the subtraction cannot wrap.
        const size_t op_index = page_text.piece_at(hit.end - 1).op_index;
        const uint64_t key[] = {op_index};
        const bool covered =
            index.first_cover(*box, key).has_value() || covered_by_placement(text.forms, *box, op_index);
        scan.hits.push_back(PageHit{hit.kind, std::move(value), i, box->x0, box->y0, box->x1 - box->x0,
                                    box->y1 - box->y0, covered, kNoCoverClass});
      }
    };
    detect_flat(flat, false);
    // Text drawn out of reading order reads in order on the page: a value
    // drawn in pieces, the last first, is found as a reader sees it.
    if (std::optional<std::vector<ShownText>> ordered = reading_order(text.shown))
      detect_flat(flatten_page(*ordered), true);
  }
  return scan;
}

}  // namespace veskar
