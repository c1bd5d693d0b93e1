// Fuzz target: the text interpreter over a loaded document: every page's
// fonts (simple, composite, embedded programs, ToUnicode) and content, as the
// engine reads them. Every code shown is 1 to 4 bytes and every text it maps
// to is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "veskar/base/utf8.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/text_interpreter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veskar;
  auto doc = Document::load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  auto pages = doc->page_ids();
  if (!pages.ok()) return 0;
  size_t visited = 0;
  for (ObjectId page : *pages) {
    if (++visited > 4) break;
    auto contents = doc->page_contents(page);
    if (!contents.ok()) continue;
    const PageFonts fonts = page_font_map(*doc, page);
    ContentRead<ContentOp> read = page_content_ops(*doc, *contents);
    const auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
    if (parsed == nullptr) continue;
    const ExtractedText text = extract_page_text(parsed->operations, fonts.fonts);
    for (const ShownText& shown : text.shown) {
      if (shown.op_index >= parsed->operations.size()) __builtin_trap();
      for (const ShownItem& item : shown.items) {
        const auto* glyph = std::get_if<PlacedGlyph>(&item);
        if (glyph == nullptr) continue;
        if (glyph->code.empty() || glyph->code.size() > 4) __builtin_trap();
        if (glyph->text && !valid_utf8(*glyph->text)) __builtin_trap();
      }
    }
  }
  return 0;
}
