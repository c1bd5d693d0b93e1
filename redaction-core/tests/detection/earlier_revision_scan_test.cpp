// Earlier revisions: text an incremental update replaced or freed is found in
// the bytes it left behind; text the current file still shows, and objects
// the update left unchanged, are not reported again; what cannot be read
// makes its revision unscanned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/detect/earlier_revision_scan.hpp"
#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

constexpr std::string_view kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// base_file: one page (10) whose content (11) shows |content|, plus |extra|
// objects; ends with its first "%%EOF".
FixturePdf base_file(std::string_view content, const std::vector<std::pair<int, std::string>>& extra = {},
                     std::string_view catalog_entries = "") {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_entries) + ">>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
      .object(5, std::string(kFont))
      .object(10,
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
              "/Contents 11 0 R >>")
      .stream(11, "", content);
  for (const auto& [num, body] : extra) pdf.object(num, body);
  pdf.xref_table().trailer().startxref();
  return pdf;
}

std::vector<std::string> hit_texts(const EarlierRevisionScan& scan) {
  std::vector<std::string> out;
  for (const LocatedHit& h : scan.hits) {
    EXPECT_EQ(h.location, "prior-revision");
    out.push_back(h.text);
  }
  return out;
}

TEST(EarlierRevisions, FindsEofMarkers) {
  EXPECT_EQ(find_eof_markers("%%EOF%%EOF").ends, (std::vector<uint64_t>{5, 10}));
  EXPECT_TRUE(find_eof_markers("%%EO").ends.empty());
  EXPECT_EQ(find_eof_markers("a%%%EOF\n").ends, std::vector<uint64_t>{7});
}

TEST(EarlierRevisions, ReplacedContentStreamIsReportedOnce) {
  FixturePdf pdf = base_file("BT /F1 12 Tf 72 700 Td (SSN 078-05-1120 mail bob@example.com) Tj ET");
  const std::string first = pdf.str();
  pdf.stream(11, "", "BT /F1 12 Tf 72 700 Td (mail bob@example.com) Tj ET").xref_table().trailer().startxref();
  const std::string file = pdf.str();

  // An independent reader of the first revision shows the number.
  auto old_text = testing::pdftotext_text(testing::pdf_bytes(first));
  ASSERT_TRUE(old_text.ok()) << old_text.error();
  EXPECT_NE(old_text->find("078-05-1120"), std::string::npos);

  const EarlierRevisionScan scan = scan_earlier_revisions(file);
  EXPECT_EQ(hit_texts(scan), std::vector<std::string>{"078-05-1120"});
  EXPECT_TRUE(scan.unscanned_revisions.empty());
  EXPECT_TRUE(scan_earlier_revisions(first).hits.empty());
}

TEST(EarlierRevisions, FreedObjectIsSearchedUnchangedOneIsNot) {
  const std::string note = "<< /Note (mail dave@example.com) >>";
  {
    // Freed by the second revision, then written again unchanged by the third.
    FixturePdf pdf = base_file("BT ET", {{20, note}});
    pdf.free_object(20, 0).object(21, "<< /Other 1 >>").xref_table().trailer().startxref();
    pdf.object(20, note).xref_table().trailer().startxref();
    const EarlierRevisionScan scan = scan_earlier_revisions(pdf.str());
    EXPECT_EQ(hit_texts(scan), std::vector<std::string>{"dave@example.com"});
  }
  {
    FixturePdf pdf = base_file("BT ET", {{20, note}});
    pdf.object(21, "<< /Other 1 >>").xref_table().trailer().startxref();
    EXPECT_TRUE(scan_earlier_revisions(pdf.str()).hits.empty());
  }
}

TEST(EarlierRevisions, ImageCodecStreamIsNeitherSearchedAsBytesNorParsed) {
  // Broken JPEG data holding a number and text operators: only its string
  // literals are searched, and its failure to decode records nothing.
  const std::string data = "BT (x) Tj ET 078-05-1120 (alice@example.com)";
  FixturePdf pdf = base_file("BT ET");
  pdf.stream(30, "/Filter /DCTDecode", data);
  pdf.xref_table().trailer().startxref();
  pdf.free_object(30).xref_table().trailer().startxref();
  const EarlierRevisionScan scan = scan_earlier_revisions(pdf.str());
  EXPECT_EQ(hit_texts(scan), std::vector<std::string>{"alice@example.com"});
  EXPECT_TRUE(scan.unscanned_revisions.empty());
}

TEST(EarlierRevisions, TextStreamWithoutResourcesLeavesItsRevisionUnscanned) {
  FixturePdf pdf = base_file("BT ET", {{31, "<< /X 1 >>"}});
  pdf.stream(30, "/Subtype /Form", "BT /F1 12 Tf (hidden) Tj ET");
  pdf.xref_table().trailer().startxref();
  pdf.free_object(30).xref_table().trailer().startxref();
  const EarlierRevisionScan scan = scan_earlier_revisions(pdf.str());
  EXPECT_EQ(scan.unscanned_revisions, std::vector<size_t>{1});
}

TEST(EarlierRevisions, PackedEarlierRevisionIsReadMemberByMember) {
  FixturePdf base = base_file("BT ET", {{20, "<< /Note (mail carol@example.com) >>"}}, "/Extra 20 0 R ");
  auto packed = testing::qpdf_convert(testing::pdf_bytes(base.str()), {"--object-streams=generate"});
  ASSERT_TRUE(packed.ok()) << packed.error();
  ASSERT_NE(packed->find("/ObjStm"), std::string::npos);
  // The update frees the note, which the packed revision holds in an object
  // stream under whatever number qpdf gave it.
  auto loaded = Document::load(*packed);
  ASSERT_TRUE(loaded.ok());
  uint32_t note = 0;
  for (const auto& [id, object] : loaded->objects())
    if (object.as_dict() != nullptr && object.as_dict()->has("Note")) note = id.number;
  ASSERT_NE(note, 0u);
  std::string file = *packed;
  const size_t prev = std::stoul(file.substr(file.rfind("startxref") + 10));
  const size_t xref_at = file.size();
  file += "xref\n" + std::to_string(note) + " 1\n0000000000 00001 f \ntrailer\n<< /Size 40 /Root 1 0 R /Prev " +
          std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  const EarlierRevisionScan scan = scan_earlier_revisions(file);
  EXPECT_EQ(hit_texts(scan), std::vector<std::string>{"carol@example.com"});
  EXPECT_TRUE(scan.unscanned_revisions.empty());
}

TEST(EarlierRevisions, OnlySixtyFourEarlierRevisionsAreRead) {
  std::string file = base_file("BT ET").str();
  for (int i = 0; i < 70; ++i) file += "%%EOF\n";
  ASSERT_EQ(find_eof_markers(file).ends.size(), 71u);
  const EarlierRevisionScan scan = scan_earlier_revisions(file);
  EXPECT_EQ(scan.unscanned_revisions, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(EarlierRevisions, ByteHelpers) {
  EXPECT_EQ(text_string_bytes(std::string("\xFE\xFF\x00\x41\x00", 5)), "A");
  EXPECT_EQ(text_string_bytes("plain"), "plain");
  EXPECT_TRUE(shows_text_operators("BT /F1 1 Tf (a) Tj ET"));
  EXPECT_TRUE(shows_text_operators("BT[(a)]TJ\nET"));
  EXPECT_FALSE(shows_text_operators("BT /F1 1 Tf ET"));
  EXPECT_FALSE(shows_text_operators("xBT (a) Tj"));
  EXPECT_FALSE(shows_text_operators("BT (a)Tjx"));
}

}  // namespace
}  // namespace veskar
