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

// shared_fixture: |pages| pages; every page draws stream 4 (|shared| "n"
// operators) as its content, and names form 5, which names form 6 (two
// operators each) in its own resources, and page 1 alone also draws stream
// 7 and names form 8. |forms_twice| names form 5 under a second name too.
Document shared_fixture(size_t pages, size_t shared, bool forms_twice = false) {
  FixturePdf pdf;
  std::string kids;
  for (size_t p = 0; p < pages; ++p) kids += std::to_string(20 + p) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  std::string ops;
  for (size_t i = 0; i < shared; ++i) ops += "n\n";
  pdf.stream(4, "", ops, Compress::Flate);
  pdf.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /G 6 0 R >> >>",
             "/G Do q Q");
  pdf.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g q Q");
  pdf.stream(7, "", "q Q q Q");
  pdf.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "q Q q Q q Q");
  for (size_t p = 0; p < pages; ++p) {
    const std::string names = std::string("/F 5 0 R") + (forms_twice ? " /F2 5 0 R" : "") + (p == 0 ? " /H 8 0 R" : "");
    pdf.object(static_cast<int>(20 + p),
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " + names +
                   " >> >> /Contents " + (p == 0 ? std::string("[4 0 R 7 0 R]") : std::string("4 0 R")) + " >>");
  }
  pdf.xref_table().trailer().startxref();
  auto doc = Document::load(pdf.str());
  EXPECT_TRUE(doc.ok());
  return std::move(doc).value();
}

// Content drawn by more than one page counts once for each page that draws
// it, a form however deep in the resources it is reached; content a single
// page draws counts nothing here.
TEST(SharedContent, CountsEachDrawingOfSharedContentUpToTheBound) {
  struct Case {
    const char* name;
    size_t pages;
    size_t shared;
    bool forms_twice;
    uint64_t operations;
    bool over;
  };
  // Page 1 draws [4 7], so stream 4 alone is the list of the other pages.
  const Case cases[] = {
      {"one page shares nothing", 1, 10, false, 0, false},
      {"three pages: stream 4 by two, forms 5 and 6 by three", 3, 10, false, 2 * 10 + 3 * 3 + 3 * 3, false},
      {"a form named twice on a page counts once for it", 3, 10, true, 2 * 10 + 3 * 3 + 3 * 3, false},
      {"just within the bound", 1025, 16'377, false, 1024 * 16'377 + 1025 * 6, false},
      {"past the bound", 1100, 16'000, false, kSharedContentDrawBound + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = shared_fixture(c.pages, c.shared, c.forms_twice);
    const SharedContentDraws draws = measure_shared_content(doc);
    EXPECT_EQ(draws.operations, c.operations);
    EXPECT_EQ(draws.over, c.over);
  }
}

// Content drawn by more than one page is read once: every reader gets the
// one reading, until the stream it was read from changes.
TEST(SharedContent, SharedContentIsReadOnceUntilItChanges) {
  Document doc = shared_fixture(3, 4);
  const std::vector<ObjectId> shared = {{4, 0}};
  const std::vector<ObjectId> own = {{4, 0}, {7, 0}};
  // Before the measure marks it, nothing is kept.
  EXPECT_NE(shared_page_content_ops(doc, shared), shared_page_content_ops(doc, shared));
  (void)measure_shared_content(doc);
  const SharedContentRead first = shared_page_content_ops(doc, shared);
  EXPECT_EQ(shared_page_content_ops(doc, shared), first);
  EXPECT_EQ(shared_stream_content_ops(doc, {5, 0}), shared_stream_content_ops(doc, {5, 0}));
  // The marked reading is a reading of its own, kept as well.
  EXPECT_NE(shared_page_marked_content_ops(doc, shared), first);
  EXPECT_EQ(shared_page_marked_content_ops(doc, shared), shared_page_marked_content_ops(doc, shared));
  // Page 1's own list is drawn once: read anew by each reader.
  EXPECT_NE(shared_page_content_ops(doc, own), shared_page_content_ops(doc, own));

  auto stream = doc.get_mut({4, 0});
  ASSERT_TRUE(stream.ok());
  Stream& changed = *(*stream)->as_stream();
  changed.dict = Dictionary();
  changed.data = "q Q";
  const SharedContentRead again = shared_page_content_ops(doc, shared);
  EXPECT_NE(again, first);
  const auto* parsed = std::get_if<ContentParsed<ContentOp>>(again.get());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(operators(parsed->operations), (std::vector<std::string>{"q", "Q"}));
  EXPECT_EQ(shared_page_content_ops(doc, shared), again);
}

}  // namespace
}  // namespace veskar
