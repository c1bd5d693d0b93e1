// The recognised-text layer: the words an OCR pass found, checked and placed
// as invisible text in each page's own coordinates (a word at the page's edge
// fitted inside it), refused as a whole when a word would lie over a
// redaction region or off the page; the exact content
// text of one page's layer and its per-page text digest, which verification
// recomputes from the finished file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/pdf/object.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {

// kMaxLayerWordsPerPage: the most words one page of the layer may list.
inline constexpr size_t kMaxLayerWordsPerPage = 100'000;

// OcrAssertion: the description of the recogniser.
struct OcrAssertion {
  std::string engine;
  std::string version;
  std::string lang;
  std::string candidate_sha256;
  double render_scale = 0;
  uint8_t min_confidence = 0;
  bool operator==(const OcrAssertion&) const = default;
};

// OcrWord: one recognised word; the box is in the PDF user space of the
// unrotated page, origin at the lower left.
struct OcrWord {
  double x = 0, y = 0, width = 0, height = 0;
  std::string text;  // UTF-8
};

// OcrPageSpec: one page of the layer. |words| is absent for a page that was
// not examined, which then carries its |reason| instead.
struct OcrPageSpec {
  size_t page = 0;
  std::optional<std::vector<OcrWord>> words;
  bool low_coverage = false;
  std::optional<std::string> reason;
};

// TextLayerSpec: the layer the caller asks for.
struct TextLayerSpec {
  OcrAssertion assertion;
  std::vector<OcrPageSpec> pages;
};

// LayerWord: one word to draw.
struct LayerWord {
  std::string code;                // WinAnsi bytes, 1 to 256
  std::string text;                // as given
  double font_size = 0;            // 1 to 1000, 4 decimals; less for a word fitted at the page's edge
  double horizontal_scale = 0;     // Tz percent: 5 to 2000 (4 decimals) or exactly 100
  std::array<double, 6> matrix{};  // a b c d e f; a-d each -1, 0 or 1
  bool operator==(const LayerWord&) const = default;
};

// LayerPagePlan: the words of one examined page, in input order.
struct LayerPagePlan {
  size_t page = 0;
  std::vector<LayerWord> words;
};

using LayerAssertion = OcrAssertion;

// LayerPageDeclaration: the record of one page of the layer.
struct LayerPageDeclaration {
  size_t page = 0;
  bool examined = false;
  std::optional<uint64_t> words;           // examined pages only
  std::optional<std::string> text_sha256;  // examined pages only
  std::optional<bool> low_coverage;        // true, or absent
  std::optional<std::string> reason;       // unexamined pages only
  bool operator==(const LayerPageDeclaration&) const = default;
};

// TextLayerDeclaration: the record of the whole layer.
struct TextLayerDeclaration {
  LayerAssertion assertion;
  std::vector<LayerPageDeclaration> pages;
  bool operator==(const TextLayerDeclaration&) const = default;
};

// TextLayerPlan: the planned layer.
struct TextLayerPlan {
  TextLayerDeclaration declaration;
  std::vector<LayerPagePlan> pages;
  uint64_t words_written = 0;
  uint64_t words_skipped = 0;
};

// TextLayerError: why the layer was refused. |page| and |word| are 0-based.
struct TextLayerError {
  enum class Kind {
    WordInRegion,
    WordOutsidePage,
    WordWithoutBox,
    PageMissing,
    PageListedTwice,
    PagesOutOfOrder,
    MixedFields,
    TooManyWords,
    BadAssertion,
    UnreadableGeometry,
  };
  Kind kind = Kind::BadAssertion;
  size_t page = 0;
  size_t word = 0;
  bool operator==(const TextLayerError&) const = default;
};

// text_layer_error_text returns the sentence of |error|, numbers from 1.
std::string text_layer_error_text(const TextLayerError& error);

// valid_ocr_assertion returns true when |a| is in the allowed form.
bool valid_ocr_assertion(const OcrAssertion& a);

// plan_text_layer checks |spec| against the regions, the geometry of every
// page (none where it could not be read) and the page count, and places
// every word; the first failing check refuses the whole layer.
Result<TextLayerPlan, TextLayerError> plan_text_layer(const TextLayerSpec& spec, std::span<const RegionSpec> regions,
                                                      std::span<const std::optional<PageGeometry>> geometry,
                                                      size_t page_count);

// write_text_layer returns the content text of one page's layer: one
// /VeskarOCR marked-content sequence naming the recogniser around one
// invisible text object per word, the whole enclosed in q … Q so that its
// text state (render mode 3, scaling) ends with it.
std::string write_text_layer(std::span<const LayerWord> words, std::string_view engine, std::string_view version,
                             std::string_view lang);

// layer_text_sha256 returns the digest of one page's layer texts as 64
// lowercase hexadecimal characters.
std::string layer_text_sha256(uint32_t page, std::span<const std::string> texts);

// LayerBox: a box given by its lower-left corner and size.
struct LayerBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// boxes_overlap returns true when |b| reaches into |a| widened by |margin|
// on every side (strict comparisons).
bool boxes_overlap(const LayerBox& a, const LayerBox& b, double margin);

// regions_on_page returns the regions of page |page|, in region order.
std::vector<const RegionSpec*> regions_on_page(std::span<const RegionSpec> regions, size_t page);

// decode_winansi returns WinAnsi |bytes| as UTF-8, or none for a byte below
// 0x20, 0x7F or a code the encoding leaves undefined.
std::optional<std::string> decode_winansi(std::string_view bytes);

// dict_string returns the bytes of the string stored directly under |key|,
// or none when the key is missing or holds anything else.
std::optional<std::string> dict_string(const Dictionary& dict, std::string_view key);

// is_finite_number returns true for an Integer and a finite Real.
bool is_finite_number(const Object& obj);

// layer_word_texts returns the |text| of each word, in order.
std::vector<std::string> layer_word_texts(std::span<const LayerWord> words);

// copy_layer_words returns a copy of |words|.
std::vector<LayerWord> copy_layer_words(std::span<const LayerWord> words);

}  // namespace veskar
