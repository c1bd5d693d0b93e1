// Own evidence on plain write paths, on deliveries sealed the way staging
// seals them: broken evidence is stripped completely or the document refused,
// intact evidence passes untouched, written copies are checked as read back,
// and a sealed file's own attachments are proved against its seal. Independent
// readers (pdfdetach, qpdf, pdftotext) judge what the stripping wrote.
#include "veskar/outputs/own_evidence.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "readback_fixtures.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/seal/seal_v1.hpp"

namespace veskar {
namespace {

using readback_testing::bytes_of;
using readback_testing::SealedDelivery;
using readback_testing::text_of;

// Built on first use and then shared by the tests of this file, so sealing runs once. Callers get
// a const reference and must copy the bytes before damaging them; one_byte_changed and
// damaged_xref do so by taking their argument by value.
const SealedDelivery& sealed_output() {
  static const SealedDelivery made =
      readback_testing::seal_delivery(readback_testing::release_args(readback_testing::Built::Pass));
  return made;
}

// edited_through_object_model: the sealed output with its page's text
// changed and saved again as an editor would.
std::vector<uint8_t> edited_through_object_model(const std::vector<uint8_t>& sealed) {
  // The edit goes through load, set and save instead of patching bytes, so the whole file is
  // written anew and the seal no longer describes it.
  auto doc = Document::load(text_of(sealed));
  if (!doc.ok()) {
    ADD_FAILURE() << doc.error().text();
    return {};
  }
  bool changed = false;
  for (const auto& [id, object] : doc->objects()) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || stream->data.find("(Hello report)") == std::string::npos) continue;
    Stream edited = *stream;
    // Both strings are 14 characters long, brackets included, so the replacement covers exactly
    // the old text and the content stream keeps its size.
    edited.data.replace(edited.data.find("(Hello report)"), 14, "(Hello edited)");
    doc->set(id, Object(std::move(edited)));
    changed = true;
    // The loop must end here: set has just changed the document whose objects are being walked,
    // and stream and id refer into that collection.
    break;
  }
  // Without this check a fixture whose text had moved or been reworded would be saved unedited,
  // and the row would no longer test an edit.
  EXPECT_TRUE(changed);
  auto saved = save_document(*doc);
  if (!saved.ok()) {
    ADD_FAILURE() << saved.error().text();
    return {};
  }
  return bytes_of(*saved);
}

// Patches the raw bytes in place, so the length and every offset stay as they were and only the
// seal can tell. It needs the page text to stand uncompressed in the file. The +1 steps over the
// opening bracket to the H, which gives "Jello report".
std::vector<uint8_t> one_byte_changed(std::vector<uint8_t> pdf) {
  const std::string text = text_of(pdf);
  pdf[text.find("(Hello report)") + 1] = 'J';
  return pdf;
}

// damaged_xref: the sealed output whose cross-reference data no longer
// reads (its startxref names a place that holds none).
std::vector<uint8_t> damaged_xref(std::vector<uint8_t> pdf) {
  const std::string text = text_of(pdf);
  // A PDF reader starts from the last startxref, and a file with appended revisions can hold
  // several, hence the search from the end. The keyword and its newline are 10 characters, so at +
  // 10 is the first digit of the offset.
  const size_t at = text.rfind("startxref\n");
  const size_t digits = at + 10;
  // Swapping in 1 or 2 always alters the number without changing its length: 1834 becomes 2834,
  // and 5120 becomes 1120.
  pdf[digits] = pdf[digits] == '1' ? '2' : '1';
  return pdf;
}

// with_other_attachments: a document whose two-leaf embedded-files tree holds
// "a.txt", a report without a seal, and "z.txt", each also in the catalog's
// /AF, beside a /Dests tree the stripping must keep.
std::vector<uint8_t> with_other_attachments() {
  // The report is the second entry of the first leaf, and z.txt sits alone in the second.
  // Stripping therefore has to take an entry out of the middle of the sorted names and still carry
  // over what both leaves hold.
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Names 6 0 R /AF [10 0 R 11 0 R 12 0 R] >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>")
      .stream(4, "", "BT /F1 12 Tf 72 700 Td (Attached) Tj ET")
      .object(6, "<< /EmbeddedFiles 7 0 R /Dests 13 0 R >>")
      .object(7, "<< /Kids [8 0 R 9 0 R] >>")
      .object(8, "<< /Names [(a.txt) 10 0 R (veskar-audit.json) 11 0 R] /Limits [(a.txt) (veskar-audit.json)] >>")
      .object(9, "<< /Names [(z.txt) 12 0 R] /Limits [(z.txt) (z.txt)] >>")
      .object(10, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 14 0 R >> >>")
      .object(11, "<< /Type /Filespec /F (veskar-audit.json) /UF (veskar-audit.json) /EF << /F 15 0 R >> >>")
      .object(12, "<< /Type /Filespec /F (z.txt) /UF (z.txt) /EF << /F 16 0 R >> >>")
      .object(13, "<< /Names [] >>")
      .stream(14, "/Type /EmbeddedFile", "first")
      .stream(15, "/Type /EmbeddedFile", R"({"schema":"veskar.audit/v2"})")
      .stream(16, "/Type /EmbeddedFile", "last")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.bytes();
}

// reserved_behind_annotation: a report reached only through a page's file
// attachment annotation, which attachment removal does not touch.
std::vector<uint8_t> reserved_behind_annotation() {
  // The catalog has neither /Names nor /AF, so the reserved file name is reachable from the page's
  // /Annots alone. Removal leaves it in place, and strip_broken_evidence has to refuse the file
  // instead of returning it as stripped.
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>")
      .object(5, "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS 6 0 R >>")
      .object(6, "<< /Type /Filespec /F (veskar-audit.json) /UF (veskar-audit.json) /EF << /F 7 0 R >> >>")
      .stream(7, "/Type /EmbeddedFile", "{}")
      .xref_table()
      .trailer()
      .startxref();
  return pdf.bytes();
}

// On failure it returns a placeholder name instead of an empty list, because an empty list is the
// expected answer for fully stripped files and would hide that the tool did not run.
std::vector<std::string> detached_names(const std::vector<uint8_t>& pdf) {
  auto names = testing::pdfdetach_list(testing::pdf_bytes(pdf));
  EXPECT_TRUE(names.ok()) << (names.ok() ? "" : names.error());
  return names.ok() ? *names : std::vector<std::string>{"<pdfdetach failed>"};
}

// Each row ends in one of three ways: refused with an error, passed through unchanged, or stripped
// and then judged by the outside tools. The kept and text fields matter only in the last case.
TEST(OwnEvidence, BrokenEvidenceIsStrippedCompletelyOrRefused) {
  const SealedDelivery& sealed = sealed_output();
  // Shows that both attachments are visible to pdfdetach before stripping, so their absence
  // afterwards is a result and not a blind spot of the tool.
  ASSERT_EQ(detached_names(sealed.pdf), (std::vector<std::string>{"veskar-audit.json", "veskar-seal.env"}));
  const std::string refusal = kBrokenEvidenceRefusal;
  struct Row {
    const char* name;
    std::vector<uint8_t> pdf;
    bool stripped;                    // else passed through unchanged
    std::vector<std::string> kept;    // attachments left (stripped rows)
    std::optional<std::string> text;  // pdftotext shows it (stripped rows)
    // The start of the expected error. A value ending in a space means that detail from the PDF
    // engine follows, which is not pinned.
    std::optional<std::string> refused;
  };
  const Row rows[] = {
      {"a sealed output edited through the object model",
       edited_through_object_model(sealed.pdf),
       true,
       {},
       "Hello edited",
       {}},
      {"a sealed output with one byte of its text changed", one_byte_changed(sealed.pdf), true, {}, "Jello report", {}},
      {"an intact sealed output", sealed.pdf, false, {}, {}, {}},
      {"a file with no evidence", bytes_of(report_testing::plain_pdf()), false, {}, {}, {}},
      {"other attachments beside a report without a seal",
       with_other_attachments(),
       true,
       {"a.txt", "z.txt"},
       "Attached",
       {}},
      {"a report reached only from a page annotation", reserved_behind_annotation(), false, {}, {}, refusal},
      {"a sealed output whose xref is damaged",
       damaged_xref(sealed.pdf),
       false,
       {},
       {},
       refusal + " (pdf parse/edit failed: remove attachments: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto outcome = strip_broken_evidence(row.pdf);
    // Refusals are settled first, since a failed outcome has no bytes or flag to look at.
    if (row.refused) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().substr(0, row.refused->size()), *row.refused) << outcome.error();
      // With open-ended detail only the frame is checked: the fixed start above and the closing
      // bracket here.
      if (row.refused->back() == ' ') {
        EXPECT_EQ(outcome.error().back(), ')');
      }
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->stripped, row.stripped);
    if (!row.stripped) {
      // A file that is not stripped must come back byte for byte, not merely as an equivalent
      // document saved again.
      EXPECT_EQ(outcome->bytes, row.pdf);
      continue;
    }
    // The library's own detector comes first, then a raw search for the seal marker, then the
    // independent readers. A fault shared by the stripping and the detector would still show in
    // the later checks.
    EXPECT_FALSE(carries_own_evidence(outcome->bytes));
    EXPECT_EQ(text_of(outcome->bytes).find("%%VESKAR-SEAL"), std::string::npos);
    EXPECT_EQ(detached_names(outcome->bytes), row.kept);
    auto checked = testing::qpdf_check(testing::pdf_bytes(outcome->bytes));
    ASSERT_TRUE(checked.ok());
    EXPECT_TRUE(checked->clean()) << checked->output;
    auto text = testing::pdftotext_text(testing::pdf_bytes(outcome->bytes));
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find(*row.text), std::string::npos) << *text;
  }
}

// Looks inside the stripped document, where the table test sees only the attachment names that
// pdfdetach lists.
TEST(OwnEvidence, StrippingKeepsOtherAttachmentsInOneFlatNodeAndInAF) {
  auto outcome = strip_broken_evidence(with_other_attachments());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto doc = Document::load(text_of(outcome->bytes));
  ASSERT_TRUE(doc.ok());
  auto catalog = doc->catalog();
  ASSERT_TRUE(catalog.ok());
  // Names and EmbeddedFiles are followed as references, so the test also relies on the rewritten
  // catalog holding both as indirect objects.
  const Dictionary* names = doc->get_dict(*(*catalog)->get("Names")->as_reference()).value();
  ASSERT_NE(names, nullptr);
  EXPECT_TRUE(names->has("Dests"));
  const Dictionary* leaf = doc->get_dict(*names->get("EmbeddedFiles")->as_reference()).value();
  EXPECT_FALSE(leaf->has("Kids"));
  const Array* pairs = leaf->get("Names")->as_array();
  ASSERT_NE(pairs, nullptr);
  // A /Names array is flat, with key and value alternating, so two attachments make four elements.
  // The pairs start at offsets 0 and 2, and their keys must stay in sorted order.
  ASSERT_EQ(pairs->size(), 4u);
  EXPECT_TRUE(names_pair_key_is(std::span<const Object>(pairs->data(), 2), "a.txt"));
  EXPECT_TRUE(names_pair_key_is(std::span<const Object>(pairs->data() + 2, 2), "z.txt"));
  const Array* af = (*catalog)->get("AF")->as_array();
  ASSERT_NE(af, nullptr);
  ASSERT_EQ(af->size(), 2u);
  EXPECT_TRUE(filespec_has_name(*doc, (*af)[0], "a.txt"));
  EXPECT_TRUE(filespec_has_name(*doc, (*af)[1], "z.txt"));
  // Nothing of the removed report is left behind.
  EXPECT_EQ(text_of(outcome->bytes).find("veskar"), std::string::npos);
}

// The sealed output attaches just the report and the seal, so stripping empties both structures.
// The catalog must then drop the keys altogether and not keep empty containers.
TEST(OwnEvidence, NamesHoldingOnlyReservedEntriesLeaveTheCatalog) {
  auto outcome = strip_broken_evidence(one_byte_changed(sealed_output().pdf));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto doc = Document::load(text_of(outcome->bytes));
  ASSERT_TRUE(doc.ok());
  auto catalog = doc->catalog();
  ASSERT_TRUE(catalog.ok());
  EXPECT_FALSE((*catalog)->has("Names"));
  EXPECT_FALSE((*catalog)->has("AF"));
}

// check_written_copy takes the bytes read back first and the bytes meant to be written second. The
// cases cover a changed byte, a short copy, and equal bytes whose evidence is broken.
TEST(OwnEvidence, WrittenCopiesMustBeWhatWasWrittenAndNotBroken) {
  const std::vector<uint8_t>& intact = sealed_output().pdf;
  std::vector<uint8_t> differs = intact;
  // XOR with 1 flips the lowest bit, so the byte differs whatever its value was.
  differs[differs.size() / 2] ^= 1;
  const std::vector<uint8_t> broken = one_byte_changed(intact);
  EXPECT_EQ(check_written_copy(differs, intact).error(), kWrittenCopyDiffers);
  EXPECT_EQ(check_written_copy(std::span(intact).first(intact.size() - 1), intact).error(), kWrittenCopyDiffers);
  // The two sides are equal here, so the comparison cannot be what fails. The refusal comes from
  // the evidence check on the copy.
  EXPECT_EQ(check_written_copy(broken, broken).error(), kBrokenEvidenceRefusal);
  EXPECT_TRUE(check_written_copy(intact, intact).ok());
  const std::vector<uint8_t> plain = bytes_of(report_testing::plain_pdf());
  EXPECT_TRUE(check_written_copy(plain, plain).ok());
}

TEST(OwnEvidence, TheSealAttachmentIsProvedAgainstTheSeal) {
  const SealedDelivery& sealed = sealed_output();
  const std::vector<uint8_t> plain = bytes_of(report_testing::plain_pdf());
  // Passing nullopt as the report seals a file that carries no report to bind.
  auto sealed_alone = seal_pdf_v2(plain, readback_testing::seal_keys(), std::nullopt);
  ASSERT_TRUE(sealed_alone.ok()) << mint_error_text(sealed_alone.error());
  // The version-1 seal goes on the unsealed file, which already contains the report. Carrying a
  // report and a seal is thus not enough to get true for either member.
  const std::vector<uint8_t> v1_sealed = append_v1_seal(sealed.unsealed, readback_testing::v1_key());
  struct Row {
    const char* name;
    std::vector<uint8_t> pdf;
    // The first member speaks of the seal's own attachment and the second of the report: a file
    // sealed without a report gives true, then false.
    SealAttachmentCheck want;
  };
  const Row rows[] = {
      {"a sealed output with its report", sealed.pdf, {true, true}},
      {"sealed without a report", *sealed_alone, {true, false}},
      {"a version-1 sealed file", v1_sealed, {false, false}},
      {"one byte changed after sealing", one_byte_changed(sealed.pdf), {false, false}},
      {"no seal", plain, {false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seal_attachment_intact(row.pdf), row.want);
  }
}

}  // namespace
}  // namespace veskar
