#include "veskar/evidence/glyph_readback.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "veskar/base/deadline.hpp"
#include "veskar/base/parallel.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/detect/hidden_text.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/qpdf/poppler.hpp"

namespace veskar {

namespace {

// ---- What a claim and a reading have in common ----

// decomposed_text returns |text| (UTF-8) with its compatibility forms
// decomposed; none when ICU fails.
std::optional<icu::UnicodeString> decomposed_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || nfkd == nullptr) return std::nullopt;
  icu::UnicodeString decomposed;
  nfkd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                  decomposed, status);
  if (U_FAILURE(status)) return std::nullopt;
  return decomposed;
}

// readback_folded returns |text| as letters are compared: compatibility
// forms decomposed (a ligature into its letters), marks and white space
// left out, case folded, the dotless i and j taken for their letters, and
// each confusable shape as the first of its set.
std::u32string readback_folded(std::string_view text) {
  std::u32string out;
  const std::optional<icu::UnicodeString> found = decomposed_text(text);
  if (!found) return out;
  const icu::UnicodeString& decomposed = *found;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    const int8_t type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || u_isUWhiteSpace(c)) continue;
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (c == 0x0131) c = U'i';
    if (c == 0x0237) c = U'j';
    if (c < 0x80) {
      for (std::string_view set : kConfusableLetters) {
        if (set.find(static_cast<char>(c)) != std::string_view::npos) {
          c = static_cast<unsigned char>(set.front());
          break;
        }
      }
    }
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// marked: whether |text| carries an accent or another mark, once its
// compatibility forms are decomposed.
bool marked(std::string_view text) {
  const std::optional<icu::UnicodeString> found = decomposed_text(text);
  if (!found) return false;
  const icu::UnicodeString& decomposed = *found;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK) return true;
  }
  return false;
}

// read_letter: whether |c| (folded) is a letter or digit the recogniser reads.
bool read_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

enum class ClaimShape : uint8_t { None, Letter, Letters, Unreadable };

// claim_shape: what |folded| claims: no letter or digit; one the recogniser
// reads; several, as a ligature claims them; or a letter it does not read.
ClaimShape claim_shape(const std::u32string& folded) {
  bool any = false;
  for (char32_t c : folded) {
    if (!u_isalnum(static_cast<UChar32>(c))) continue;
    if (!read_letter(c)) return ClaimShape::Unreadable;
    any = true;
  }
  if (!any) return ClaimShape::None;
  return folded.size() == 1 ? ClaimShape::Letter : ClaimShape::Letters;
}

// one_letter returns the one letter |reading| reads: a recogniser often
// reads a lone glyph twice over in both cases ("Cc", "xX").
std::optional<char32_t> one_letter(const std::u32string& reading) {
  if (reading.empty()) return std::nullopt;
  for (char32_t c : reading) {
    if (c != reading.front()) return std::nullopt;
  }
  return reading.front();
}

// one_edit: whether |a| becomes |b| by at most one letter added, left out
// or changed.
bool one_edit(const std::u32string& a, const std::u32string& b) {
  const std::u32string& shorter = a.size() <= b.size() ? a : b;
  const std::u32string& longer = a.size() <= b.size() ? b : a;
  if (longer.size() - shorter.size() > 1) return false;
  size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  if (i == shorter.size()) return true;
  const size_t skip = shorter.size() == longer.size() ? 1 : 0;
  return std::equal(shorter.begin() + static_cast<ptrdiff_t>(i + skip), shorter.end(),
                    longer.begin() + static_cast<ptrdiff_t>(i + 1));
}

}  // namespace

FaceRead judge_face_reading(std::string_view claim, const GlyphReading& alone, const GlyphReading& in_row,
                            const GlyphReading& repeated) {
  const GlyphReading* readings[] = {&alone, &in_row, &repeated};
  // The long s is drawn as an f without its bar and read as either letter:
  // either confirms it, and no reading counts against it.
  if (claim == "\xC5\xBF") {
    for (const GlyphReading* reading : readings) {
      const std::optional<char32_t> r = one_letter(readback_folded(reading->text));
      if (r == U'f' || r == U's') return FaceRead::Confirmed;
    }
    return FaceRead::Undetermined;
  }
  const std::u32string want = readback_folded(claim);
  switch (claim_shape(want)) {
    case ClaimShape::None:
      return FaceRead::NotNeeded;
    case ClaimShape::Unreadable:
      return FaceRead::NotReadable;
    case ClaimShape::Letter:
    case ClaimShape::Letters:
      break;
  }
  const std::u32string a = readback_folded(alone.text), r = readback_folded(in_row.text);
  if (want.size() > 1) {
    // A ligature's allowance: a reading reads its letters, one slip allowed
    // in three or four (a thin letter the recogniser drops).
    if (a == want || r == want || readback_folded(repeated.text) == want + want + want) return FaceRead::Confirmed;
    if (want.size() >= 3 && ((!a.empty() && one_edit(a, want)) || (!r.empty() && one_edit(r, want))))
      return FaceRead::Confirmed;
    // Two letters (an ff) with one dropped or misread is a slip in half the
    // glyph: only when both the glyph alone and in its row read so.
    if (want.size() == 2 && !a.empty() && !r.empty() && one_edit(a, want) && one_edit(r, want))
      return FaceRead::Confirmed;
    return FaceRead::UnreadLetters;
  }
  // A wide letter the recogniser splits into two narrower ones (a w read as
  // two v) is read as that letter.
  std::u32string split;
  for (const auto& [letter, parts] : kSplitLetters) {
    if (want.front() == static_cast<char32_t>(letter)) split = readback_folded(parts);
  }
  std::optional<char32_t> letters[3];
  for (size_t k = 0; k < 3; ++k) {
    const std::u32string folded = readback_folded(readings[k]->text);
    letters[k] = one_letter(folded);
    if (letters[k] == want.front()) return FaceRead::Confirmed;
    if (!split.empty() && (folded == split || (k == 2 && folded == split + split + split))) return FaceRead::Confirmed;
  }
  // Only a definite reading of another letter counts: two of the drawings
  // read alike, and confidently. Alone and repeated, without a word around
  // it, an honest letter of a slanted or decorative face is read as another
  // (an italic x as an L, a Fraktur G as a 6): those two count only while
  // the glyph in its row, as the page sets it, is not read, confidently, as
  // yet another letter. A letter with an accent the recogniser has no data
  // for is read as the nearest one it knows (a c with a caron as an e with
  // an acute): its reading confirms, never counts against it.
  if (marked(claim)) return FaceRead::Undetermined;
  auto definite = [&](size_t k) {
    return letters[k] && read_letter(*letters[k]) && readings[k]->confidence >= kDefiniteReading;
  };
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = i + 1; j < 3; ++j) {
      if (!definite(i) || !definite(j) || letters[i] != letters[j]) continue;
      if (i == 0 && j == 2 && definite(1) && letters[1] != letters[0]) continue;
      return FaceRead::OtherLetters;
    }
  }
  // A glyph drawn as several letters, none of them the one it claims, shows
  // other words too: every drawing reads as those letters, confidently
  // (repeated, as them three times over).
  const bool several = a.size() >= 2 && std::all_of(a.begin(), a.end(), read_letter) &&
                       a.find(want.front()) == std::u32string::npos && r == a &&
                       readback_folded(repeated.text) == a + a + a;
  const bool confident = std::all_of(std::begin(readings), std::end(readings),
                                     [](const GlyphReading* g) { return g->confidence >= kDefiniteReading; });
  return several && confident ? FaceRead::OtherLetters : FaceRead::Undetermined;
}

namespace {

// ---- Drawing the glyphs ----

// The glyphs are laid out kReadEm points to the em, in rows kRowPitch ems
// apart, the baseline kBaseline ems below a
// row's top, between margins of one em. A glyph alone stands one em into a
// cell kAloneCell ems wide; a row of a font's glyphs sets them at their own
// widths and a little apart, as a word, but never narrower than kNarrowest
// of the em (a font saying its glyphs are narrower than they draw would
// have its row read as a smear) nor wider than kWidest. A glyph repeated
// stands kRepeats times over at those widths, as a word of its own,
// kRepeatGap ems from the next. Rows as words are drawn kRowPixels to the
// em, glyphs alone kAlonePixels, glyphs repeated kRepeatPixels: three
// readings of one outline at three sizes and in three settings, so that a
// shape the recogniser misreads at one size or beside one neighbour does
// not count twice.
constexpr double kReadEm = 40;
constexpr int kRowPixels = 30, kAlonePixels = 48, kRepeatPixels = 40;
constexpr int kRepeats = 3;
constexpr double kRepeatGap = 2;
constexpr double kRowPitch = 2;
constexpr double kBaseline = 1.3;
constexpr double kAloneCell = 3;
constexpr size_t kAlonePerRow = 12;
constexpr size_t kWordGlyphs = 24;
constexpr double kRowWidth = kAloneCell * kAlonePerRow;
constexpr double kNarrowest = 0.6, kWidest = 1.4, kLetterGap = 0.05;
// Rows on one drawn page (one reading by the recogniser).
constexpr size_t kRowsPerPage = 32;
// What the font objects drawn may bring with them: objects, and bytes of
// stream data in all.
constexpr size_t kMaxFontObjects = 4096;
constexpr size_t kMaxFontBytes = 67'108'864;
// Of a font's glyphs claiming one letter, at least this share must read
// definitely (as what they claim, or as another letter) for the font to
// count as read back.
constexpr double kReadShare = 0.5;

// Slot: where one face stands in a row, in pixels across the page.
struct Slot {
  uint32_t face = 0;
  double x0 = 0, x1 = 0;  // the place a reading of it falls in
  double at = 0;          // where its glyph is drawn
  double step = 0;        // how far apart its copies are drawn, when repeated
};

enum class RowKind : uint8_t { Word, Alone, Repeated };

struct Row {
  size_t font = 0;  // into the font groups
  RowKind kind = RowKind::Word;
  std::vector<Slot> slots;
};

struct FontGroup {
  std::shared_ptr<const FontInfo> font;
  std::vector<uint32_t> faces;
  bool drawable = true;
};

// StripPage: rows of one kind, drawn |pixels| to the em; its size in
// points.
struct StripPage {
  std::vector<Row> rows;
  int pixels = kRowPixels;
  int width = 0, height = 0;

  double dpi() const { return 72.0 * pixels / kReadEm; }
  uint64_t pixel_width() const { return static_cast<uint64_t>(width) * pixels / static_cast<uint64_t>(kReadEm); }
  uint64_t pixel_height() const { return static_cast<uint64_t>(height) * pixels / static_cast<uint64_t>(kReadEm); }
};

// Readings of one face: alone, in its row and repeated, and whether each of
// its pages was drawn and read.
struct FaceReadings {
  GlyphReading alone, in_row, repeated;
  bool read_alone = false, read_in_row = false, read_repeated = false;

  GlyphReading& of(RowKind kind) { return kind == RowKind::Alone ? alone : kind == RowKind::Word ? in_row : repeated; }
  bool& read(RowKind kind) {
    return kind == RowKind::Alone ? read_alone : kind == RowKind::Word ? read_in_row : read_repeated;
  }
};

double row_top(size_t row) { return kReadEm * (1 + kRowPitch * static_cast<double>(row)); }

// drawn_advance returns how far apart the glyph of |code| is set in a word:
// its width, within kNarrowest and kWidest, and a little more.
double drawn_advance(const FontInfo& font, std::string_view code) {
  const double units = std::isfinite(font.units_per_em) && font.units_per_em > 0 ? font.units_per_em : 1000;
  const double advance = code_width(font, code_value(code)) / units;
  return (std::isfinite(advance) ? std::clamp(advance, kNarrowest, kWidest) : 1.0) + kLetterGap;
}

// font_rows lays out the rows of |group|'s faces: as words, alone, then
// each repeated.
void font_rows(const FontGroup& group, size_t index, std::span<const GlyphFace> faces, std::vector<Row>& rows) {
  const FontInfo& font = *group.font;
  const double right = kReadEm * (1 + kRowWidth);
  Row word{index, RowKind::Word, {}};
  double x = kReadEm;
  for (uint32_t f : group.faces) {
    const double advance = drawn_advance(font, faces[f].code);
    if (word.slots.size() >= kWordGlyphs || x + advance * kReadEm > right) {
      rows.push_back(std::move(word));
      word = Row{index, RowKind::Word, {}};
      x = kReadEm;
    }
    word.slots.push_back(Slot{f, x, x + advance * kReadEm, x});
    x += advance * kReadEm;
  }
  if (!word.slots.empty()) rows.push_back(std::move(word));
  for (size_t k = 0; k < group.faces.size(); k += kAlonePerRow) {
    Row alone{index, RowKind::Alone, {}};
    for (size_t j = k; j < std::min(group.faces.size(), k + kAlonePerRow); ++j) {
      const double x0 = kReadEm * (1 + kAloneCell * static_cast<double>(j - k));
      alone.slots.push_back(Slot{group.faces[j], x0, x0 + kAloneCell * kReadEm, x0 + kReadEm});
    }
    rows.push_back(std::move(alone));
  }
  // A reading of a repeated glyph falls within half the gap of its copies.
  Row repeated{index, RowKind::Repeated, {}};
  const double half_gap = kRepeatGap * kReadEm / 2;
  x = kReadEm;
  for (uint32_t f : group.faces) {
    const double step = drawn_advance(font, faces[f].code) * kReadEm;
    if (!repeated.slots.empty() && x + kRepeats * step > right) {
      rows.push_back(std::move(repeated));
      repeated = Row{index, RowKind::Repeated, {}};
      x = kReadEm;
    }
    repeated.slots.push_back(Slot{f, x - half_gap, x + kRepeats * step + half_gap, x, step});
    x += kRepeats * step + 2 * half_gap;
  }
  if (!repeated.slots.empty()) rows.push_back(std::move(repeated));
}

// copy_font_objects copies into |strip| every object |source| reaches in
// |doc|, within the bounds left; false when they do not hold.
bool copy_font_objects(const Document& doc, const Object& source, Document& strip,
                       std::unordered_set<ObjectId, ObjectIdHash>& copied, size_t& bytes) {
  std::vector<const Object*> stack{&source};
  size_t objects = 0;
  while (!stack.empty()) {
    const Object* obj = stack.back();
    stack.pop_back();
    if (const std::optional<ObjectId> id = obj->as_reference()) {
      if (!copied.insert(*id).second) continue;
      const Object* target = doc.find(*id);
      if (target == nullptr) continue;
      if (++objects > kMaxFontObjects) return false;
      if (const Stream* stream = target->as_stream()) {
        bytes += stream->data.size();
        if (bytes > kMaxFontBytes) return false;
      }
      strip.set(*id, *target);
      stack.push_back(target);
      continue;
    }
    if (const Array* array = obj->as_array()) {
      for (const Object& e : *array) stack.push_back(&e);
    } else if (const Dictionary* dict = obj->dict_of()) {
      for (const DictEntry& e : dict->entries()) stack.push_back(&e.value);
    }
  }
  return true;
}

std::string hex_code(std::string_view code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (char c : code) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out + ">";
}

std::string decimal(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// strip_document returns the pages |pages| as a PDF of their own, each
// drawing its rows in the document's own font objects.
std::optional<std::string> strip_document(Document strip, std::span<const FontGroup> groups,
                                          std::span<const GlyphFace> faces, std::span<const StripPage> pages) {
  strip.set_version("1.7");
  std::vector<ObjectId> page_ids;
  Array kids;
  const uint32_t pages_number = strip.max_object_number() + 1;
  strip.set(ObjectId{pages_number, 0}, Object());
  for (const StripPage& page : pages) {
    std::set<size_t> fonts;
    std::string content = "0 g\nBT\n";
    for (size_t r = 0; r < page.rows.size(); ++r) {
      const Row& row = page.rows[r];
      fonts.insert(row.font);
      content += "/R" + std::to_string(row.font) + " " + decimal(kReadEm) + " Tf\n";
      const double y = page.height - (row_top(r) + kBaseline * kReadEm);
      const int copies = row.kind == RowKind::Repeated ? kRepeats : 1;
      for (const Slot& slot : row.slots) {
        for (int copy = 0; copy < copies; ++copy)
          content += "1 0 0 1 " + decimal(slot.at + copy * slot.step) + " " + decimal(y) + " Tm " +
                     hex_code(faces[slot.face].code) + " Tj\n";
      }
    }
    content += "ET\n";
    Dictionary font_dict;
    for (size_t f : fonts) font_dict.set("R" + std::to_string(f), *groups[f].font->source);
    Dictionary resources;
    resources.set("Font", Object(std::move(font_dict)));
    Stream stream;
    stream.dict.set("Length", Object::integer(static_cast<int64_t>(content.size())));
    stream.data = std::move(content);
    auto content_id = strip.add(Object(std::move(stream)));
    if (!content_id.ok()) return std::nullopt;
    Dictionary dict;
    dict.set("Type", Object::name("Page"));
    dict.set("Parent", Object::reference(pages_number));
    dict.set("MediaBox", Object(Array{Object::integer(0), Object::integer(0), Object::integer(page.width),
                                      Object::integer(page.height)}));
    dict.set("Resources", Object(std::move(resources)));
    dict.set("Contents", Object(*content_id));
    auto page_id = strip.add(Object(std::move(dict)));
    if (!page_id.ok()) return std::nullopt;
    kids.push_back(Object(*page_id));
  }
  Dictionary tree;
  tree.set("Type", Object::name("Pages"));
  tree.set("Count", Object::integer(static_cast<int64_t>(kids.size())));
  tree.set("Kids", Object(std::move(kids)));
  strip.set(ObjectId{pages_number, 0}, Object(std::move(tree)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(pages_number));
  auto catalog_id = strip.add(Object(std::move(catalog)));
  if (!catalog_id.ok()) return std::nullopt;
  strip.trailer_mut().set("Root", Object(*catalog_id));
  auto bytes = save_document(strip);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

// ReadChar: one character the recogniser read, with its box's centre.
struct ReadChar {
  double x = 0, y = 0, confidence = 0;
  std::string text;
};

// hocr_text returns |escaped| with the recogniser's character references
// read.
std::string hocr_text(std::string_view escaped) {
  static constexpr std::pair<std::string_view, std::string_view> kRefs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}};
  std::string out;
  for (size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    if (escaped[i] == '&') {
      for (const auto& [ref, text] : kRefs) {
        if (escaped.substr(i).starts_with(ref)) {
          out += text;
          i += ref.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += escaped[i++];
  }
  return out;
}

// hocr_chars reads the characters of the recogniser's hOCR output: each
// "ocrx_cinfo" span's box ("x_bboxes x0 y0 x1 y1"), confidence ("x_conf")
// and text.
std::vector<ReadChar> hocr_chars(std::string_view hocr) {
  static constexpr std::string_view kSpan = "class='ocrx_cinfo' title='x_bboxes ";
  std::vector<ReadChar> out;
  for (size_t at = hocr.find(kSpan); at != std::string_view::npos; at = hocr.find(kSpan, at)) {
    at += kSpan.size();
    const size_t end = hocr.find("</span>", at);
    if (end == std::string_view::npos) break;
    const std::string span(hocr.substr(at, end - at));
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, confidence = 0;
    int text_at = 0;
    if (std::sscanf(span.c_str(), "%lf %lf %lf %lf; x_conf %lf'>%n", &x0, &y0, &x1, &y1, &confidence, &text_at) < 5 ||
        text_at <= 0)
      continue;
    out.push_back(ReadChar{(x0 + x1) / 2, (y0 + y1) / 2, confidence, hocr_text(span.substr(text_at))});
  }
  return out;
}

// recogniser_folder returns the folder of the system's recogniser, found
// once where the system keeps it.
const std::string& recogniser_folder() {
  static const std::string folder = [] {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
      if (access((std::string(dir) + "/tesseract").c_str(), X_OK) == 0) return std::string(dir);
    }
    return std::string("/usr/bin");
  }();
  return folder;
}

// page_image_fits: whether |image| is one binary gray image, as pdftoppm
// -gray writes it, of |width| x |height| pixels give or take the one its
// rounding of the resolution may add.
bool page_image_fits(const std::vector<uint8_t>& image, uint64_t width, uint64_t height) {
  const std::string head(image.begin(), image.begin() + static_cast<ptrdiff_t>(std::min<size_t>(image.size(), 32)));
  unsigned long long w = 0, h = 0;
  int used = 0;
  if (std::sscanf(head.c_str(), "P5\n%llu %llu\n255\n%n", &w, &h, &used) != 2 || used <= 0) return false;
  auto near = [](uint64_t got, uint64_t want) { return got + 1 >= want && got <= want + 1; };
  return near(w, width) && near(h, height) && image.size() == static_cast<size_t>(used) + w * h;
}

// read_page draws page |index| of |file| and reads it; the characters read,
// or none when either run failed.
std::optional<std::vector<ReadChar>> read_page(const QpdfConfig& renderer, const QpdfConfig& recogniser,
                                               const WorkDir& dir, const std::string& file, size_t index,
                                               const StripPage& page) {
  if (work_deadline_passed()) return std::nullopt;
  const std::string number = std::to_string(index + 1);
  const PopplerRequest draw{
      "pdftoppm", {"-q", "-r", decimal(page.dpi()), "-gray", "-f", number, "-l", number}, file, {}, {}};
  auto drawn = run_poppler_tool(renderer, draw, qpdf_timeout());
  if (!drawn.ok() || drawn->status != 0 ||
      !page_image_fits(drawn->stdout_data, page.pixel_width(), page.pixel_height()))
    return std::nullopt;
  const std::string image = dir.file("glyphs-" + number + ".pgm");
  if (!write_new_private_file(image, drawn->stdout_data).ok()) return std::nullopt;
  drawn->stdout_data.clear();
  if (work_deadline_passed()) return std::nullopt;
  const PopplerRequest read{
      "tesseract", {"--psm", "6", "-l", "eng", "-c", "hocr_char_boxes=1"}, image, {}, nullptr, {"stdout", "hocr"}};
  auto run = run_poppler_tool(recogniser, read, qpdf_timeout());
  if (!run.ok() || run->status != 0) return std::nullopt;
  return hocr_chars(std::string_view(reinterpret_cast<const char*>(run->stdout_data.data()), run->stdout_data.size()));
}

// add_reading adds |c| to |reading|, which keeps the least confidence of
// its characters.
void add_reading(GlyphReading& reading, const ReadChar& c) {
  reading.confidence = reading.text.empty() ? c.confidence : std::min(reading.confidence, c.confidence);
  reading.text += c.text;
}

// place_readings adds what was read on |page| to the readings of its faces.
// The recogniser's boxes of the characters of a line drift by up to a
// letter from where they were drawn (a glyph's reading lands in its
// neighbour's slot), so a row of words read as exactly as many characters
// as it has glyphs is read in order; otherwise, and for glyphs alone or
// repeated, set wide apart, each character goes to the slot its box falls
// in.
void place_readings(const StripPage& page, const std::vector<ReadChar>& chars, std::vector<FaceReadings>& readings) {
  const double to_points = kReadEm / page.pixels;
  std::vector<std::vector<const ReadChar*>> by_row(page.rows.size());
  for (const ReadChar& c : chars) {
    const double row = std::floor((c.y * to_points - kReadEm) / (kRowPitch * kReadEm));
    if (row >= 0 && row < static_cast<double>(page.rows.size())) by_row[static_cast<size_t>(row)].push_back(&c);
  }
  for (size_t r = 0; r < page.rows.size(); ++r) {
    const Row& row = page.rows[r];
    std::vector<const ReadChar*>& read = by_row[r];
    if (row.kind == RowKind::Word && read.size() == row.slots.size()) {
      std::stable_sort(read.begin(), read.end(), [](const ReadChar* a, const ReadChar* b) { return a->x < b->x; });
      for (size_t k = 0; k < read.size(); ++k) add_reading(readings[row.slots[k].face].in_row, *read[k]);
      continue;
    }
    for (const ReadChar* c : read) {
      const double x = c->x * to_points;
      for (const Slot& slot : row.slots) {
        if (!(x >= slot.x0 && x < slot.x1)) continue;
        add_reading(readings[slot.face].of(row.kind), *c);
        break;
      }
    }
  }
}

uint8_t kind_of(FaceRead read) {
  switch (read) {
    case FaceRead::OtherLetters:
      return kDrawnOtherLetters;
    case FaceRead::UnreadLetters:
      return kDrawnOverclaimed;
    case FaceRead::Unchecked:
      return kDrawnUnchecked;
    default:
      return 0;
  }
}

}  // namespace

QpdfConfig recogniser_config(const QpdfConfig& renderer) {
  QpdfConfig config = renderer;
  config.sandbox = true;
  if (config.poppler_dir.empty()) config.poppler_dir = recogniser_folder();
  return config;
}

GlyphReadback read_back_glyphs(const Document& doc, std::span<const GlyphFace> faces, std::span<DrawnGlyph> glyphs,
                               const QpdfConfig& renderer) {
  GlyphReadback out;
  out.faces.assign(faces.size(), FaceRead::NotNeeded);
  std::vector<FaceReadings> readings(faces.size());

  // The faces to read, by font; the rest are judged on their claim alone.
  std::vector<FontGroup> groups;
  std::map<const FontInfo*, size_t> group_of;
  for (uint32_t f = 0; f < faces.size(); ++f) {
    const ClaimShape shape = claim_shape(readback_folded(faces[f].text));
    if (shape == ClaimShape::None) continue;
    if (shape == ClaimShape::Unreadable) {
      out.faces[f] = FaceRead::NotReadable;
      continue;
    }
    auto [it, added] = group_of.emplace(faces[f].font.get(), groups.size());
    if (added) groups.push_back(FontGroup{faces[f].font, {}, true});
    groups[it->second].faces.push_back(f);
  }

  std::vector<StripPage> pages;
  std::optional<std::string> file_bytes;
  if (!groups.empty() && !doc.encrypted()) {
    Document objects;
    std::unordered_set<ObjectId, ObjectIdHash> copied;
    size_t bytes = 0;
    std::vector<Row> rows;
    for (size_t g = 0; g < groups.size(); ++g) {
      FontGroup& group = groups[g];
      std::sort(group.faces.begin(), group.faces.end(),
                [&](uint32_t a, uint32_t b) { return faces[a].code < faces[b].code; });
      group.drawable = copy_font_objects(doc, *group.font->source, objects, copied, bytes);
      if (group.drawable) font_rows(group, g, faces, rows);
    }
    // Rows as words on pages of their own, then glyphs alone, then glyphs
    // repeated: each kind drawn at its own size.
    for (const RowKind kind : {RowKind::Word, RowKind::Alone, RowKind::Repeated}) {
      for (Row& row : rows) {
        if (row.kind != kind) continue;
        if (pages.empty() || pages.back().rows.size() >= kRowsPerPage || pages.back().rows.front().kind != kind) {
          StripPage page;
          page.pixels = kind == RowKind::Alone ? kAlonePixels : kind == RowKind::Word ? kRowPixels : kRepeatPixels;
          page.width = static_cast<int>(kReadEm * (kRowWidth + 2));
          pages.push_back(std::move(page));
        }
        pages.back().rows.push_back(std::move(row));
      }
    }
    for (StripPage& page : pages) page.height = static_cast<int>(row_top(page.rows.size()) + kReadEm);
    if (!pages.empty()) file_bytes = strip_document(std::move(objects), groups, faces, pages);
  }

  // Each page drawn and read, charged to the work meter first as the
  // pages of the document are: once as drawn, once as read.
  if (file_bytes) {
    bool charged = true;
    for (const StripPage& page : pages) {
      const uint64_t pixels = page.pixel_width() * page.pixel_height();
      charged = charged && charge_work(WorkKind::PagesDrawn, 2 * (pixels / 1024 + 1));
    }
    auto made = make_work_dir("veskar-glyphs-");
    std::string file;
    if (charged && made.ok()) {
      file = made->file("glyphs.pdf");
      const auto* data = reinterpret_cast<const uint8_t*>(file_bytes->data());
      if (!write_new_private_file(file, std::span<const uint8_t>(data, file_bytes->size())).ok()) file.clear();
    }
    file_bytes.reset();
    if (!file.empty()) {
      const QpdfConfig recogniser = recogniser_config(renderer);
      std::vector<std::optional<std::vector<ReadChar>>> read(pages.size());
      const size_t threads = std::max<size_t>(1, std::min(qpdf_runs_at_once(), worker_threads_beside_memory()));
      run_parallel(pages.size(), threads,
                   [&](size_t p) { read[p] = read_page(renderer, recogniser, *made, file, p, pages[p]); });
      for (size_t p = 0; p < pages.size(); ++p) {
        if (!read[p]) continue;
        for (const Row& row : pages[p].rows) {
          for (const Slot& slot : row.slots) readings[slot.face].read(row.kind) = true;
        }
        place_readings(pages[p], *read[p], readings);
      }
    }
  }

  // Each face on its readings; then each font on its faces.
  for (const FontGroup& group : groups) {
    size_t letters = 0, read = 0;
    for (uint32_t f : group.faces) {
      if (!group.drawable || !readings[f].read_alone || !readings[f].read_in_row || !readings[f].read_repeated) {
        out.faces[f] = FaceRead::Unchecked;
        continue;
      }
      out.faces[f] = judge_face_reading(faces[f].text, readings[f].alone, readings[f].in_row, readings[f].repeated);
      const bool letter = readback_folded(faces[f].text).size() == 1;
      letters += letter ? 1 : 0;
      read += letter && (out.faces[f] == FaceRead::Confirmed || out.faces[f] == FaceRead::OtherLetters) ? 1 : 0;
    }
    // A font of which the recogniser reads too little draws symbols or a
    // script it has no data for: what it did not read is not read back.
    if (letters > 0 && static_cast<double>(read) < kReadShare * static_cast<double>(letters)) {
      for (uint32_t f : group.faces) {
        if (out.faces[f] == FaceRead::Undetermined) out.faces[f] = FaceRead::NotReadable;
      }
    }
  }
  std::set<size_t> unread;
  // The words a glyph drawing other letters stands in are unproven: every
  // glyph of its show (one run of a line), whatever its own reading.
  std::map<std::pair<uint32_t, uint32_t>, uint8_t> shows;
  for (DrawnGlyph& glyph : glyphs) {
    if (glyph.claims_other) {
      // A viewer draws the letter its glyph name gives: no reading is needed
      // to know the page shows another than its text.
      glyph.read_back = kDrawnOtherLetters;
    } else if (glyph.face == kGlyphFacesFull) {
      glyph.read_back = kDrawnUnchecked;
    } else if (glyph.face < out.faces.size()) {
      glyph.read_back = kind_of(out.faces[glyph.face]);
      if (out.faces[glyph.face] == FaceRead::NotReadable) unread.insert(glyph.page);
    }
    if (glyph.read_back == kDrawnOtherLetters || glyph.read_back == kDrawnOverclaimed) {
      uint8_t& kind = shows[{glyph.page, glyph.show}];
      if (kind != kDrawnOtherLetters) kind = glyph.read_back;
    }
  }
  for (DrawnGlyph& glyph : glyphs) {
    if (glyph.read_back != 0 || glyph.blank) continue;
    if (const auto it = shows.find({glyph.page, glyph.show}); it != shows.end()) glyph.read_back = it->second;
  }
  out.unread_pages.assign(unread.begin(), unread.end());
  return out;
}

}  // namespace veskar
