// One-page certificates people print or forward without a verifier: lines
// of Helvetica placed top-down on one US-Letter page above a fixed bottom
// margin, an overflow line and a footer, and the check certificate built on
// them. Every quoted text (file names, a report's lines) enters the page as a
// string operand through the content encoder, reduced to printable ASCII, and
// no line reaches past the right margin: nothing a quoted name holds can add
// drawing of its own or leave the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/pdf/content_ops.hpp"
#include "veskar/views/check_result_view.hpp"

namespace veskar {

// The page's geometry in points: lines start at the left margin, the first
// baseline lies one lead below kCertificateTop, no line is written below
// kCertificateBottom, and no line is wider than kCertificateLineWidth.
inline constexpr float kCertificateLeft = 72;
inline constexpr float kCertificateTop = 720;
inline constexpr float kCertificateBottom = 108;
inline constexpr float kCertificateLineWidth = 468;
inline constexpr float kCertificateOverflowY = 104;
inline constexpr float kCertificateFooterY = 72;

// CertificateCursor: the baseline of the last line written, whether a line
// was left out for want of room, and the page's operations so far.
struct CertificateCursor {
  float y = kCertificateTop;
  bool full = false;
  std::vector<ContentOp> ops;
};

// add_text_block wraps |text| with wrap_words (100 bytes at size 9 or less,
// else 80) and writes each line, the first |lead| below the last line, the
// others size + 3 below; a line wider than the page's line breaks at its last
// character that fits. The first line that would go below the bottom margin
// sets |full| and ends the block; a later block still tries its own lines.
void add_text_block(CertificateCursor& cursor, bool bold, std::string_view text, float size, float lead);

// add_text_line writes |text| unwrapped, |lead| below the last line, under
// the same width and bottom rules as add_text_block.
void add_text_line(CertificateCursor& cursor, bool bold, std::string_view text, float size, float lead);

// add_overflow_line writes |text| bold at size 9 at the overflow line's place.
void add_overflow_line(CertificateCursor& cursor, std::string_view text);

// add_certificate_footer writes |text| regular at size 8 at the footer's
// place, on one line: a text wider than the page's line is cut to fit and
// ends "...".
void add_certificate_footer(CertificateCursor& cursor, std::string_view text);

// wrap_words splits |text| at Unicode white space and joins the words with
// single spaces into lines of at most |width| bytes; a longer word stands
// alone on its line. A text without words gives one empty line.
std::vector<std::string> wrap_words(std::string_view text, size_t width);

// replace_char returns |text| with every |character| replaced by |replacement|.
std::string replace_char(std::string_view text, char32_t character, std::string_view replacement);

// page_suffix returns " (page 2, 5)" for a note with pages, else "".
std::string page_suffix(const ResultNote& note);

// certificate_ascii returns |text| as the page writes it: printable ASCII
// kept, every other character (and every ill-formed UTF-8 sequence) "?".
std::string certificate_ascii(std::string_view text);

// certificate_text_width returns the width in points of printable ASCII
// |text| at |size| in Helvetica (Helvetica-Bold when |bold|).
double certificate_text_width(std::string_view text, bool bold, float size);

// verdict_text: "Safe to Send", "Needs Review - problems found" (blocking),
// "Needs Review", "Cannot Verify".
std::string_view verdict_text(CheckState state, bool blocking);

// add_result_sections writes the view's recognised-text layer lines, then
// its sections ("Why", "Problems found", "Review", "What was checked",
// "Could not be checked", "Information (does not affect the result)",
// "Decisions recorded"), each only when its list is not empty.
void add_result_sections(CertificateCursor& cursor, const CheckResultView& view);

// write_certificate_pdf returns the one-page certificate of |ops|: PDF 1.5,
// fonts F1 (Helvetica) and F2 (Helvetica-Bold) in WinAnsiEncoding, one
// uncompressed content stream, a classic cross-reference table. Fails with
// "encode content: {}" or "save certificate: {}".
Result<std::string> write_certificate_pdf(const std::vector<ContentOp>& ops);

// build_check_certificate returns the check certificate of |view|, the
// Check's result, stated as |state| and |blocking|. |file_name| is the
// checked file's name ("" when there is none), |report_digest| the SHA-256
// of the sealed check report, |key_fingerprint| its seal key's. A stated
// verdict unlike the view's is refused (guard_printed_verdict).
Result<std::string> build_check_certificate(const CheckResultView& view, bool blocking, CheckState state,
                                            std::string_view file_name, std::string_view report_digest,
                                            std::string_view key_fingerprint);

// build_audit_certificate returns the certificate of the audit report
// |report| embedded in |pdf|: the release layout for a version-2 report that
// validates against the file and its seal, the legacy layout for a version-1
// report (verified only when the file's seal holds and carries the report's
// key). Fails with the report reader's sentence, for another schema, a
// version-2 report that does not validate, a file of no known seal family
// or a verdict unlike the report's view.
Result<std::string> build_audit_certificate(std::span<const uint8_t> pdf, std::string_view report);

}  // namespace veskar
