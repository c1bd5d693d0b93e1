// Earlier revisions of a file: what the prefixes at each "%%EOF" and the
// cross-reference sections of the chain give back.
#include "veskar/sign/earlier_revisions.hpp"

#include <gtest/gtest.h>

#include "checkers.hpp"
#include "signing_fixtures.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// updated_pdf returns a one-page file followed by |updates| incremental
// updates, each rewriting object 4.
std::string updated_pdf(int updates, std::string_view before_header = "") {
  FixturePdf pdf;
  pdf.raw(before_header);
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .object(4, "<< /Revision 0 >>")
      .xref_table()
      .trailer()
      .startxref();
  for (int i = 1; i <= updates; ++i) {
    pdf.object(4, "<< /Revision " + std::to_string(i) + " >>").xref_table().trailer().startxref();
  }
  return pdf.str();
}

// Entry shapes: 'D' a loaded document, 'U' unreadable.
std::string shape(const std::vector<RevisionEntry>& entries) {
  std::string s;
  for (const RevisionEntry& e : entries) s.push_back(e.unreadable() ? 'U' : 'D');
  return s;
}

std::string with_prefix_junk() {
  // Offsets count from "%PDF-": a FixturePdf with junk before its header
  // records offsets from the file's start, so the junk is put in front of a
  // finished file instead.
  return "JUNK BEFORE THE HEADER\n" + updated_pdf(1);
}

// stream_with_eof_marker: a stream whose data holds "%%EOF" (the prefix
// ending there does not load; the marker lies inside the stream).
std::string stream_with_eof_marker() {
  return testing::one_page_pdf(
      "", "", [](FixturePdf& pdf) { pdf.stream(4, "", "BT (inside) Tj ET\n%%EOF\nmore data after the marker\n"); });
}

// prev_loop: an update whose /Prev names its own section.
std::string prev_loop() {
  std::string s = testing::one_page_pdf();
  const size_t xref_at = s.size();
  s += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(xref_at) +
       " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  return s;
}

// hybrid_pdf: a first revision, a hybrid update (a classic table whose
// trailer names a cross-reference stream declaring |index|) and a last
// classic update on top.
std::string hybrid_pdf(const std::string& index) {
  std::string s = testing::one_page_pdf();
  const size_t x1 = s.find("xref\n0 ");
  const size_t o5 = s.size();
  s += "5 0 obj\n<< /Note (hybrid) >>\nendobj\n";
  const size_t o6 = s.size();
  std::string row = {'\x01', char(o5 >> 24), char((o5 >> 16) & 0xFF), char((o5 >> 8) & 0xFF), char(o5 & 0xFF), 0, 0};
  s += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Index " + index + " /Length 7 >>\nstream\n" + row +
       "\nendstream\nendobj\n";
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o5);
  const size_t x2 = s.size();
  s += "xref\n0 1\n0000000000 65535 f \n5 1\n" + std::string(entry) + "trailer\n<< /Size 7 /Root 1 0 R /Prev " +
       std::to_string(x1) + " /XRefStm " + std::to_string(o6) + " >>\nstartxref\n" + std::to_string(x2) + "\n%%EOF\n";
  const size_t o7 = s.size();
  s += "7 0 obj\n<< /Note (last) >>\nendobj\n";
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o7);
  const size_t x3 = s.size();
  s += "xref\n0 1\n0000000000 65535 f \n7 1\n" + std::string(entry) + "trailer\n<< /Size 8 /Root 1 0 R /Prev " +
       std::to_string(x2) + " >>\nstartxref\n" + std::to_string(x3) + "\n%%EOF\n";
  return s;
}

TEST(EarlierRevisions, ListsEveryEarlierStateOrSaysItCannot) {
  auto linearized = testing::qpdf_convert(testing::pdf_bytes(updated_pdf(0)), {"--linearize"});
  ASSERT_TRUE(linearized.ok()) << linearized.error();
  auto object_streams = testing::qpdf_convert(testing::pdf_bytes(updated_pdf(0)), {"--object-streams=generate"});
  ASSERT_TRUE(object_streams.ok()) << object_streams.error();
  struct Case {
    const char* name;
    std::string pdf;
    std::string shape;
  } cases[] = {
      {"written once", updated_pdf(0), ""},
      {"one update", updated_pdf(1), "D"},
      {"three updates", updated_pdf(3), "DDD"},
      {"linearized, never updated", *linearized, ""},
      {"object streams, never updated", *object_streams, ""},
      {"%%EOF inside a stream", stream_with_eof_marker(), ""},
      {"40 updates", updated_pdf(40), std::string(32, 'D') + "U" + std::string(8, 'D')},
      {"70 updates: the chain is too long", updated_pdf(70), std::string(32, 'D') + "UU"},
      {"junk before the header", with_prefix_junk(), "D"},
      {"/Prev loop: the file does not load", prev_loop(), "D"},
      {"not a PDF", "no marker at all", ""},
      {"hybrid update in the middle", hybrid_pdf("[5 1]"), "DDD"},
      {"hybrid stream whose /Index has three numbers", hybrid_pdf("[5 1 6]"), "DU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(list_earlier_revisions(c.pdf)), c.shape);
  }
}

TEST(EarlierRevisions, EachPrefixIsThatRevision) {
  const auto entries = list_earlier_revisions(updated_pdf(2));
  ASSERT_EQ(shape(entries), "DD");
  for (int i = 0; i < 2; ++i) {
    const Object* o = entries[i].document->find(ObjectId{4, 0});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->as_dict()->get("Revision")->as_integer(), i);
  }
}

TEST(EarlierRevisions, SkipRawValueTellsCompleteFromCutOff) {
  struct Case {
    const char* text;
    RawSkip::Kind kind;
    size_t end;
  } cases[] = {
      {"<< /A [1 2 (x)] /B <41> >> rest", RawSkip::Kind::Complete, 26},
      {"(a (nested\\) one) string) x", RawSkip::Kind::Complete, 25},
      {"/Name rest", RawSkip::Kind::Complete, 5},
      {"<< /A [1 2", RawSkip::Kind::Incomplete, 0},
      {"(open", RawSkip::Kind::Incomplete, 0},
      {"<< /A 1 >", RawSkip::Kind::Incomplete, 0},
      {"[1 >>", RawSkip::Kind::Malformed, 0},
      {"<< /A ] >>", RawSkip::Kind::Malformed, 0},
      {"{1}", RawSkip::Kind::Malformed, 0},
      {")", RawSkip::Kind::Malformed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RawSkip r = skip_raw_value(c.text, 0);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == RawSkip::Kind::Complete) {
      EXPECT_EQ(r.end, c.end);
    }
  }
}

}  // namespace
}  // namespace veskar
