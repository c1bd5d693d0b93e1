// The page-content rewriter judged by independent readers: a page made by
// Ghostscript is rewritten, written back, and read by pdftotext (text and
// word boxes), rendered by Ghostscript (pixels) and checked by qpdf.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "run_tool.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/read.hpp"
#include "veskar/content/rewriter.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::pdf_bytes;

// The first line carries the secret; the lines below it are single-spaced.
// A filled rectangle and a thick line cross the second region.
const char* kPostScript = R"(
/Helvetica findfont 12 scalefont setfont
72 700 moveto (Hello SECRET world) show
72 688 moveto (Second line stays) show
72 676 moveto (Third line stays) show
0 0 1 setrgbcolor 100 400 200 100 rectfill
0 setgray 2 setlinewidth 100 300 moveto 400 300 lineto stroke
showpage
)";

struct Page {
  Document doc;
  ObjectId id;
  std::vector<ContentOp> ops;
  PageFonts fonts;
};

Page load_page(const std::string& pdf) {
  Page p;
  auto doc = Document::load(pdf);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return p;
  p.doc = std::move(doc).value();
  auto pages = p.doc.page_ids();
  EXPECT_TRUE(pages.ok() && pages->size() == 1);
  p.id = pages->front();
  auto ids = p.doc.page_contents(p.id);
  EXPECT_TRUE(ids.ok());
  auto read = page_content_ops(p.doc, std::span<const ObjectId>(*ids));
  auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
  EXPECT_NE(parsed, nullptr);
  if (parsed != nullptr) p.ops = std::move(parsed->operations);
  p.fonts = page_font_map(p.doc, p.id);
  return p;
}

// written_back returns the file with the page's content replaced by |ops|.
std::string written_back(Page& page, const std::vector<ContentOp>& ops) {
  auto data = encode_content(ops);
  EXPECT_TRUE(data.ok());
  Stream s;
  s.dict.set("Length", Object::integer(static_cast<int64_t>(data->size())));
  s.data = *data;
  auto id = page.doc.add(Object(std::move(s)));
  EXPECT_TRUE(id.ok());
  auto dict = page.doc.get_mut(page.id);
  EXPECT_TRUE(dict.ok());
  (*dict)->as_dict()->set("Contents", Object(*id));
  auto saved = save_document(page.doc);
  EXPECT_TRUE(saved.ok());
  return saved.ok() ? *saved : "";
}

// Gray: a page rendered at 72 dpi, one byte a pixel, row 0 at the top.
struct Gray {
  int width = 0, height = 0;
  std::string pixels;
  unsigned char at(int x, int y) const {
    return static_cast<unsigned char>(pixels[size_t(y) * size_t(width) + size_t(x)]);
  }
};

Gray render(const std::string& pdf) {
  auto dir = make_work_dir("veskar-render-");
  EXPECT_TRUE(dir.ok());
  const std::string in = dir->file("in.pdf");
  EXPECT_TRUE(write_new_private_file(in, std::span(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size())).ok());
  auto run = testing::run_tool(
      {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pgmraw", "-r72", "-sOutputFile=%stdout", in});
  EXPECT_TRUE(run.ok() && run->exit_code == 0);
  Gray g;
  if (!run.ok()) return g;
  // "P5\n<w> <h>\n255\n" then the pixels.
  const std::string& out = run->out;
  size_t pos = 0;
  auto token = [&] {
    for (;;) {
      while (pos < out.size() && std::isspace(static_cast<unsigned char>(out[pos]))) ++pos;
      if (pos >= out.size() || out[pos] != '#') break;
      while (pos < out.size() && out[pos] != '\n') ++pos;  // a comment line
    }
    const size_t start = pos;
    while (pos < out.size() && !std::isspace(static_cast<unsigned char>(out[pos]))) ++pos;
    return out.substr(start, pos - start);
  };
  EXPECT_EQ(token(), "P5");
  g.width = std::atoi(token().c_str());
  g.height = std::atoi(token().c_str());
  token();
  g.pixels = out.substr(pos + 1);
  EXPECT_EQ(g.pixels.size(), size_t(g.width) * size_t(g.height));
  return g;
}

TEST(RewriterPdf, SecretGoneEverythingElseInPlace) {
  auto pdf = testing::ps_to_pdf(kPostScript);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  Page page = load_page(*pdf);
  ASSERT_FALSE(page.ops.empty());

  // The region: a band inside the glyph boxes of SECRET, clear of the line below.
  const ExtractedText text = extract_page_text(page.ops, page.fonts.fonts);
  std::string shown;
  std::vector<Rect> boxes;
  for (const ShownText& s : text.shown) {
    for (const ShownItem& item : s.items) {
      if (const auto* g = std::get_if<PlacedGlyph>(&item); g != nullptr && g->text) {
        shown += *g->text;
        boxes.push_back(g->box);
      }
    }
  }
  const size_t at = shown.find("SECRET");
  ASSERT_NE(at, std::string::npos) << shown;
  const Rect secret{boxes[at].x0 + 0.1, 700, boxes[at + 5].x1 - 0.1, 705};
  const Rect shapes{200, 250, 250, 450};
  const std::vector<PageRegion> regions = {{0, secret}, {1, shapes}};

  auto before = testing::pdftotext_words(pdf_bytes(*pdf));
  ASSERT_TRUE(before.ok()) << before.error();
  const Gray before_pixels = render(*pdf);

  PageRewrite r = rewrite_page_content(page.ops, page.fonts, regions, false, {});
  std::string removed;
  for (const RemovedText& t : r.removed) removed += t.text.value_or("?");
  EXPECT_EQ(removed, "SECRET");
  EXPECT_EQ(r.uncertain_glyphs, 0u);
  const std::string out = written_back(page, r.operations);

  auto plain = testing::pdftotext_text(pdf_bytes(out));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->find("SECRET"), std::string::npos) << *plain;
  EXPECT_NE(plain->find("Second line stays"), std::string::npos) << *plain;
  EXPECT_NE(plain->find("Third line stays"), std::string::npos) << *plain;

  auto after = testing::pdftotext_words(pdf_bytes(out));
  ASSERT_TRUE(after.ok()) << after.error();
  // Words pair up in order once SECRET is left out of the original's list.
  std::vector<testing::TextWord> kept;
  for (const testing::TextWord& w : (*before)[0].words) {
    if (w.text != "SECRET") kept.push_back(w);
  }
  const std::vector<testing::TextWord>& now = (*after)[0].words;
  ASSERT_EQ(now.size(), kept.size());
  size_t compared = 0;
  for (size_t k = 0; k < now.size(); ++k) {
    const testing::TextWord& w = now[k];
    const testing::TextWord& o = kept[k];
    EXPECT_EQ(w.text, o.text);
    EXPECT_NEAR(w.box.x0, o.box.x0, 0.01) << w.text;
    EXPECT_NEAR(w.box.x1, o.box.x1, 0.01) << w.text;
    EXPECT_NEAR(w.box.y0, o.box.y0, 0.01) << w.text;
    EXPECT_NEAR(w.box.y1, o.box.y1, 0.01) << w.text;
    ++compared;
  }
  EXPECT_EQ(compared, 8u);  // Hello, world and the six words of the lines below

  // Pixels: nothing is painted inside the regions any more; outside the
  // removed glyphs and the cut shapes' clearance (the line's stroke-grown
  // margin), the page is as it was.
  const Gray after_pixels = render(out);
  const double page_height = before_pixels.height;  // 72 dpi: one pixel a point
  ASSERT_EQ(after_pixels.width, before_pixels.width);
  ASSERT_EQ(after_pixels.height, before_pixels.height);
  Rect glyphs = boxes[at];
  for (size_t k = at; k < at + 6; ++k) glyphs = glyphs.united(boxes[k]);
  const double margin = 16;  // beyond the line's half width times the miter limit, plus a pixel
  const Rect cut{shapes.x0 - margin, shapes.y0 - margin, shapes.x1 + margin, shapes.y1 + margin};
  size_t inside = 0, outside = 0, painted_before = 0;
  for (int y = 0; y < after_pixels.height; ++y) {
    for (int x = 0; x < after_pixels.width; ++x) {
      const Rect px{x + 0.0, page_height - y - 1, x + 1.0, page_height - y};
      const bool in_region = secret.contains(px) || shapes.contains(px);
      if (in_region) {
        ++inside;
        painted_before += before_pixels.at(x, y) != 255;
        ASSERT_EQ(after_pixels.at(x, y), 255) << x << "," << y;
      } else if (!glyphs.touches(px) && !cut.touches(px)) {
        ++outside;
        ASSERT_EQ(after_pixels.at(x, y), before_pixels.at(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_GT(painted_before, 1000u);  // the regions did hold paint
  EXPECT_GT(outside, 400'000u);
  (void)inside;

  // With boxes: the file stays sound and the boxes are black over the regions.
  Page again = load_page(*pdf);
  PageRewrite boxed = rewrite_page_content(again.ops, again.fonts, regions, true, {});
  const std::string boxed_pdf = written_back(again, boxed.operations);
  auto check = testing::qpdf_check(pdf_bytes(boxed_pdf));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check->clean()) << check->output;
  const Gray boxed_pixels = render(boxed_pdf);
  EXPECT_EQ(boxed_pixels.at(225, int(page_height - 350)), 0);
  EXPECT_EQ(boxed_pixels.at(int(secret.x0 + 5), int(page_height - 703)), 0);
  auto boxed_text = testing::pdftotext_text(pdf_bytes(boxed_pdf));
  ASSERT_TRUE(boxed_text.ok());
  EXPECT_EQ(boxed_text->find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace veskar
