/*
 * Lays out text on a single PDF page and wraps the result in a small PDF document. Callers add
 * blocks from top to bottom to a shared CertificateCursor, which collects the drawing operators,
 * the current height and a flag saying that something did not fit. Text is wrapped at words,
 * reduced to printable ASCII and then broken by measured Helvetica widths before operators are
 * emitted. build_check_certificate shows the order: guard the verdict, add the blocks, add the
 * overflow line if the flag is set, add the footer, then write the file. The HTML writers share
 * replace_char and page_suffix.
 */
#include "veskar/certificate/certificate.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "seal/seal_text.hpp"
#include "veskar/base/utf8.hpp"
#include "veskar/font/encoding.hpp"
#include "veskar/outputs/written_output.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

constexpr float kCertificateOverflowSize = 9;
constexpr float kCertificateFooterSize = 8;
// Plain ASCII dots, because the footer is already reduced to ASCII when this is appended.
constexpr std::string_view kCertificateCut = "...";

// certificate_font_index: the standard font index of the page's font.
int certificate_font_index(bool bold) {
  // Looked up on the first call and kept, since this runs for every character measured.
  static const int regular = standard_font_index("Type1", "Helvetica").value_or(0);
  static const int heavy = standard_font_index("Type1", "Helvetica-Bold").value_or(1);
  return bold ? heavy : regular;
}

// Returns points. Metrics are in thousandths of the font size, so a Helvetica digit of width 556
// at size 9 takes 556 × 9 / 1000 = 5.004. A byte without a glyph name or metric counts as zero.
// The cast to uint8_t keeps bytes above 127 from becoming negative indexes where char is signed.
double certificate_char_width(char c, bool bold, float size) {
  const std::string_view name = winansi_encoding_names()[static_cast<uint8_t>(c)];
  if (name.empty()) return 0;
  const auto metric = core14_metrics(certificate_font_index(bold), name);
  return metric ? metric->width * static_cast<double>(size) / 1000.0 : 0;
}

// certificate_fit_lines breaks printable ASCII |line| after the last
// character that still fits the page's line; every piece holds at least one
// character, and an empty line stays one empty piece.
std::vector<std::string> certificate_fit_lines(const std::string& line, bool bold, float size) {
  std::vector<std::string> pieces;
  std::string piece;
  double width = 0;
  for (char c : line) {
    const double w = certificate_char_width(c, bold, size);
    // Testing for an empty piece first lets a character wider than the line still be placed, so
    // the loop can't push empty pieces. A width exactly equal to the limit fits. Breaks fall
    // between characters without regard to words; wrap_words has dealt with those earlier.
    if (!piece.empty() && width + w > kCertificateLineWidth) {
      pieces.push_back(std::move(piece));
      piece.clear();
      width = 0;
    }
    piece.push_back(c);
    width += w;
  }
  pieces.push_back(std::move(piece));
  return pieces;
}

// Each piece gets its own BT/ET pair. BT resets the text position, so Td takes page coordinates
// and not an offset from the previous line. F1 and F2 must match the font names that
// write_certificate_pdf puts into the resources.
void certificate_emit(CertificateCursor& cursor, bool bold, std::string text, float size, float y) {
  cursor.ops.push_back({"BT", {}});
  cursor.ops.push_back({"Tf", {Object::name(bold ? "F2" : "F1"), Object::real(size)}});
  cursor.ops.push_back({"Td", {Object::real(kCertificateLeft), Object::real(y)}});
  cursor.ops.push_back({"Tj", {Object::string(text)}});
  cursor.ops.push_back({"ET", {}});
}

// certificate_write_lines writes the pieces of each line of |lines|: the
// first piece |lead| below the last line, every other size + 3 below. The
// first that would go below the bottom margin sets |full| and ends them.
void certificate_write_lines(CertificateCursor& cursor, bool bold, const std::vector<std::string>& lines, float size,
                             float lead) {
  // Spans the whole call, not one line, so the lead is used once. At size 9 with lead 16, starting
  // from y 700, the pieces land at 684, 672 and 660.
  bool first = true;
  for (const std::string& line : lines) {
    for (std::string& piece : certificate_fit_lines(certificate_ascii(line), bold, size)) {
      const float advance = first ? lead : size + 3;
      first = false;
      // Tested before y moves, so a piece that doesn't fit leaves the cursor where it was. A piece
      // landing exactly on the bottom margin is still written.
      if (cursor.y - advance < kCertificateBottom) {
        cursor.full = true;
        return;
      }
      cursor.y -= advance;
      certificate_emit(cursor, bold, std::move(piece), size, cursor.y);
    }
  }
}

void add_note_lines(CertificateCursor& cursor, std::string_view heading, const std::vector<ResultNote>& notes) {
  // Returning here keeps a heading from standing over nothing.
  if (notes.empty()) return;
  add_text_block(cursor, true, heading, 11, 22);
  // The page suffix is joined before wrapping, so it can move to the next line like other words.
  for (const ResultNote& note : notes) add_text_block(cursor, false, "- " + note.text + page_suffix(note), 9, 13);
}

std::string certificate_decimal(uint64_t value) { return std::to_string(value); }

}  // namespace

void add_text_block(CertificateCursor& cursor, bool bold, std::string_view text, float size, float lead) {
  // The limits are counts of bytes, larger for small type. They are a first estimate; the width
  // check in certificate_write_lines then breaks what is still too wide.
  certificate_write_lines(cursor, bold, wrap_words(text, size <= 9 ? 100 : 80), size, lead);
}

void add_text_line(CertificateCursor& cursor, bool bold, std::string_view text, float size, float lead) {
  // Skips wrap_words, so runs of spaces survive and a long line is broken at the measured width,
  // even inside a word.
  certificate_write_lines(cursor, bold, {std::string(text)}, size, lead);
}

void add_overflow_line(CertificateCursor& cursor, std::string_view text) {
  // There is at least one piece, even for empty text, so front() is valid. Pieces after the first
  // are dropped. The line sits at its own fixed height and ignores the cursor's y, so it can be
  // written on a full page.
  std::vector<std::string> pieces = certificate_fit_lines(certificate_ascii(text), true, kCertificateOverflowSize);
  certificate_emit(cursor, true, std::move(pieces.front()), kCertificateOverflowSize, kCertificateOverflowY);
}

void add_certificate_footer(CertificateCursor& cursor, std::string_view text) {
  std::string line = certificate_ascii(text);
  // A line that fits is left whole. Otherwise room is set aside for the dots, which take 3 × 278 ×
  // 8 / 1000 = 6.672 points in Helvetica, and characters are kept while they fit in the rest.
  if (certificate_text_width(line, false, kCertificateFooterSize) > kCertificateLineWidth) {
    const double room = kCertificateLineWidth - certificate_text_width(kCertificateCut, false, kCertificateFooterSize);
    size_t keep = 0;
    double width = 0;
    while (keep < line.size()) {
      const double w = certificate_char_width(line[keep], false, kCertificateFooterSize);
      if (width + w > room) break;
      width += w;
      ++keep;
    }
    line.resize(keep);
    line += kCertificateCut;
  }
  certificate_emit(cursor, false, std::move(line), kCertificateFooterSize, kCertificateFooterY);
}

std::vector<std::string> wrap_words(std::string_view text, size_t width) {
  std::vector<std::string> words;
  std::string word;
  // Splits at Unicode whitespace, so a run of spaces or newlines separates words just once and
  // isn't kept. Where decoding fails, n is zero and the bad bytes join the word unchanged.
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = decode_utf8_at(text, i, cp, bad);
    if (n != 0 && seal_text::is_unicode_whitespace(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, n != 0 ? n : bad));
    }
    i += n != 0 ? n : bad;
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::string> lines;
  std::string line;
  for (std::string& w : words) {
    // Fills lines greedily, counting bytes plus one for the space. With width 10, "one two three"
    // gives "one two" and then "three", as 7 + 1 + 5 is over 10. A word longer than the width gets
    // a line of its own uncut.
    if (!line.empty() && line.size() + 1 + w.size() <= width) {
      line += ' ';
      line += w;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line = std::move(w);
  }
  // Empty or blank text still yields one empty line, so it takes up height on the page.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string replace_char(std::string_view text, char32_t character, std::string_view replacement) {
  std::string out;
  // One pass over the input: replacement text isn't scanned again within the call. Malformed bytes
  // are copied as they are and can't match.
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = decode_utf8_at(text, i, cp, bad);
    if (n != 0 && cp == character) {
      out.append(replacement);
    } else {
      out.append(text.substr(i, n != 0 ? n : bad));
    }
    i += n != 0 ? n : bad;
  }
  return out;
}

std::string page_suffix(const ResultNote& note) {
  // Missing and empty page lists are treated alike. Numbers are printed as stored, without adding
  // one: pages 2 and 5 give " (page 2, 5)".
  if (!note.pages || note.pages->empty()) return "";
  std::string out = " (page ";
  for (size_t i = 0; i < note.pages->size(); ++i) {
    if (i != 0) out += ", ";
    out += certificate_decimal((*note.pages)[i]);
  }
  out += ')';
  return out;
}

std::string certificate_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t bad = 0;
    const size_t n = decode_utf8_at(text, i, cp, bad);
    // One "?" stands for a whole character, not for each of its bytes, so "café" becomes "caf?".
    // Control characters, tabs and newlines included, turn into "?" as well.
    out.push_back(n != 0 && cp >= 32 && cp <= 126 ? static_cast<char>(cp) : '?');
    i += n != 0 ? n : bad;
  }
  return out;
}

// Adds up the single widths without kerning. It expects text that has been through
// certificate_ascii.
double certificate_text_width(std::string_view text, bool bold, float size) {
  double width = 0;
  for (char c : text) width += certificate_char_width(c, bold, size);
  return width;
}

// Blocking changes the wording for NeedsReview alone. CannotVerify and a value outside the enum
// share the last return.
std::string_view verdict_text(CheckState state, bool blocking) {
  switch (state) {
    case CheckState::SafeToSend:
      return "Safe to Send";
    case CheckState::NeedsReview:
      return blocking ? "Needs Review - problems found" : "Needs Review";
    case CheckState::CannotVerify:
      break;
  }
  return "Cannot Verify";
}

void add_result_sections(CertificateCursor& cursor, const CheckResultView& view) {
  bool first = true;
  for (const ResultNote& note : view.ocr_layer) {
    // The en dash is replaced first because certificate_ascii would print it as "?". Wrapping at
    // 92 stays below the 100 that add_text_block uses at size 9, so its own wrapping leaves these
    // lines whole and the 16 and 12 set the spacing, across notes too.
    for (const std::string& line : wrap_words(replace_char(note.text, U'\u2013', "-"), 92)) {
      add_text_block(cursor, false, line, 9, first ? 16 : 12);
      first = false;
    }
  }
  add_note_lines(cursor, "Why", view.reasons);
  add_note_lines(cursor, "Problems found", view.problems);
  add_note_lines(cursor, "Review", view.review);
  add_note_lines(cursor, "What was checked", view.checked);
  add_note_lines(cursor, "Could not be checked", view.not_checked);
  add_note_lines(cursor, "Information (does not affect the result)", view.information);
  add_note_lines(cursor, "Decisions recorded", view.decisions);
}

Result<std::string> write_certificate_pdf(const std::vector<ContentOp>& ops) {
  // Encoding comes first, so a failure returns before any document is built.
  auto content = encode_content(ops);
  if (!content.ok()) return fail("encode content: " + content.error().text());

  auto font = [](std::string_view base) {
    Dictionary d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type1"));
    d.set("BaseFont", Object::name(base));
    // Without it the standard fonts' built-in encoding draws ' and ` as
    // curly quotes, and a quoted file name would not read as written.
    d.set("Encoding", Object::name("WinAnsiEncoding"));
    return Object(std::move(d));
  };
  auto ref = [](uint32_t number) { return Object::reference(number); };

  // Object numbers are assigned by hand: 1 is the page tree, 2 and 3 the fonts, 4 the resources, 5
  // the content, 6 the page and 7 the catalog. References go by number, so one may point to an
  // object set later, but a renumbered object must be changed in both places.
  Document doc;
  doc.set_version("1.5");
  doc.set({2, 0}, font("Helvetica"));
  doc.set({3, 0}, font("Helvetica-Bold"));
  Dictionary fonts;
  fonts.set("F1", ref(2));
  fonts.set("F2", ref(3));
  Dictionary resources;
  resources.set("Font", Object(std::move(fonts)));
  doc.set({4, 0}, Object(std::move(resources)));
  Stream stream;
  // Must be read before the next line moves the content out.
  stream.dict.set("Length", Object::integer(static_cast<int64_t>(content->size())));
  stream.data = std::move(content).value();
  doc.set({5, 0}, Object(std::move(stream)));
  Dictionary page;
  page.set("Type", Object::name("Page"));
  page.set("Parent", ref(1));
  // US Letter in points: 8.5 × 72 = 612 by 11 × 72 = 792. The layout constants for margins and
  // footer have to lie within this box.
  page.set("MediaBox",
           Object(Array{Object::integer(0), Object::integer(0), Object::integer(612), Object::integer(792)}));
  page.set("Contents", ref(5));
  page.set("Resources", ref(4));
  doc.set({6, 0}, Object(std::move(page)));
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object(Array{ref(6)}));
  pages.set("Count", Object::integer(1));
  doc.set({1, 0}, Object(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", ref(1));
  doc.set({7, 0}, Object(std::move(catalog)));
  doc.trailer_mut().set("Root", ref(7));

  auto saved = save_document(doc);
  if (!saved.ok()) return fail("save certificate: " + saved.error().text());
  return std::move(saved).value();
}

Result<std::string> build_check_certificate(const CheckResultView& view, bool blocking, CheckState state,
                                            std::string_view file_name, std::string_view report_digest,
                                            std::string_view key_fingerprint) {
  // Comes before any text is laid out, so a pair that fails the guard yields an error and no PDF.
  if (auto guarded = guard_printed_verdict(blocking, state, view.blocking, view.state); !guarded.ok()) {
    return fail(guarded.take_error());
  }
  CertificateCursor cursor;
  add_text_block(cursor, true, "Veskar Check Certificate", 20, 24);
  // Worded from the guarded arguments, while the summary below comes from the view.
  add_text_block(cursor, true, "Result: " + std::string(verdict_text(state, blocking)), 15, 30);
  add_text_block(cursor, false, view.summary, 10, 16);
  add_text_block(cursor, false,
                 "This certificate records that Veskar " + view.veskar_version + " checked the file below at " +
                     view.checked_at +
                     ", and that the sealed check report with the SHA-256 below describes that file. The check did "
                     "not change the file. It does not attest that the file contains no other sensitive "
                     "information, or who ran the check.",
                 9, 18);
  add_text_block(cursor, true, "File", 12, 26);
  add_text_block(cursor, false, "Name: " + std::string(file_name), 10, 16);
  add_text_block(cursor, false,
                 "Pages: " + certificate_decimal(view.pages_total) + " (" + certificate_decimal(view.pages_read) +
                     " read) | Size: " + certificate_decimal(view.size_bytes) + " bytes",
                 10, 14);
  add_text_block(cursor, false, "File SHA-256:", 9, 16);
  add_text_block(cursor, false, view.sha256, 9, 12);
  add_text_block(cursor, false, "Sealed check report SHA-256:", 9, 16);
  add_text_block(cursor, false, report_digest, 9, 12);
  add_text_block(cursor, false, "Report seal key fingerprint (compare out of band): " + std::string(key_fingerprint), 9,
                 16);
  add_result_sections(cursor, view);
  // Has to follow the last block, since any of them may set the flag. The overflow line and the
  // footer both have fixed heights, so they don't depend on where the text ended.
  if (cursor.full) add_overflow_line(cursor, "More lines than fit here: the sealed check report lists them all.");
  add_certificate_footer(
      cursor, "Produced by Veskar " + view.veskar_version + ". Generated locally; nothing left this machine.");
  return write_certificate_pdf(cursor.ops);
}

}  // namespace veskar
