// The expansion measured before normalisation: every layer it can undo,
// one budget for all streams, the file's own cross-reference data or, where
// that fails, the objects found in the bytes with the newest winning.
#include <gtest/gtest.h>

#include <string>

#include "fixture_pdf.hpp"
#include "veskar/qpdf/expansion.hpp"

namespace veskar::testing {
namespace {

std::string hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// doc: a catalog and the given stream objects from number 4 on, each
// "<< entries >>" with its data.
std::string doc(const std::vector<std::pair<std::string, std::string>>& streams, bool good_xref = true) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  int num = 4;
  for (const auto& [entries, data] : streams) pdf.stream(num++, entries, data);
  pdf.xref_table().trailer().startxref(good_xref ? 0 : 3);
  return pdf.str();
}

StreamExpansion measure(const std::string& file, uint64_t cap) {
  return measure_stream_expansion({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, cap);
}

TEST(StreamExpansion, EveryLayerUndoneAgainstOneBudget) {
  const std::string zeros(100'000, '\0');
  struct Case {
    const char* name;
    std::string file;
    uint64_t decoded;
  };
  std::string rl;  // ten runs of 128 'x', then the end mark
  for (int i = 0; i < 10; ++i) rl += "\x81x";
  rl += '\x80';
  const Case cases[] = {
      {"plain and flate add up", doc({{"", std::string(100, 'p')}, {"/Filter /FlateDecode", flate_compress(zeros)}}),
       100'100},
      {"nested flate layers", doc({{"/Filter [/FlateDecode /Fl]", flate_compress(flate_compress(zeros))}}), 100'000},
      {"hex before flate", doc({{"/Filter [/ASCIIHexDecode /FlateDecode]", hex(flate_compress(zeros))}}), 100'000},
      {"ascii85 and run length", doc({{"/Filter /A85", "z z~>"}, {"/Filter /RunLengthDecode", rl}}), 8 + 1280},
      {"a filter it cannot undo counts its input",
       doc({{"/Filter [/FlateDecode /LZWDecode /FlateDecode]", flate_compress(std::string(300, 'a'))}}), 300},
      {"a wrong length is found by its endstream",
       doc({{"/Filter /FlateDecode /Length 5", flate_compress(zeros)}}), 100'000},
      {"found in the bytes when the chain is unreadable",
       doc({{"/Filter /FlateDecode", flate_compress(zeros)}}, false), 100'000},
  };
  for (const Case& c : cases) {
    const StreamExpansion m = measure(c.file, 1'000'000);
    EXPECT_EQ(m.decoded, c.decoded) << c.name;
    EXPECT_FALSE(m.over_cap) << c.name;
  }
  // One budget for every stream: two streams each under the cap pass it
  // together, and measuring stops there.
  const std::string two = doc({{"/Filter /FlateDecode", flate_compress(zeros)}, {"", std::string(1000, 'q')},
                               {"/Filter /FlateDecode", flate_compress(zeros)}});
  const StreamExpansion over = measure(two, 150'000);
  EXPECT_TRUE(over.over_cap);
  EXPECT_GT(over.decoded, 150'000u);
  EXPECT_EQ(over.streams, 3u);
  EXPECT_FALSE(measure(two, 201'000).over_cap);
}

TEST(StreamExpansion, NewestRevisionCountsOnceWhicheverWayFound) {
  // Object 4 is a large stream in the first revision and a small one in the
  // second: the cross-reference data lists only the newest, and a scan of
  // the bytes lets the later definition win the same way.
  const std::string big = flate_compress(std::string(500'000, '\0'));
  for (const bool readable : {true, false}) {
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    pdf.stream(4, "/Filter /FlateDecode", big);
    pdf.xref_table().trailer();
    pdf.stream(4, "", "small");
    pdf.xref_table().trailer().startxref(readable ? 0 : 2);
    const StreamExpansion m = measure(pdf.str(), 100'000);
    EXPECT_EQ(m.from_xref, readable);
    EXPECT_EQ(m.decoded, 5u) << readable;
    EXPECT_FALSE(m.over_cap);
  }
}

TEST(StreamExpansion, IndirectLengthAndSharedFilter) {
  // A /Length given by reference, and a /Filter array that many streams
  // share through one reference.
  const std::string data = flate_compress(std::string(4000, 'd'));
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  pdf.object(3, "[/FlateDecode]");
  pdf.object(4, std::to_string(data.size()));
  for (int n = 10; n < 60; ++n) {
    pdf.object_header(n).raw("<< /Filter 3 0 R /Length 4 0 R >>\nstream\n" + data + "\nendstream\nendobj\n");
  }
  pdf.xref_table().trailer().startxref();
  const StreamExpansion m = measure(pdf.str(), 1'000'000);
  EXPECT_TRUE(m.from_xref);
  EXPECT_EQ(m.streams, 50u);
  EXPECT_EQ(m.decoded, 50u * 4000u);
}

}  // namespace
}  // namespace veskar::testing
