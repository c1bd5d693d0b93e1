// Independent load with provenance: clean files (hand-made, hybrid, updated,
// qpdf-written) prove clean; a table pointing into another object, an object
// stream that does not hold what the table says, an unreadable object, a
// loader that read another table and unreadable cross-reference data each
// give their finding; findings beyond five are counted; concurrent loads
// keep their captures apart.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../provenance_fixture.hpp"
#include "veskar/pdf/provenance.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::XrefRow;

// A failed load is recorded and an empty result returned, so the calling test runs on. EXPECT is
// used because the ASSERT macros return without a value and cannot be used in a function that
// returns one.
CheckedLoad load_ok(const std::string& bytes) {
  auto r = load_with_provenance(bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : CheckedLoad{};
}

TEST(Provenance, CleanFilesProveClean) {
  const std::string& made = testing::tool_made_pdf();
  // An empty string would mean that the tool made no file, and the entries built from it below
  // would then test nothing.
  ASSERT_FALSE(made.empty());
  testing::XrefStreamForm predicted;
  predicted.png_up_predictor = true;
  const std::vector<std::pair<const char*, std::string>> files = {
      {"classic", testing::classic_file()},
      {"object streams", testing::object_stream_file()},
      {"object streams, PNG predictor", testing::object_stream_file(predicted)},
      {"hybrid", testing::hybrid_file()},
      {"incremental update", testing::incremental_file()},
      {"ghostscript", made},
      {"qpdf object streams (fixture)", testing::qpdf_packed(testing::classic_file())},
      {"qpdf object streams (ghostscript)", testing::qpdf_packed(made)},
      {"qpdf object streams, linearized", testing::qpdf_packed(made, {"--linearize"})},
  };
  // An empty findings list is also what an empty result would give, so each file must also have
  // objects, none of them unreadable.
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    CheckedLoad c = load_ok(bytes);
    EXPECT_EQ(c.findings, std::vector<std::string>{});
    EXPECT_FALSE(c.document.objects().empty());
    EXPECT_TRUE(c.document.unreadable().empty());
  }
}

TEST(Provenance, TablePointsIntoAnotherObject) {
  FixturePdf pdf;
  // The padding makes object 6 long enough that an offset 12 bytes past its start is still inside
  // it.
  pdf.object(1, testing::kCatalog).object(6, "<< /Padding (" + std::string(40, 'x') + ") >>");
  const size_t six = *pdf.offset_of(6);
  pdf.object(7, "(seven)");
  // misplace takes a signed distance from the true position. The target lies before object 7, so
  // the distance is negative, and without the casts the unsigned subtraction would wrap.
  pdf.misplace(7, static_cast<int64_t>(six + 12) - static_cast<int64_t>(*pdf.offset_of(7)));
  pdf.xref_table().trailer().startxref();
  CheckedLoad c = load_ok(pdf.str());
  EXPECT_EQ(c.findings,
            std::vector<std::string>{"the cross-reference table puts object 7 where no such object starts"});
}

TEST(Provenance, ObjectStreamDoesNotHoldWhatTheTableSays) {
  // Object stream 10 lists 5, 6 and 7; the table also records 8 as its entry 1.
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  // The header holds pairs of object number and offset after /First: 5 at 0, 6 at 3 and 7 at 6,
  // which pick 55, 66 and 77 out of the body. /First is the length of this header, 12 bytes.
  const std::string header = "5 0 6 3 7 6\n";
  pdf.stream(10, "/Type /ObjStm /N 3 /First " + std::to_string(header.size()), header + "55 66 77");
  // Taken before the cross-reference stream is appended, because that stream lists its own
  // position in row 11 and the tail has to name the same offset.
  const size_t xref_at = pdf.size();
  pdf.raw(testing::xref_stream_object(11,
                                      {{0, 0, 0, 65535},
                                       {1, 1, *pdf.offset_of(1), 0},
                                       {5, 2, 10, 0},
                                       {6, 2, 10, 1},
                                       {7, 2, 10, 2},
                                       {8, 2, 10, 1},
                                       {10, 1, *pdf.offset_of(10), 0},
                                       {11, 1, xref_at, 0}},
                                      12));
  pdf.raw(testing::startxref_tail(xref_at));
  CheckedLoad c = load_ok(pdf.str());
  EXPECT_EQ(c.findings, std::vector<std::string>{
                            "object 8 is recorded as entry 1 of object stream 10, which does not hold it there"});
  // Entry 1 really belongs to object 6. The false claim for object 8 must not disturb it, so 6
  // still reads as 66.
  EXPECT_EQ(c.document.find(ObjectId{6, 0})->as_integer(), 66);
}

TEST(Provenance, FindingsBeyondFiveAreCounted) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  // Objects 2 to 9 are each recorded 3 bytes off, which makes eight wrong entries; object 1 keeps
  // its true offset.
  for (int n = 2; n <= 9; ++n) pdf.object(n, "(object " + std::to_string(n) + ")").misplace(n, 3);
  pdf.xref_table().trailer().startxref();
  CheckedLoad c = load_ok(pdf.str());
  std::vector<std::string> expected;
  for (int n = 2; n <= 6; ++n) {
    expected.push_back("the cross-reference table puts object " + std::to_string(n) + " where no such object starts");
  }
  // The first five are spelled out in order of object number, and the other 8 - 5 = 3 are folded
  // into one closing line, so the list never has more than six entries here.
  expected.push_back("and 3 more");
  EXPECT_EQ(c.findings, expected);
}

TEST(Provenance, ObjectListedButUnreadable) {
  for (bool encrypt_dict : {false, true}) {
    SCOPED_TRACE(encrypt_dict);
    FixturePdf pdf;
    // The string in object 7 is never closed, so the object has no readable value although its
    // table entry is correct. The load as a whole still succeeds, and the loss shows up as a
    // finding.
    pdf.object(1, "<< /Type /Catalog >>").object(7, "<< /Broken (");
    // The two passes differ only in whether the trailer names object 7 as /Encrypt, so the
    // exemption is tied to that role and not to the kind of damage.
    pdf.xref_table().trailer(encrypt_dict ? "/Root 1 0 R /Encrypt 7 0 R" : "/Root 1 0 R").startxref();
    CheckedLoad c = load_ok(pdf.str());
    if (encrypt_dict) {
      // The newest trailer's /Encrypt dictionary may be held back by a loader.
      EXPECT_EQ(c.findings, std::vector<std::string>{});
    } else {
      EXPECT_EQ(c.findings,
                std::vector<std::string>{"object 7 is listed in the cross-reference table but could not be read"});
    }
  }
}

TEST(Provenance, EncryptedObjectStreamsAreReportedUnchecked) {
  FixturePdf pdf;
  pdf.object(1, testing::kCatalog)
      .object(8, "<< /Filter /Standard /V 4 /R 4 >>")
      .stream(4, "", "q Q")
      .packed(2, testing::kPages)
      .packed(3, testing::kPage)
      .object_stream(5)
      .xref_stream(7, "/Root 1 0 R /Encrypt 8 0 R /ID [<00> <00>]")
      .startxref();
  // Objects 2 and 3 both sit in stream 5, yet one finding is expected: the report is per stream
  // that cannot be checked, not per object in it. Being encrypted does not make the load itself
  // fail.
  CheckedLoad c = load_ok(pdf.str());
  EXPECT_TRUE(c.document.encrypted());
  EXPECT_EQ(c.findings, std::vector<std::string>{
                            "object stream 5 is in an encrypted file, whose object streams cannot be decoded a second "
                            "time, so it could not be checked"});
}

TEST(Provenance, LoaderThatReadAnotherTable) {
  // After the final %%EOF a stray "startxref" names the first table. Our
  // loader takes the last "startxref" anywhere; the file's own frame names the
  // update, so object 4 was not loaded from where the file puts it.
  FixturePdf pdf;
  pdf.object(1, testing::kCatalog).object(2, testing::kPages).object(3, testing::kPage).stream(4, "", "old");
  const size_t first_table = pdf.size();
  pdf.xref_table().trailer().startxref();
  // Writing object 4 a second time gives it a new offset in the second table. Objects 1 to 3 stay
  // where they were, so reading the older table goes wrong for object 4 alone.
  pdf.stream(4, "", "new").xref_table().trailer().startxref();
  pdf.raw("% startxref\n" + std::to_string(first_table) + "\n");
  // Guards the fixture: the stray number only misleads the loader if a table really begins at that
  // offset.
  ASSERT_EQ(pdf.str().substr(first_table, 4), "xref");
  CheckedLoad c = load_ok(pdf.str());
  EXPECT_EQ(c.findings, std::vector<std::string>{
                            "object 4 is in use according to the file's cross-reference data, but was not loaded "
                            "from there"});
}

TEST(Provenance, CrossReferenceDataUnreadableIndependently) {
  std::string bytes = testing::classic_file();
  // Only the end from the last %%EOF onwards is cut off, so "startxref" and its number are still
  // in the bytes. The two readers differ on whether that is enough, and the difference has to be
  // reported, not passed over.
  bytes.resize(bytes.rfind("%%EOF"));  // our loader still finds its last "startxref"
  CheckedLoad c = load_ok(bytes);
  EXPECT_EQ(c.findings, std::vector<std::string>{
                            "the cross-reference data could not be read independently (no startxref), so it could "
                            "not be checked that every object was loaded"});
}

TEST(Provenance, LoadErrorIsTheObjectModelsOwn) {
  auto r = load_with_provenance("not a pdf at all");
  ASSERT_FALSE(r.ok());
  // The error must equal the one from a plain load, so callers can handle both entry points alike.
  EXPECT_EQ(r.error(), Document::load("not a pdf at all").error());
}

TEST(Provenance, ObjectHeaderTest) {
  struct HeaderCase {
    std::string data;
    uint64_t offset;
    bool expected;
  };
  // White space and comments may come before and between the tokens, but each token has to end
  // properly: "obj<<" and "obj" at the end of the data pass, while "objx", "obj1" and "0obj" do
  // not. Leading zeros are allowed up to ten digits. An offset at or past the end of the data, 7
  // or 8 for a 7-byte string, gives false and reads nothing.
  const std::vector<HeaderCase> cases = {
      {"7 0 obj<<", 0, true},
      {"7 0 objx", 0, false},
      {"7 0 obj", 0, true},
      {"7 0 obj1", 0, false},
      {"  % note\n7 % a\n0\r\nobj ", 0, true},
      {"7 0obj", 0, false},
      {"70 obj", 0, false},
      {"xx7 0 obj", 2, true},
      {"7 1 obj", 0, false},
      {"8 0 obj", 0, false},
      {"00000000007 0 obj", 0, false},  // eleven digits
      {"0000000007 0 obj", 0, true},
      {"7 0 obj", 7, false},
      {"7 0 obj", 8, false},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(object_header_at(c.data, c.offset, 7, 0), c.expected) << c.data << " at " << c.offset;
  }
}

TEST(Provenance, ConcurrentLoadsKeepTheirCapturesApart) {
  // Two threads load different files with object streams numbered alike; a
  // capture of one load seen by the other would show as findings.
  const std::string a = testing::object_stream_file();
  const std::string b = testing::qpdf_packed(testing::tool_made_pdf());
  ASSERT_FALSE(b.empty());
  // Each thread only reads its input and writes to a list of its own, so no lock is needed.
  // Problems are collected as text and compared after the threads have ended.
  auto worker = [](const std::string* bytes, std::vector<std::string>* problems) {
    // A single load could finish before the other thread has started; forty in a row give the two
    // many chances to overlap.
    for (int i = 0; i < 40; ++i) {
      auto r = load_with_provenance(*bytes);
      if (!r.ok()) {
        problems->push_back(r.error().text());
      } else {
        for (const std::string& f : r->findings) problems->push_back(f);
      }
    }
  };
  std::vector<std::string> problems_a, problems_b;
  std::thread ta(worker, &a, &problems_a);
  std::thread tb(worker, &b, &problems_b);
  // Both joins must come before the lists are read, and before the strings and lists that the
  // threads point to go out of scope.
  ta.join();
  tb.join();
  EXPECT_EQ(problems_a, std::vector<std::string>{});
  EXPECT_EQ(problems_b, std::vector<std::string>{});
}

}  // namespace
}  // namespace veskar
