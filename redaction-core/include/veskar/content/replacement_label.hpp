// Replacement labels: whether and at what size a label can be set, the
// content text that draws it, and the drawing of the labels and the
// recognised-text layer onto the pages of the redacted document behind a
// prefix and suffix that balance whatever the existing content leaves open.
// Also the content-text writers the layer, verification and the audit report
// share, so that all of them produce the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/result.hpp"
#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// kMaxLabelBytes: the longest label, in WinAnsi bytes.
inline constexpr size_t kMaxLabelBytes = 256;
// kMaxPageContentWithDrawing: the joined page content with the balancing and
// the appended streams must stay within this many bytes.
inline constexpr size_t kMaxPageContentWithDrawing = 33'554'430;

// LabelFit: the answer of fit_label.
struct LabelFitted {
  double font_size = 0;  // 4 to 1000, at most 4 decimals
  bool operator==(const LabelFitted&) const = default;
};
enum class LabelRefusal { Unencodable, Unfit };
using LabelFit = std::variant<LabelFitted, LabelRefusal>;

// encode_winansi returns |text| (UTF-8) as WinAnsi bytes, one per character,
// or none when a character has no WinAnsi byte (controls, U+007F, U+0080 to
// U+009F, anything outside code page 1252) or the text is not UTF-8.
std::optional<std::string> encode_winansi(std::string_view text);

// winansi_high_char returns the character code page 1252 gives byte 0x80 to
// 0x9F, or none for the five codes it leaves empty and any other byte.
std::optional<char32_t> winansi_high_char(uint8_t byte);

// round_half_away4 returns |v| rounded to 4 decimals, half away from zero.
double round_half_away4(double v);

// fit_label returns the font size a label can be drawn at over a region
// |width| × |height|, or why it cannot: Unencodable when the text is not
// WinAnsi, empty or longer than 256 bytes; Unfit when (with |fit|) it cannot
// be shrunk to the region's width at size 4 or more, or its size falls
// outside 4 to 1000.
LabelFit fit_label(std::string_view text, bool fit, double width, double height);

// write_pdf_number returns |v| as content text: rounded to 4 decimals half
// away from zero, no exponent, trailing zeros and point cut, minus zero "0".
std::string write_pdf_number(double v);

// write_literal_string appends |bytes| to |out| as a literal string, with a
// backslash before each "(", ")" and "\".
void write_literal_string(std::string& out, std::string_view bytes);

// label_drawing returns the content text drawing |label| over the region box
// (x, y, width, height), or none when its text is not WinAnsi.
std::optional<std::string> label_drawing(const PlacedLabel& label, double x, double y, double width, double height);

// label_font_dict returns the label font: Helvetica, not embedded, WinAnsi.
Dictionary label_font_dict();

// is_label_font returns true when |dict| is exactly the label font (same
// number of entries, each of the four a name equal to the label font's;
// references are not followed).
bool is_label_font(const Dictionary& dict);

// is_plain_token returns true when |text| has 1 to |max_bytes| bytes, each an
// ASCII letter, digit, ".", "-" or "_".
bool is_plain_token(std::string_view text, size_t max_bytes);

// draw_labels_and_layer appends the recognised-text layer (|layer| may be
// null) and the labels to their pages: each page's content is proved
// readable in one way, wrapped in a balancing prefix and suffix, and the
// drawing appended as new streams with the fonts /VeskarOcr and /VeskarLabel
// added to a direct copy of the page's resources. |pages| are the page ids
// in page order. Fails (kind Pdf) with the first page's refusal; pages
// changed before it stay changed.
Result<void, EngineError> draw_labels_and_layer(Document& doc, std::span<const ObjectId> pages,
                                                std::span<const RegionSpec> regions,
                                                std::span<const PlacedLabel> labels, const TextLayerPlan* layer);

}  // namespace veskar
