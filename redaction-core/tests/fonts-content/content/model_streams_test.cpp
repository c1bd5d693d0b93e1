#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fixture_pdf.hpp"
#include "veskar/content/model.hpp"
#include "veskar/pdf/document.hpp"

namespace veskar {
namespace {

using testing::Compress;
using testing::FixturePdf;

Document content_fixture() {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
      .stream(4, "", "q 0 g 10 10 100 20 re", Compress::Flate)
      .stream(5, "", "f Q")
      .object(6, "null")
      .object(7, "<< /Not /AStream >>")
      .stream(8, "", "0 0 m (unterminated")
      .stream(9, "/Filter /DCTDecode", "\xFF\xD8")
      .xref_table()
      .trailer()
      .startxref();
  auto doc = Document::load(pdf.str());
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

std::vector<std::string> operators(const std::vector<ContentOp>& ops) {
  std::vector<std::string> out;
  for (const ContentOp& op : ops) out.push_back(op.op);
  return out;
}

TEST(ModelContentStreams, PageAndStreamContentThroughTheStreamDecoder) {
  const Document doc = content_fixture();
  {
    SCOPED_TRACE("Flate and plain streams join; a null entry is skipped");
    const std::vector<ObjectId> ids = {{4, 0}, {6, 0}, {5, 0}};
    ContentRead<ContentOp> read = page_content_ops(doc, ids);
    auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(operators(parsed->operations), (std::vector<std::string>{"q", "g", "re", "f", "Q"}));
  }
  {
    SCOPED_TRACE("a dictionary among the contents");
    const std::vector<ObjectId> ids = {{4, 0}, {7, 0}};
    ContentRead<ContentOp> read = page_content_ops(doc, ids);
    auto* undecoded = std::get_if<ContentUndecoded>(&read);
    ASSERT_TRUE(undecoded);
    EXPECT_EQ(undecoded->status, DecodeStatus::Encoded);
  }
  EXPECT_TRUE(std::holds_alternative<StreamMissing>(stream_content_ops(doc, ObjectId{7, 0})));
  EXPECT_TRUE(std::holds_alternative<StreamMissing>(stream_content_ops(doc, ObjectId{40, 0})));
  EXPECT_TRUE(std::holds_alternative<ContentUnparsable>(stream_content_ops(doc, ObjectId{8, 0})));
  StreamContentRead<ContentOp> image = stream_content_ops(doc, ObjectId{9, 0});
  ASSERT_TRUE(std::holds_alternative<StreamUndecoded>(image));
  EXPECT_NE(std::get<StreamUndecoded>(image).status, DecodeStatus::Complete);
}

}  // namespace
}  // namespace veskar
