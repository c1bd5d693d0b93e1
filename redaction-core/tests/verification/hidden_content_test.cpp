// Hidden-content checks: one fixture per kind judged on the object model,
// each giving the sentence of its first finding; the fail-closed sentences
// for what cannot be read; the boolean probes; and a clean engine-shaped file
// that passes every probe.
#include <gtest/gtest.h>

#include <map>

#include "../pdf-access/doc_fixture.hpp"
#include "checkers.hpp"
#include "veskar/verify/attachments.hpp"
#include "veskar/verify/hidden_content.hpp"
#include "veskar/verify/optional_content.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::value_of;

using Objects = std::map<int, std::string>;

// A bare page with no /Annots, /AA, /A or /Thumb, so a finding in a fixture that keeps it has to
// come from the case's own change.
const char* const kHiddenPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// two_pages: catalog 1, page tree 2, pages 3 and 4, with |changes| applied.
std::string two_pages(const Objects& changes, std::string_view trailer = "/Root 1 0 R") {
  // Keyed by object number, so a number occurs once and the loop that writes the file runs in
  // ascending order.
  Objects objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                  {3, kHiddenPage},
                  {4, kHiddenPage}};
  // Indexing replaces an existing body or adds a new one: {3, ...} swaps out page 1, {9, ...} adds
  // an object that nothing refers to unless another change does. Keys are not merged, so a
  // replacement page must repeat its /Type and /Parent.
  for (const auto& [num, body] : changes) objects[num] = body;
  FixturePdf pdf;
  for (const auto& [num, body] : objects) pdf.object(num, body);
  // The trailer text is passed on as given, so a case can plant entries there or point /Root at an
  // object that does not exist.
  pdf.xref_table().trailer(trailer).startxref();
  return pdf.str();
}

// Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A failed
// load is recorded and an empty Document takes its place, so the caller runs on but the test still
// fails. The error text is asked for only when the load failed.
Document load_hidden(const std::string& bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return doc.ok() ? std::move(doc).value() : Document();
}

// finding_of runs the probe that decides |kind| on the object model.
std::optional<std::string> finding_of(HiddenContentKind kind, const Document& doc) {
  // A returned string means the probe objects, and nullopt means it found nothing. Probes that
  // answer in another form are brought into this one shape so that a single table can compare them
  // all.
  switch (kind) {
    case HiddenContentKind::Thumbnails:
      return check_thumbnails(doc);
    case HiddenContentKind::DocumentActions:
      return check_document_actions(doc);
    case HiddenContentKind::EmbeddedFiles:
      // The empty second argument passes no attachment names, so the table's 'secret.txt' is
      // expected as a finding. The last test repeats this check with the reserved names.
      return check_embedded_files(doc, {});
    case HiddenContentKind::HiddenLayers: {
      // The error is looked at before the item list, because a result can carry both and an
      // unevaluated configuration must not pass as "nothing hidden". The empty list is then turned
      // into nullopt, since the sentence builder would otherwise be asked to describe zero items.
      const OptionalContentResult r = hidden_optional_content(doc);
      if (r.first_error) return r.first_error;
      if (r.hidden_items.empty()) return std::nullopt;
      return hidden_optional_content_sentence(r.hidden_items);
    }
    case HiddenContentKind::CommentAnnotations:
      return check_comment_annotations(doc);
    case HiddenContentKind::SignatureIdentity:
      return find_signature_identity(doc);
    case HiddenContentKind::SemanticText:
      // This probe only answers yes or no, so a fixed text stands for a hit and the table expects
      // exactly that text.
      return has_semantic_text_strings(doc) ? std::optional<std::string>("semantic text") : std::nullopt;
    default:
      // Returning nullopt alone would look like a passed probe, so a kind that has no case here
      // also records a test failure.
      ADD_FAILURE() << "kind " << static_cast<int>(kind) << " is not decided on the object model";
      return std::nullopt;
  }
}

TEST(HiddenContent, KindCodesAndNames) {
  // The position in this array is the numeric code, so reordering the enum or inserting a kind in
  // the middle makes the loop below fail.
  const char* const names[] = {
      "thumbnails",    "document-actions",        "embedded-files",     "incremental-revisions",
      "hidden-layers", "comment-annotations",     "signature-identity", "semantic-text",
      "labels",        "redacted-text-in-strings"};
  // Goes from code to kind and back for 0 to 9, then checks that 10, the first code past the end,
  // gives no kind. ASSERT guards the dereference of the optional that follows.
  for (uint8_t code = 0; code < 10; ++code) {
    auto kind = hidden_content_kind_from_code(code);
    ASSERT_TRUE(kind);
    EXPECT_EQ(static_cast<uint8_t>(*kind), code);
    EXPECT_EQ(hidden_content_kind_name(*kind), names[code]);
  }
  EXPECT_FALSE(hidden_content_kind_from_code(10));
}

// One row of the table below. The trailer comes last and has a default, so only rows that plant
// something in the trailer need to name it; a finding of nullopt means the probe must stay silent.
struct KindCase {
  HiddenContentKind kind;
  const char* label;
  Objects changes;
  std::optional<std::string> finding;
  const char* trailer = "/Root 1 0 R";
};

// Compares whole sentences, so the page or object number and the listed keys are pinned along with
// the verdict. Rows expecting nullopt mark the edge of each rule, such as /A without /S, which is
// not an action.
TEST(HiddenContent, OneFixturePerKind) {
  using K = HiddenContentKind;
  // Deliberately left open after /Annots: each row appends the value and the closing brackets, as
  // in annots + "9 0 R >>".
  const std::string annots = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots ";
  // Several rows pin that a key counts by its presence: /Thumb null and /OpenAction null are both
  // findings. Others pin that what cannot be resolved is reported instead of passed: object 99 is
  // never written, so /Kids [3 0 R 99 0 R] gives an incomplete page tree, and /Type 99 0 R a
  // dictionary that may be a signature. Page numbers in the sentences count from 1 in /Kids order,
  // so object 4 is page 2. Objects 7 and 9 are often referred to by nothing and must be found all
  // the same.
  const KindCase cases[] = {
      // 0 thumbnails
      {K::Thumbnails,
       "thumbnail on page 1",
       {{3, "<< /Type /Page /Parent 2 0 R /Thumb 9 0 R >>"}, {9, "<< >>"}},
       "page 1 still carries a /Thumb thumbnail image"},
      {K::Thumbnails,
       "null thumbnail on page 2",
       {{4, "<< /Type /Page /Parent 2 0 R /Thumb null >>"}},
       "page 2 still carries a /Thumb thumbnail image"},
      {K::Thumbnails,
       "thumbnail on the page tree node is not inherited",
       {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Thumb 9 0 R >>"}, {9, "<< >>"}},
       std::nullopt},
      {K::Thumbnails,
       "incomplete page tree",
       {{2, "<< /Type /Pages /Kids [3 0 R 99 0 R] /Count 2 >>"}},
       "the page tree could not be fully read, so thumbnails cannot be ruled out"},
      // 1 document actions
      {K::DocumentActions,
       "null /OpenAction",
       {{1, "<< /Type /Catalog /Pages 2 0 R /OpenAction null >>"}},
       "catalog still carries an /OpenAction document-open action"},
      {K::DocumentActions,
       "JavaScript name tree",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript << /Names [] >> >> >>"}},
       "catalog still carries a /Names /JavaScript name tree"},
      {K::DocumentActions,
       "/Names unresolvable",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names 99 0 R >>"}},
       "catalog /Names could not be resolved to a dictionary"},
      {K::DocumentActions,
       "link with a URI action",
       {{3, annots + "[<< /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (https://x) >> >>] >>"}},
       "a document-wide /AA additional-actions dictionary or action-shaped /A survives"},
      {K::DocumentActions,
       "page additional actions",
       {{4, "<< /Type /Page /Parent 2 0 R /AA << >> >>"}},
       "a document-wide /AA additional-actions dictionary or action-shaped /A survives"},
      {K::DocumentActions,
       "outline item with an indirect action",
       {{7, "<< /Title (x) /A 8 0 R >>"}, {8, "<< /S /GoTo /D [3 0 R /Fit] >>"}},
       "a document-wide /AA additional-actions dictionary or action-shaped /A survives"},
      {K::DocumentActions,
       "action in the trailer",
       {},
       "a document-wide /AA additional-actions dictionary or action-shaped /A survives",
       "/Root 1 0 R /X << /A << /S /Launch >> >>"},
      {K::DocumentActions, "/A without /S is no action", {{7, "<< /A << /D [3 0 R /Fit] >> >>"}}, std::nullopt},
      // 2 embedded files
      {K::EmbeddedFiles,
       "embedded file",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(secret.txt) 7 0 R] >> >> >>"},
        {7, "<< /Type /Filespec /UF (secret.txt) >>"}},
       "embedded file 'secret.txt' still present in the output"},
      // 4 hidden layers
      {K::HiddenLayers,
       "layer off by default",
       {{1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [7 0 R 8 0 R] /D << /OFF [8 0 R] >> >> >>"},
        {7, "<< /Type /OCG /Name (shown) >>"},
        {8, "<< /Type /OCG /Name (hidden) >>"}},
       "1 optional-content layer(s) or membership dictionaries hidden by default (objects: 8 0)"},
      // 5 comment annotations
      {K::CommentAnnotations,
       "direct highlight in page 1's /Annots",
       {{3, annots + "[<< /Type /Annot /Subtype /Highlight /Rect [0 0 9 9] >>] >>"}},
       "page 1 still carries a Highlight markup annotation"},
      {K::CommentAnnotations,
       "indirect highlight listed nowhere",
       {{9, "<< /Type /Annot /Subtype 10 0 R >>"}, {10, "/Highlight"}},
       "a /Highlight markup annotation survives in the document (object 9), reachable through the object graph "
       "whether or not it is listed in a page's /Annots"},
      {K::CommentAnnotations,
       "annotation without a subtype",
       {{9, "<< /Type /Annot /Rect [0 0 9 9] >>"}},
       "object 9 declares /Type /Annot but its /Subtype cannot be resolved to a name, so it cannot be proven not to "
       "be a comment annotation"},
      {K::CommentAnnotations,
       "direct annotation with a string subtype",
       {{4, annots + "[<< /Subtype (Text) >>] >>"}},
       "page 2 carries an annotation whose /Subtype could not be resolved to a name, so it cannot be proven not to be "
       "a comment"},
      {K::CommentAnnotations,
       "/Annots not an array",
       {{3, annots + "9 0 R >>"}, {9, "5"}},
       "page 1 /Annots could not be resolved to an array, so the absence of comment annotations cannot be proven"},
      {K::CommentAnnotations,
       "links are not comments",
       {{3, annots + "[9 0 R << /Subtype /Link >>] >>"}, {9, "<< /Subtype /Link /Rect [0 0 9 9] >>"}},
       std::nullopt},
      {K::CommentAnnotations,
       "incomplete page tree",
       {{2, "<< /Type /Pages /Kids [3 0 R 99 0 R] /Count 2 >>"}},
       "the page tree could not be fully read, so comment annotations cannot be ruled out"},
      // 6 signature identity
      {K::SignatureIdentity,
       "signature with a reason and a date",
       {{9, "<< /Type /Sig /Filter /Adobe.PPKLite /Reason (approval) /M (D:20260101) /Name (A. Person) >>"}},
       "signature object 9 still carries /Name, /Reason, /M"},
      {K::SignatureIdentity,
       "signature nested in a field",
       {{9, "<< /FT /Sig /V << /ByteRange [0 1 2 3] /Contents <00> /Location (Town) >> >>"}},
       "signature object 9 still carries /Location"},
      {K::SignatureIdentity,
       "unclassifiable dictionary",
       {{9, "<< /Type 99 0 R /Reason (x) >>"}},
       "object 9 may be a signature dictionary (its /Type does not resolve, so it could not be classified) and carries "
       "/Reason; it was left intact rather than stripped"},
      {K::SignatureIdentity,
       "signature without signer entries",
       {{9, "<< /Type /Sig /Filter /Adobe.PPKLite >>"}},
       std::nullopt},
      {K::SignatureIdentity,
       "signature in the trailer",
       {},
       "signature dictionary in the document trailer (no object id) still carries /ContactInfo",
       "/Root 1 0 R /S << /Type /DocTimeStamp /ContactInfo (x) >>"},
      // 7 semantic text
      {K::SemanticText,
       "/ActualText through an indirect string",
       {{9, "<< /S /P /ActualText 10 0 R >>"}, {10, "(removed words)"}},
       "semantic text"},
      {K::SemanticText, "direct /Alt in the trailer", {}, "semantic text", "/Root 1 0 R /X [<< /Alt (x) >>]"},
      {K::SemanticText, "/ActualText as a name", {{9, "<< /ActualText /Words /E 10 0 R >>"}, {10, "5"}}, std::nullopt},
  };
  // Each row gets its own freshly built document, so no change leaks into the next. The kind name
  // and label in the message identify the failing row.
  for (const KindCase& c : cases) {
    const Document doc = load_hidden(two_pages(c.changes, c.trailer));
    EXPECT_EQ(finding_of(c.kind, doc), c.finding) << hidden_content_kind_name(c.kind) << ": " << c.label;
  }
}

TEST(HiddenContent, UnreadableCatalogIsAFinding) {
  // Object 99 does not exist. The load itself must still succeed, as load_hidden expects, and the
  // failure shows only when the catalog is asked for.
  const Document doc = load_hidden(two_pages({}, "/Root 99 0 R"));
  // The inner text is taken from the document's own error, so this test fixes the wording around
  // it and not the error itself. All three probes that start from the catalog must give the same
  // sentence.
  const std::string reason = "document catalog could not be read (" + doc.catalog().error().text() + ")";
  EXPECT_EQ(check_document_actions(doc), reason);
  EXPECT_EQ(check_embedded_files(doc, {}), reason);
  EXPECT_EQ(hidden_optional_content(doc).first_error, reason);
}

TEST(HiddenContent, MetadataAbsent) {
  struct Case {
    const char* label;
    Objects changes;
    bool absent;
    // Rows without a trailer of their own get a plain one with /Root only.
    const char* trailer = "/Root 1 0 R";
  };
  // A /Metadata key counts wherever it stands, nested in arrays, in the trailer or with a null
  // value. /Info and the catalog's /Metadata point at object 9, which these rows never write, and
  // still count. In the last row the type resolves to /Metadata through object 10, but on a plain
  // dictionary that is not metadata; the stream built after the loop is the counterpart.
  const Case cases[] = {
      {"none", {}, true},
      {"trailer /Info", {}, false, "/Root 1 0 R /Info 9 0 R"},
      {"catalog /Metadata", {{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>"}}, false},
      {"/Metadata deep inside an object", {{9, "[<< /K [<< /Metadata null >>] >>]"}}, false},
      {"/Metadata inside the trailer", {}, false, "/Root 1 0 R /X << /Metadata 5 >>"},
      {"metadata type on a dictionary, not a stream", {{9, "<< /Type 10 0 R >>"}, {10, "/Metadata"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metadata_absent(load_hidden(two_pages(c.changes, c.trailer))), c.absent) << c.label;
  }
  // Built by hand because two_pages writes plain object bodies and cannot add a stream.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>").object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // No object refers to number 3, so the metadata stream has to be recognised by its /Type and not
  // by following a /Metadata key.
  pdf.stream(3, "/Type /Metadata /Subtype /XML", "<x:xmpmeta/>");
  pdf.xref_table().trailer().startxref();
  EXPECT_FALSE(metadata_absent(load_hidden(pdf.str())));
}

TEST(HiddenContent, SignatureDictionaryPresence) {
  struct Case {
    const char* object;
    bool signature;
  };
  // Without a /Type, /ByteRange together with /Contents marks a signature, even nested under /V in
  // an array, while /ByteRange alone does not. A /Type that points at the missing object 99 counts
  // as a signature, so doubt falls on the side of reporting.
  const Case cases[] = {
      {"<< /Type /Sig >>", true},    {"[<< /V << /ByteRange [] /Contents <> >> >>]", true},
      {"<< /Type 99 0 R >>", true},  // cannot be classified
      {"<< /Type /Annot >>", false}, {"<< /ByteRange [] >>", false},
  };
  // The object under test is number 9, which neither the catalog nor a page refers to.
  for (const Case& c : cases) {
    EXPECT_EQ(has_signature_dictionary(load_hidden(two_pages({{9, c.object}}))), c.signature) << c.object;
  }
}

TEST(HiddenContent, NonLinkActionsAndStrings) {
  // This document supplies the targets for rows that write 9 0 R or 10 0 R: a URI action, and a
  // GoTo action whose /Next leads on to that URI action.
  const Document doc =
      load_hidden(two_pages({{9, "<< /S /URI /URI (x) >>"}, {10, "<< /S /GoTo /D [3 0 R /Fit] /Next 9 0 R >>"}}));
  // Both sets are computed once from the whole document and handed to each call in the loop.
  const IdSet actions = action_object_ids(doc), names = name_object_ids(doc);
  struct Case {
    const char* object;
    bool hit;
  };
  // The verdict hangs on the action type, not on the holder: URI and GoTo give no hit on a link, a
  // widget or a bookmark, while JavaScript, Launch and any /AA do. A chain is as bad as its worst
  // step, so a GoTo whose /Next is JavaScript is a hit. The last row has an /A without /S and is
  // no action.
  const Case cases[] = {
      {"<< /Subtype /Link /A << /S /URI /URI (https://x) >> >>", false},
      {"<< /Subtype /Link /A 9 0 R >>", false},
      // Navigation, wherever it stands and however chained, runs nothing.
      {"<< /Subtype /Link /A << /S /GoTo /D [3 0 R /Fit] /Next 9 0 R >> >>", false},
      {"<< /Subtype /Link /A 10 0 R >>", false},
      {"<< /Title (Bookmark) /A << /S /GoTo /D (section.1) >> >>", false},
      {"<< /Subtype /Widget /A << /S /URI /URI (x) >> >>", false},
      {"<< /Subtype /Link /A << /S /GoTo /D (a) /Next << /S /JavaScript /JS (x) >> >> >>", true},
      {"<< /Title (Bookmark) /A << /S /Launch /F (x) >> >>", true},
      {"<< /Subtype /Link /A << /S /JavaScript /JS (x) >> >>", true},
      {"[<< /Subtype /Link /A << /S /URI >> /K << /AA << >> >> >>]", true},
      {"<< /Subtype /Link /A << /D [3 0 R /Fit] >> >>", false},
  };
  // The values are parsed on their own and never added to the document; only their references are
  // resolved against it.
  for (const Case& c : cases)
    EXPECT_EQ(has_non_link_action(doc, value_of(c.object), actions, names), c.hit) << c.object;
  // The same plain link is a finding for the engine's document-actions check.
  EXPECT_TRUE(check_document_actions(load_hidden(two_pages({{9, "<< /Subtype /Link /A << /S /URI /URI (x) >> >>"}}))));

  // contains_string is given the value alone, with no document, so a reference such as 3 0 R
  // cannot be followed. Hex strings like <41> count as strings, names do not, and a string nested
  // in arrays and dictionaries is found.
  for (const auto& [text, has] : std::vector<std::pair<const char*, bool>>{
           {"[1 /N [<< /K (s) >>]]", true}, {"<< /K [1 2 /N] /R 3 0 R >>", false}, {"<41>", true}, {"/N", false}}) {
    EXPECT_EQ(contains_string(value_of(text)), has) << text;
  }
}

// An engine-shaped output: a label drawn over a black box with the label
// font, a link annotation without an action, finalised by qpdf with object
// streams and a deterministic ID. No probe may find anything.
TEST(HiddenContent, CleanEngineShapedFileHasNoFinding) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /VeskarLabel 5 0 R >> >> "
             "/Contents 4 0 R /Annots [6 0 R] >>");
  // The word REDACTED is a string inside page content. The probes run below must not take it for
  // semantic text, which concerns keys such as /ActualText and /Alt.
  pdf.stream(4, "", "q 0 g 100 700 200 20 re f Q\nBT /VeskarLabel 10 Tf 0 g 101 704.14 Td (REDACTED) Tj ET\n",
             testing::Compress::Flate);
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The link uses /Dest and not /A because check_document_actions reports any /A that carries an
  // /S, even for a harmless link; with an /A here the file could not pass.
  pdf.object(6, "<< /Type /Annot /Subtype /Link /Rect [10 10 90 30] /Border [0 0 0] /Dest [3 0 R /Fit] >>");
  pdf.xref_table().trailer().startxref();
  // After this step objects may sit in compressed object streams, so the probes also prove that
  // they read objects stored that way.
  auto finalised =
      testing::qpdf_convert(testing::pdf_bytes(pdf.str()), {"--object-streams=generate", "--deterministic-id"});
  // ASSERT is needed because value() is read next, and a failed conversion leaves nothing to
  // check.
  ASSERT_TRUE(finalised.ok()) << finalised.error();
  auto check = testing::qpdf_check(testing::pdf_bytes(finalised.value()));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check.value().clean()) << check.value().output;

  const Document doc = load_hidden(finalised.value());
  for (HiddenContentKind kind : kHiddenContentKinds) {
    // finding_of records a failure for these three kinds, so they must be skipped before the call.
    if (kind == HiddenContentKind::IncrementalRevisions || kind == HiddenContentKind::Labels ||
        kind == HiddenContentKind::RedactedTextInStrings) {
      continue;  // judged on the bytes and by the text sweeps
    }
    EXPECT_EQ(finding_of(kind, doc), std::nullopt) << hidden_content_kind_name(kind);
  }
  EXPECT_TRUE(metadata_absent(doc));
  EXPECT_FALSE(has_signature_dictionary(doc));
  // finding_of already ran this check with no reserved names; here it runs with them. The file has
  // no attachments, so both calls must give nullopt.
  EXPECT_EQ(check_embedded_files(doc, reserved_attachment_names(true, true)), std::nullopt);
}

}  // namespace
}  // namespace veskar
