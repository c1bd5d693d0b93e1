// The HTML audit page written beside a published output (".audit.html"): one
// self-contained document for people who open it in a browser long after the
// program is gone. It restates only what the delivery's report record says:
// the verified verdict of a sealed delivery, or the version-1 report of a
// password-protected export. The page carries an inline style sheet and
// nothing else (no script, no image, no link, no address but the timestamp
// authority's as text), and every text taken from a record, a report or a
// view is escaped before it is placed, so that no file name or note can add
// markup of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/outputs/delivery_check.hpp"
#include "veskar/report/audit_v1.hpp"

namespace veskar {

// AuditHtmlAnchor: what the page states of the delivery's timestamp anchor,
// taken from its anchor record: whether it was anchored, the token's time
// (RFC 3339 text, when recorded), the authority's URL and the error of a
// failed attempt.
struct AuditHtmlAnchor {
  bool anchored = false;
  std::optional<std::string> tst_gen_time;
  std::string tsa_url;
  std::optional<std::string> error;
  bool operator==(const AuditHtmlAnchor&) const = default;
};

// audit_html_anchor takes those members from an anchor record (any record
// with |anchored|, |tst_gen_time|, |tsa|.|url| and |error|); none stays none.
template <class AnchorRecordT>
AuditHtmlAnchor audit_html_anchor(const AnchorRecordT& record) {
  return AuditHtmlAnchor{record.anchored, record.tst_gen_time, record.tsa.url, record.error};
}
template <class AnchorRecordT>
std::optional<AuditHtmlAnchor> audit_html_anchor(const std::optional<AnchorRecordT>& record) {
  if (!record) return std::nullopt;
  return audit_html_anchor(*record);
}

// escape_html replaces "&", "<", ">" and the double quote, in this order, by
// their character references; the single quote is kept. Bytes that are not
// well-formed UTF-8 pass through unchanged.
std::string escape_html(std::string_view text);

// reliance_note_html: with |not_safe|, a line break and the span saying the
// page attests only integrity and what was found; otherwise "".
std::string reliance_note_html(bool not_safe);

// anchor_row_html: the "Timestamp anchor" table row for |anchor|: anchored
// at a time by an authority, requested but not obtained (with the error in
// parentheses when there is one), or not anchored at all.
std::string anchor_row_html(const std::optional<AuditHtmlAnchor>& anchor);

// write_audit_html_v2 renders the page of a sealed delivery from its record
// and optional anchor. It refuses (kPrintedVerdictRefusal, "refusing to
// issue: the result to print does not state the verified verdict") and makes
// no page when the record's verified state or blocking flag differs from its
// view's.
Result<std::string> write_audit_html_v2(const Sealed& record, const std::optional<AuditHtmlAnchor>& anchor);

// write_audit_html_v1 renders the page of a version-1 report: the verdict,
// the document table, the summary by reason, warnings, disclosures and one
// row per region. It cannot fail.
std::string write_audit_html_v1(const AuditReport& report, const std::optional<AuditHtmlAnchor>& anchor);

}  // namespace veskar
