// Analysed font records kept by a Document: a record is shared while the
// objects it was read from stay unchanged, any change to one of them (or an
// object it found missing appearing) gives a fresh analysis, and a kept
// record is always the record a fresh analysis gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "font_doc.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/font/font.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

// expect_same_record compares every field of two records, the coverage
// note's text by value.
void expect_same_record(const FontInfo& a, const FontInfo& b) {
  EXPECT_EQ(a.codespace, b.codespace);
  EXPECT_EQ(a.widths, b.widths);
  EXPECT_EQ(a.ink_extents, b.ink_extents);
  EXPECT_EQ(a.default_width, b.default_width);
  EXPECT_EQ(a.units_per_em, b.units_per_em);
  EXPECT_EQ(a.unicode, b.unicode);
  EXPECT_EQ(a.simple_encoding, b.simple_encoding);
  ASSERT_EQ(a.coverage.has_value(), b.coverage.has_value());
  if (a.coverage) {
    EXPECT_EQ(*a.coverage->text, *b.coverage->text);
    ASSERT_EQ(a.coverage->codes.index(), b.coverage->codes.index());
    if (const auto* pairs = std::get_if<CoveragePairs>(&a.coverage->codes)) {
      EXPECT_EQ(pairs->codes, std::get<CoveragePairs>(b.coverage->codes).codes);
    } else {
      EXPECT_EQ(std::get<CoverageFlags>(a.coverage->codes).flags, std::get<CoverageFlags>(b.coverage->codes).flags);
    }
  }
  EXPECT_EQ(a.composite, b.composite);
  EXPECT_EQ(a.cmap_unverified, b.cmap_unverified);
  EXPECT_EQ(a.default_width_estimated, b.default_width_estimated);
  EXPECT_EQ(a.tounicode_unusable, b.tounicode_unusable);
  EXPECT_EQ(a.tounicode_empty, b.tounicode_empty);
  EXPECT_EQ(a.text_from_encoding, b.text_from_encoding);
}

// expect_fresh_fonts compares the page's fonts with those a copy of the
// document (which keeps no records) gives.
void expect_fresh_fonts(const Document& doc, ObjectId page) {
  const Document fresh = doc;
  const PageFonts kept = page_font_map(doc, page);
  const PageFonts analysed = page_font_map(fresh, page);
  EXPECT_EQ(kept.complete, analysed.complete);
  ASSERT_EQ(kept.fonts.size(), analysed.fonts.size());
  for (const auto& [name, font] : kept.fonts) {
    SCOPED_TRACE(name);
    ASSERT_EQ(analysed.fonts.count(name), 1u);
    expect_same_record(*font, *analysed.fonts.at(name));
  }
}

std::string tounicode_a_to(const std::string& hex) {
  return "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar\n<41> <" + hex +
         ">\nendbfchar\nendcmap\n";
}

// A page whose font F1 is reached through a chain 14 -> 10 and reads a
// descriptor (11), a widths array (12), a ToUnicode stream (13) and an
// /Encoding object (20) that does not exist yet: the next number the
// document hands out.
FontDoc memo_doc() {
  FontDoc d;
  d.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  d.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  d.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 15 0 R /Resources << /Font << /F1 14 0 R /F2 16 0 R >> >> >>");
  d.obj(10,
        "<< /Type /Font /Subtype /TrueType /FirstChar 65 /Widths 12 0 R /FontDescriptor 11 0 R "
        "/ToUnicode 13 0 R /Encoding 20 0 R >>");
  d.obj(11, "<< /Type /FontDescriptor /MissingWidth 250 /Flags 32 >>");
  d.obj(12, "[100 200]");
  d.stream(13, "<< >>", tounicode_a_to("0061"));
  d.obj(14, "10 0 R");
  d.stream(15, "<< >>", "BT /F1 12 Tf (AB) Tj ET");
  d.obj(16, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  d.obj(19, "null");
  d.doc.trailer_mut().set("Root", Object::reference(1));
  return d;
}

const Object& f1_entry() {
  static const Object entry = Object::reference(14);
  return entry;
}

// A table of widths many fonts name is read once, its table shared by their
// records: the work of a hundred such fonts is that of one, where a hundred
// tables of their own are read a hundred times. So for a simple font's
// /Widths array, a descendant font's /W array, and a descendant font (with
// its /W in it) that many composite fonts name.
TEST(FontMemo, WidthsTableManyFontsNameIsReadOnce) {
  std::string list;
  for (int i = 0; i < 1000; ++i) list += "500 ";
  const std::string widths = "[" + list + "]";
  const std::string w = "[0 [" + list + "]]";
  const auto composite = [](const std::string& descendant) {
    return "<< /Type /Font /Subtype /Type0 /BaseFont /Shared /Encoding /Identity-H /DescendantFonts [" + descendant +
           "] >>";
  };
  const std::string cid =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shared /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /W ";
  struct Case {
    const char* name;
    std::string table;                        // object 5, or each font's own
    std::function<std::string(int)> font_of;  // the font naming table |n|
    std::function<void(FontDoc&, int)> more;  // further objects of font f
  };
  const Case cases[] = {
      {"/Widths", widths,
       [](int n) {
         return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /Widths " + std::to_string(n) +
                " 0 R >>";
       },
       [](FontDoc&, int) {}},
      {"/W", w, [&](int n) { return composite(cid + std::to_string(n) + " 0 R >>"); }, [](FontDoc&, int) {}},
      {"descendant font", w, [&](int n) { return composite(std::to_string(n + 5000) + " 0 R"); },
       [&](FontDoc& d, int n) { d.obj(n + 5000, cid + w + " >>"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto work_of = [&](bool shared) {
      FontDoc d;
      d.obj(5, c.table);
      c.more(d, 5);
      for (int f = 0; f < 100; ++f) {
        const int table = shared ? 5 : 1000 + f;
        if (!shared) {
          d.obj(table, c.table);
          c.more(d, table);
        }
        d.obj(100 + f, c.font_of(table));
      }
      const WorkMeter meter(UINT64_MAX);
      for (int f = 0; f < 100; ++f) {
        auto font = document_font(d.doc, Object::reference(static_cast<uint32_t>(100 + f)));
        if (font == nullptr) {
          ADD_FAILURE() << "font " << f << " was not analysed";
          continue;
        }
        EXPECT_EQ(code_width(*font, 999), 500);
      }
      return meter.used();
    };
    EXPECT_EQ(work_of(true), 1000u * kWidthEntryWork);
    EXPECT_EQ(work_of(false), 100'000u * kWidthEntryWork);
  }
}

TEST(FontMemo, ChangesToWhatARecordReadGiveAFreshRecord) {
  struct Case {
    const char* what;
    std::function<void(Document&)> change;
    std::function<void(const FontInfo&)> expect;
  };
  const std::vector<Case> cases = {
      {"font replaced",
       [](Document& doc) {
         ASSERT_TRUE(
             doc.replace({10, 0}, *parse_pdf_value("<< /Subtype /TrueType /FirstChar 65 /Widths [700] >>")).ok());
       },
       [](const FontInfo& f) {
         EXPECT_EQ(code_width(f, 65), 700);
         EXPECT_NE(code_text(f, "A") != nullptr ? *code_text(f, "A") : "", "a");
       }},
      {"widths array set anew",
       [](Document& doc) {
         doc.set({12, 0}, *parse_pdf_value("[300 400]"));
       },
       [](const FontInfo& f) { EXPECT_EQ(code_width(f, 66), 400); }},
      {"descriptor changed in place",
       [](Document& doc) {
         doc.find_mut({11, 0})->as_dict()->set("MissingWidth", Object::integer(900));
       },
       [](const FontInfo& f) { EXPECT_EQ(f.default_width, 900); }},
      {"ToUnicode data changed through the reference chain",
       [](Document& doc) {
         // 17 -> 13: get_mut hands out object 13 itself.
         doc.set({17, 0}, Object::reference(13));
         auto target = doc.get_mut({17, 0});
         ASSERT_TRUE(target.ok());
         target.value()->as_stream()->data = tounicode_a_to("0062");
       },
       [](const FontInfo& f) { EXPECT_EQ(f.unicode->at(65), "b"); }},
      {"ToUnicode removed",
       [](Document& doc) {
         EXPECT_TRUE(doc.remove({13, 0}));
       },
       [](const FontInfo& f) { EXPECT_TRUE(f.tounicode_unusable); }},
      {"a missing encoding appears",
       [](Document& doc) {
         auto id = doc.add(*parse_pdf_value("<< /Differences [65 /B] >>"));
         ASSERT_TRUE(id.ok());
         ASSERT_EQ(*id, (ObjectId{20, 0}));
       },
       [](const FontInfo& f) { EXPECT_EQ((*f.simple_encoding)[65], 'B'); }},
      {"the chain to the font retargeted",
       [](Document& doc) {
         *doc.find_mut({14, 0}) = Object::reference(16);
       },
       [](const FontInfo& f) { EXPECT_EQ(code_width(f, 65), 667); }},
      {"trailer changed", [](Document& doc) { doc.trailer_mut().set("Info", Object::reference(99)); },
       [](const FontInfo& f) { EXPECT_EQ(code_width(f, 65), 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FontDoc d = memo_doc();
    const auto first = document_font(d.doc, f1_entry());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(code_width(*first, 65), 100);
    EXPECT_EQ(first->unicode->at(65), "a");
    EXPECT_EQ(document_font(d.doc, f1_entry()), first);  // shared while nothing changed
    c.change(d.doc);
    const auto second = document_font(d.doc, f1_entry());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    c.expect(*second);
    expect_fresh_fonts(d.doc, {3, 0});
    EXPECT_EQ(document_font(d.doc, f1_entry()), second);
  }
}

TEST(FontMemo, ChangesElsewhereKeepTheRecord) {
  FontDoc d = memo_doc();
  const auto f1 = document_font(d.doc, f1_entry());
  const auto f2 = document_font(d.doc, Object::reference(16));
  ASSERT_NE(f2, nullptr);
  // What the engine does between pages: new content, a page dictionary
  // edited, objects added for labels and copies.
  auto content = d.doc.get_mut({15, 0});
  ASSERT_TRUE(content.ok());
  content.value()->as_stream()->data = "BT /F2 9 Tf (A) Tj ET";
  d.doc.find_mut({3, 0})->as_dict()->set("Rotate", Object::integer(90));
  d.doc.set({19, 0}, *parse_pdf_value("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"));
  d.doc.set({21, 0}, *parse_pdf_value("[1 2 3]"));
  EXPECT_EQ(document_font(d.doc, f1_entry()), f1);
  EXPECT_EQ(document_font(d.doc, Object::reference(16)), f2);
  expect_fresh_fonts(d.doc, {3, 0});

  // A copy and both ends of a move start without records.
  Document copy = d.doc;
  EXPECT_NE(document_font(copy, f1_entry()), f1);
  Document moved = std::move(copy);
  EXPECT_NE(document_font(moved, f1_entry()), f1);

  // A direct font dictionary has no id to be kept under.
  const Object direct = *parse_pdf_value("<< /Subtype /TrueType /FirstChar 65 /Widths [5] >>");
  EXPECT_NE(document_font(d.doc, direct), document_font(d.doc, direct));
  EXPECT_EQ(document_font(d.doc, Object::reference(30)), nullptr);
  EXPECT_EQ(document_font(d.doc, Object::integer(3)), nullptr);
}

TEST(FontMemo, RecordsPastTheBudgetAreAnalysedEachTime) {
  // Each font's own descendant's /W range gives kMaxWidthCodes widths,
  // several MiB a record.
  FontDoc d;
  constexpr uint32_t kFonts = 24;
  for (uint32_t i = 0; i < kFonts; ++i) {
    d.obj(500 + i, "<< /Subtype /CIDFontType2 /W [0 131071 500] >>");
    d.obj(600 + i, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [" + std::to_string(500 + i) +
                       " 0 R] /BaseFont /F" + std::to_string(i) + " >>");
  }
  std::vector<std::shared_ptr<const FontInfo>> first;
  for (uint32_t i = 0; i < kFonts; ++i) first.push_back(document_font(d.doc, Object::reference(600 + i)));
  size_t kept = 0;
  for (uint32_t i = 0; i < kFonts; ++i) {
    const auto again = document_font(d.doc, Object::reference(600 + i));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->widths.size(), kMaxWidthCodes);
    expect_same_record(*again, *first[i]);
    if (again == first[i]) ++kept;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kFonts);
}

TEST(FontMemo, GhostscriptDocumentAcrossEdits) {
  // Embedded TrueType and CFF subsets (the CFF one with listed codes): the
  // kept records equal fresh analyses before and after the page edits the
  // engine makes, and page after page.
  std::string ps = "%!PS\n";
  for (int p = 0; p < 3; ++p) {
    ps += "/NimbusSans-Regular findfont 12 scalefont setfont 72 700 moveto (Page " + std::to_string(p) +
          " 0123456789 OIl1) show\n/DejaVuSans findfont 12 scalefont setfont 72 680 moveto "
          "(Jumps over 0 O 1 l I) show showpage\n";
  }
  auto pdf = testing::ps_to_pdf(ps);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  auto loaded = Document::load(*pdf);
  ASSERT_TRUE(loaded.ok());
  Document doc = std::move(loaded).value();
  const PageList pages = page_list(doc);
  ASSERT_EQ(pages.pages.size(), 3u);
  bool listed = false;
  for (ObjectId page : pages.pages) {
    SCOPED_TRACE(object_id_text(page));
    const PageFonts fonts = page_font_map(doc, page);
    ASSERT_EQ(fonts.fonts.size(), 2u);
    for (const auto& [name, font] : fonts.fonts) listed = listed || font->coverage.has_value();
    expect_fresh_fonts(doc, page);
    auto contents = doc.page_contents(page);
    ASSERT_TRUE(contents.ok());
    ASSERT_FALSE(contents->empty());
    Stream fresh_content;
    fresh_content.data = "q Q";
    ASSERT_TRUE(doc.replace(contents->front(), Object(std::move(fresh_content))).ok());
    ASSERT_TRUE(doc.add(*parse_pdf_value("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")).ok());
    expect_fresh_fonts(doc, page);
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace veskar
