// A page's content read from a real file: the model's loader, the stream
// decoder and the content reader together.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fixture_pdf.hpp"
#include "veskar/content_model.hpp"
#include "veskar/pdf_document.hpp"

namespace veskar {
namespace {

// A failed load adds the error's own text to the report; the streamed part runs only on failure,
// so error() is not asked of a good document.
Document load(const std::string& bytes) {
  auto doc = Document::load(bytes);
  EXPECT_TRUE(doc.ok()) << doc.error().text();
  return std::move(doc).value();
}

TEST(PageContentFromFile, StreamsJoinNullEntriesSkipAndNonStreamsRefuse) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 6 0 R 5 0 R] >>")
      .stream(4, "", "q", testing::Compress::Flate)
      .stream(5, "", "Q")
      .object(6, "null")
      .object(7, "<< /Not /AStream >>")
      .xref_table()
      .trailer("/Root 1 0 R")
      .startxref();
  const Document doc = load(pdf.str());

  // The ids are handed in by the test in the order of the page's /Contents, so object 6, a null,
  // sits between the compressed q and the plain Q. Getting two operators back shows that a
  // stream's end also ends a word: run together, the bytes would read as qQ.
  const std::vector<ObjectId> page = {{4, 0}, {6, 0}, {5, 0}};
  auto read = page_content_ops(doc, page);
  ASSERT_TRUE(std::holds_alternative<ContentParsed<ContentOp>>(read));
  const auto& ops = std::get<ContentParsed<ContentOp>>(read).operations;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].op, "q");
  EXPECT_EQ(ops[1].op, "Q");

  // One entry that is a dictionary without a stream refuses the whole page, although object 4
  // alone reads well.
  const std::vector<ObjectId> with_dict = {{4, 0}, {7, 0}};
  auto refused = page_content_ops(doc, with_dict);
  ASSERT_TRUE(std::holds_alternative<ContentUndecoded>(refused));
  EXPECT_EQ(std::get<ContentUndecoded>(refused).status, DecodeStatus::Encoded);

  // Asked for singly, such a dictionary and an object number the file lacks give the same answer.
  EXPECT_TRUE(std::holds_alternative<StreamMissing>(stream_content_ops(doc, ObjectId{7, 0})));
  EXPECT_TRUE(std::holds_alternative<StreamMissing>(stream_content_ops(doc, ObjectId{99, 0})));
  auto one = stream_content_ops(doc, ObjectId{4, 0});
  ASSERT_TRUE(std::holds_alternative<ContentParsed<ContentOp>>(one));
  EXPECT_EQ(std::get<ContentParsed<ContentOp>>(one).operations.size(), 1u);
}

}  // namespace
}  // namespace veskar
