// Text drawn through Form XObjects: a page's placements followed into nested
// forms, each form's shown text placed in page space with the paint-order
// key of the Do operations that led to it, so that a later paint can be
// told to hide it. Whatever is left unread sets the walk's incomplete flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veskar/content/paint_record.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/detect/form_loading.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {

// Bounds of one page's form-text walk.
inline constexpr size_t kFormTextMaxDepth = 4;                 // deepest form followed
inline constexpr uint64_t kFormTextMaxOperations = 2'000'000;  // form operations interpreted

// FormText: one shown text of a form, in page space. |key_path|: the
// op_index of every Do that led to it, outermost first, then its own.
// |stream|: the form object whose operations it is among, when the form was
// reached by reference and read in full.
struct FormText {
  PaintKey key_path;
  ShownText shown;
  std::optional<ObjectId> stream;
};

// FormTextWalk: the state of one page's walk.
struct FormTextWalk {
  explicit FormTextWalk(const Document& doc, std::shared_ptr<FormCache> forms = std::make_shared<FormCache>())
      : document(&doc), form_cache(std::move(forms)) {}

  std::vector<ObjectId> ancestors;  // referenced forms being followed
  std::vector<FormText> texts;
  bool incomplete = false;
  const Document* document;
  std::shared_ptr<FormCache> form_cache;
  std::map<ObjectId, std::shared_ptr<const PageFonts>> font_cache;  // by form id
  uint64_t operations_read = 0;
  uint64_t items_placed = 0;  // glyphs and adjustments of the texts
};

// collect_form_texts follows |placements| (only as many as |states| holds)
// through |resources| (searched in order), appending their text to the walk.
// The caller starts with depth 0, an empty key path, the page's inherited
// resources and fonts, and the placements and states interpret_text gave.
void collect_form_texts(FormTextWalk& walk, std::span<const Dictionary* const> resources, const PageFonts& fonts,
                        std::span<const FormPlacement> placements, std::span<const TextParams> states,
                        const PaintKey& key_path, size_t depth);

// text_fully_mapped returns false when a font resource of |fonts| failed to
// read, a font's codespace is unverified, or a glyph of |shown| has a code
// that maps to no text.
bool text_fully_mapped(const PageFonts& fonts, std::span<const ShownText> shown);

}  // namespace veskar
