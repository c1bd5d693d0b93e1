// Re-deriving the recognised-text layer from a finished output: the invisible
// words the engine drew over scanned pages are themselves text that could
// reveal removed content, so the output must hold exactly the declared layer
// and nothing else. Each page declared as examined holds one layer stream in
// the exact form the engine writes, with the declared recogniser, word count
// and text digest, every word on the page and clear of every region; no other
// page and no embedded stream holds one. Every violation is a problem with
// one of six rules; nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veskar/content/ocr_layer.hpp"
#include "veskar/content/redaction_inputs.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// The rules of the re-derivation.
enum class TextLayerRule : uint8_t {
  SequenceCount = 1,       // a layer where none is declared, a missing one, or bad page records
  Grammar = 2,             // not the engine's exact form, wrong font, or drawn after unbalanced content
  AssertionMismatch = 3,   // /Engine, /Ver or /Lang differ from the declaration
  TextMismatch = 4,        // word count or text digest differ
  GlyphPlacement = 5,      // a word off the page, spaced, over a region, or unmeasurable
  AssertionMalformed = 6,  // the declared recogniser description is not in the allowed form
};

// TextLayerProblem: one violation; |page| is 0-based, none for the document.
struct TextLayerProblem {
  std::optional<size_t> page;
  uint8_t rule = 0;
  auto operator<=>(const TextLayerProblem&) const = default;
  bool operator==(const TextLayerProblem&) const = default;
};

// TextLayerEvidence: the result of the re-derivation.
struct TextLayerEvidence {
  // Sorted by page (document-level first) then rule, without repeats.
  std::vector<TextLayerProblem> problems;
  // Ascending pages holding at least one layer stream.
  std::vector<size_t> layer_pages;
  // Ascending pages with a content stream not completely decoded, or one
  // that does not parse and is not a layer stream.
  std::vector<size_t> layer_unreadable_pages;
  // Forms, tiling patterns, glyph procedures and appearances that could not
  // be read, decoded or parsed.
  uint64_t unreadable_embedded_streams = 0;
  // Words on pages that passed every rule.
  uint64_t words_verified = 0;
  bool page_list_incomplete = false;
};

// rederive_text_layer checks the layer of |doc| against |declared| (none: no
// layer may be present) and the redaction's |regions|. With |budget| every
// stream it decodes is drawn from it.
TextLayerEvidence rederive_text_layer(const Document& doc, const std::optional<TextLayerDeclaration>& declared,
                                      std::span<const RegionSpec> regions, DecodeBudget* budget = nullptr);

}  // namespace veskar
