#include "veskar/detect/glyph_faces.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <optional>

namespace veskar {

namespace {

// glyph_faces_folded returns |s| with compatibility forms decomposed (a
// ligature into its letters) and case folded; none when ICU fails.
std::optional<icu::UnicodeString> glyph_faces_folded(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || nfkd == nullptr) return std::nullopt;
  icu::UnicodeString out;
  nfkd->normalize(s, out, status);
  if (U_FAILURE(status)) return std::nullopt;
  out.foldCase();
  return out;
}

// claims_its_name: whether |text| is what the glyph's standard name draws
// (|named|, the name's character): the same letters, a ligature's too, case
// aside. A glyph named "fi" whose text is "ana@" draws "fi" all the same.
bool claims_its_name(int32_t named, std::string_view text) {
  if (named < 0) return false;
  if (named < 0x80 && text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
    auto lower = [](int32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(named) == lower(static_cast<unsigned char>(text[0]));
  }
  const auto drawn = glyph_faces_folded(icu::UnicodeString(static_cast<UChar32>(named)));
  const auto claimed = glyph_faces_folded(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
  return drawn && claimed && *drawn == *claimed;
}

}  // namespace

uint32_t GlyphFaces::face_of(const std::shared_ptr<const FontInfo>& font, const PlacedGlyph& glyph) {
  if (!font || !font->source || !glyph.text || glyph.text->empty() || glyph.code.empty()) return kNoGlyphFace;
  auto found = index_.find(font.get());
  if (found == index_.end()) {
    if (index_.size() >= kMaxGlyphFaces) return kGlyphFacesFull;
    // Held, so that the record's address is not taken by another.
    found = index_.emplace(font.get(), FontCodes{font, {}}).first;
  }
  auto& codes = found->second.codes;
  if (const auto it = codes.find(glyph.code); it != codes.end()) return it->second;
  // A system font picked by the glyph's standard name draws that name's
  // letters: when they are the text claimed, there is nothing to read back.
  // The answer is kept with the code either way.
  const bool by_name = !font->composite && !font->drawn_from_file && glyph.code.size() == 1 &&
                       font->drawn_by_name[static_cast<uint8_t>(glyph.code[0])];
  if (by_name && claims_its_name(glyph.encoded_char, *glyph.text)) {
    codes.emplace(glyph.code, kNoGlyphFace);
    return kNoGlyphFace;
  }
  if (faces_.size() >= kMaxGlyphFaces) return kGlyphFacesFull;
  const auto index = static_cast<uint32_t>(faces_.size());
  faces_.push_back(GlyphFace{font, glyph.code, *glyph.text});
  codes.emplace(glyph.code, index);
  return index;
}

}  // namespace veskar
