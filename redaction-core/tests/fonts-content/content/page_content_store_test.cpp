// Putting new content into a page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../engine/hidden_fixtures.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar::testing {
namespace {

TEST(StorePageContent, ContentsShapes) {
  // Each shape takes the content decoded and packed; either way the page's
  // stream must read back to exactly the content, whatever filter and
  // predictor the stream it replaces had.
  const std::string fresh = "0 0 1 1 re f\n(packed) Tj\n";
  struct Case {
    const char* name;
    std::string contents;  // the page's /Contents
    bool ok;
    bool new_stream;  // the page now points at a stream added for it
  };
  const std::vector<Case> cases = {
      {"reference to a compressed stream", "4 0 R", true, false},
      {"array of one reference", "[4 0 R]", true, false},
      {"array of two", "[4 0 R 5 0 R]", true, true},
      {"reference to an array of two", "6 0 R", true, true},
      {"something else is left alone", "(odd)", true, false},
      {"reference to a dictionary", "7 0 R", false, false},
      {"no contents", "", false, false},
  };
  for (const bool packed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (packed ? ", packed" : ", decoded"));
      FixturePdf pdf;
      pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
          .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
          .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " +
                         (c.contents.empty() ? std::string() : "/Contents " + c.contents) + " >>")
          .stream(4, "/DecodeParms << /Predictor 12 /Columns 3 >>",
                  std::string("\x00"
                              "1 0\x00"
                              " RG\x00"
                              "\n  ",
                              12),
                  Compress::Flate)
          .stream(5, "", "0 0 5 5 re S\n")
          .object(6, "[4 0 R 5 0 R]")
          .object(7, "<< /Not /AStream >>")
          .xref_table()
          .trailer()
          .startxref();
      Document doc = load_doc(pdf.str());
      const uint32_t highest = doc.max_object_number();
      ContentBytes content = packed ? pack_content(fresh) : ContentBytes{fresh};
      ASSERT_EQ(content.flate, packed);
      const PdfStatus status = store_page_content(doc, {3, 0}, std::move(content));
      EXPECT_EQ(status.ok(), c.ok);
      if (!c.ok || c.contents == "(odd)") continue;
      auto ids = doc.page_contents({3, 0});
      ASSERT_TRUE(ids.ok());
      ASSERT_EQ(ids.value().size(), 1u);
      EXPECT_EQ(ids.value()[0].number > highest, c.new_stream);
      const Stream& stream = *doc.find(ids.value()[0])->as_stream();
      EXPECT_EQ(stream.dict.has("Filter"), packed);
      EXPECT_FALSE(stream.dict.has("DecodeParms"));
      EXPECT_EQ(stream.dict.get("Length")->as_integer(), static_cast<int64_t>(stream.data.size()));
      DecodedStream decoded = decode_stream(doc, stream, 1 << 20);
      EXPECT_EQ(decoded.status, DecodeStatus::Complete);
      EXPECT_EQ(decoded.data, fresh);
      EXPECT_TRUE(qpdf_check(pdf_bytes(saved(doc))).value().clean());
    }
  }
}

TEST(StorePageContent, SharedStreamsAcrossARunOfStores) {
  // Pages 3, 4 and 5 share stream 10. Stored in turn, the first two get
  // streams of their own and leave 10 as it was; page 5, by then the only
  // page listing it, rewrites it in place. One kept list of users must
  // decide exactly as reading the page tree at every store does.
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "one list for the run" : "page tree read per store");
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 10 0 R >>")
        .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [10 0 R] >>")
        .object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [10 0 R] >>")
        .object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 11 0 R >>")
        .stream(10, "", "1 0 0 RG\n")
        .stream(11, "", "0 0 1 RG\n")
        .xref_table()
        .trailer()
        .startxref();
    Document doc = load_doc(pdf.str());
    std::optional<ContentStreamUsers> users;
    if (kept) users.emplace(doc);
    struct Step {
      uint32_t page;
      uint32_t stream_after;  // 0: a stream added for the page
    };
    const Step steps[] = {{3, 0}, {6, 11}, {4, 0}, {5, 10}};
    for (const Step& step : steps) {
      SCOPED_TRACE(step.page);
      const std::string fresh = "% page " + std::to_string(step.page) + "\n";
      const uint32_t highest = doc.max_object_number();
      ASSERT_TRUE(store_page_content(doc, {step.page, 0}, ContentBytes{fresh}, kept ? &*users : nullptr).ok());
      auto ids = doc.page_contents({step.page, 0});
      ASSERT_TRUE(ids.ok());
      ASSERT_EQ(ids.value().size(), 1u);
      if (step.stream_after == 0) {
        EXPECT_GT(ids.value()[0].number, highest);
      } else {
        EXPECT_EQ(ids.value()[0].number, step.stream_after);
      }
      EXPECT_EQ(doc.find(ids.value()[0])->as_stream()->data, fresh);
    }
    EXPECT_TRUE(qpdf_check(pdf_bytes(saved(doc))).value().clean());
  }
}

}  // namespace
}  // namespace veskar::testing
