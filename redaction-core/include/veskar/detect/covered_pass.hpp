// The covered-text pass: text that a later paint hides but that the file
// still holds, as a redaction that only paints a box leaves it. For every
// page, the paints of its content and of its annotation appearances are
// listed, every glyph it shows (directly or through forms) is tested against
// the paints that come later in paint order, and covered glyphs are grouped
// into runs along their lines, whichever way those run; a run holding a
// letter or digit is a hit with the class of what covers it. Pages that could not be checked completely are
// listed, so that a redaction on them counts as unproven, not clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "veskar/base/geometry.hpp"
#include "veskar/detect/byte_regex.hpp"
#include "veskar/detect/detectors.hpp"
#include "veskar/detect/glyph_faces.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/detect/page_detect.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// Cover classes of a covered run.
inline constexpr uint8_t kCoverPageSized = 0;  // the paint covers a quarter of the page or more
inline constexpr uint8_t kCoverLight = 1;      // a fill of gray 0.95 or lighter
inline constexpr uint8_t kCoverOther = 2;      // any other covering paint
inline constexpr uint8_t kCoverDark = 3;       // a fill of gray 0.35 or darker

// Annotations beyond this many on one page are not read (the page is then
// unproven).
inline constexpr size_t kMaxCoverAnnotations = 512;

// GlyphLine: where one glyph stands on its line: its box, the unit device
// direction its pen moves along the baseline (0, 0 when the matrix collapses
// the baseline), its em along the baseline and its box's height square to
// the baseline.
struct GlyphLine {
  Rect box;
  double along_x = 0, along_y = 0;
  double em = 0, across = 0;
};

// continues_line: whether |next|, shown after |last|, goes on along the line
// |last| stands on, whatever way that line runs on the page: it moves the
// same way, its centre lies within half a glyph height of that line, and it
// does not go back more than half an em (text printed again over a line it
// went back to starts a line of its own).
bool continues_line(const GlyphLine& last, const GlyphLine& next);

// A run of hidden or covered glyphs counts as text from this many letters or
// digits on: a single hidden letter is a letter a reader recovers.
inline constexpr size_t kRunLetters = 1;

// DrawnSource: content whose shows a rewritten copy of the file can change:
// a page's content (its streams read as one) or one form or appearance
// stream, read in full.
struct DrawnSource {
  ObjectId id;        // the page, or the stream
  bool page = false;  // whether |id| is a page, whose content it is
  auto operator<=>(const DrawnSource&) const = default;
};

// kNoDrawnSource: the source of a glyph no copy can rewrite.
inline constexpr uint32_t kNoDrawnSource = UINT32_MAX;

// DrawnGlyph: a glyph whose showing a renderer confirms: one the rules
// found visible, or one they found hidden only because its text is drawn
// as a clip (render modes 4 to 7), which the drawing decides. Kept small: a
// long document holds millions.
struct DrawnGlyph {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the glyph box, page space
  float em = 0;                          // the show's em along its baseline
  float across = 0;                      // the glyph box's height square to it
  uint32_t page = 0;
  uint32_t show = 0;                 // glyphs of one show (one run of a line) share it
  uint32_t text_hash = 0;            // of the glyph's text (or its code)
  uint32_t source = kNoDrawnSource;  // into CoveredText::sources
  uint32_t op = 0;                   // its show's operation among the source's
  uint16_t code_at = 0;              // its code's first byte among the show's string bytes
  uint8_t code_size = 0;             // its code's bytes
  uint8_t characters = 0;            // characters its text claims, at most 255
  uint8_t letters = 0;               // letters and digits among them, at most 255
  uint8_t rules_kind = 0;            // kDrawnRulesVisible, or the kind the rules gave a clip
  uint8_t mode = 0;                  // the render mode its show is drawn in
  int8_t along_x = 0, along_y = 0;   // the baseline's direction, in 127ths
  bool blank = false;                // white space only: draws nothing by design
  bool mark = false;                 // an accent or modifier, drawn over its letter by design
  bool overclaims = false;           // a named glyph of one character whose text claims more
  bool claims_other = false;         // a named glyph of one letter or digit whose text claims another
  uint32_t face = kNoGlyphFace;      // its distinct glyph in CoveredText::faces, or kNoGlyphFace / kGlyphFacesFull
  uint8_t read_back = 0;             // a kind when what it draws, read back, is not what it claims; 0 otherwise

  Rect box() const { return Rect{x0, y0, x1, y1}; }
  GlyphLine line() const;
};

// kDrawnRulesVisible: the rules_kind of a glyph the rules found visible.
inline constexpr uint8_t kDrawnRulesVisible = 255;

// CoveredText: the covered runs in page order, and the pages that could not
// be checked completely (ascending, no repeats; with the number of listed
// pages when the page list is incomplete).
struct CoveredText {
  std::vector<PageHit> hits;
  std::vector<size_t> unproven_pages;
  // Text hidden otherwise than under a painted path, in page order.
  std::vector<HiddenText> hidden;
  // Pages (also among the unproven) that show more text than
  // over_page_text_bound allows, ascending.
  std::vector<size_t> text_bound_pages;
  // Per page, the characters (count_visible_units) of every glyph found
  // hidden or covered, in runs or alone, whatever the text's direction.
  std::map<size_t, size_t> unseen_units;
  // The glyphs a renderer is to confirm, in page order, and the content
  // that shows them.
  std::vector<DrawnGlyph> drawn;
  // Their distinct glyphs, each to be read back once.
  std::vector<GlyphFace> faces;
  std::vector<DrawnSource> sources;
};

// find_covered_text runs the pass over |document|, its detector searches
// under |limits|. Never fails.
CoveredText find_covered_text(const Document& document, std::span<const Detector> detectors,
                              const RegexLimits& limits = {});

// RunContext: where record_text_run records. |limited| is set when a
// detector's search reached its limit, so the run's kind is not proven.
struct RunContext {
  std::vector<PageHit>& hits;
  size_t page = 0;
  std::span<const Detector> detectors;
  RegexLimits limits;
  bool limited = false;
};

// record_text_run records the run |text| with its glyph |boxes| as one hit
// when, trimmed of white space, it holds kRunLetters letters or digits and
// has a box; the kind is that of the first detector whose full pattern
// matches (with checksum) the text without invisible characters, else
// "text". Then it empties the run and resets |cover_class| to unset (255).
void record_text_run(RunContext& context, std::string& text, std::vector<Rect>& boxes, uint8_t& cover_class);

}  // namespace veskar
