// Whole-document sweep: personal data in metadata, form values,
// attachments, Form XObjects and appearance streams is found with its
// location; what the sweep could not read shows in flags, counts and notes;
// hostile structures (forms listing each other, appearance dictionaries
// reaching each other, decompression bombs) stay bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "veskar/detect/text_sweep.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;

// A simple font with WinAnsi encoding and no embedded program: the ASCII letters in a test's
// content strings stand for themselves, so expected hits can be written just as the strings are.
constexpr std::string_view kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
constexpr std::string_view kRes = "<< /Font << /F1 5 0 R >> >>";

// SweepDoc: pages from object 10 on (page k is 10 + 2k, content 11 + 2k),
// font 5, and extra objects and streams numbered from 100.
struct SweepDoc {
  struct Page {
    // An empty text object, so a page left at its defaults is well formed and shows nothing.
    std::string content = "BT ET";
    std::string resources = std::string(kRes);
    std::string entries;
  };
  // One default page is already present, so tests may set pages[0] directly, and SweepDoc{} alone
  // builds a valid document.
  std::vector<Page> pages{Page{}};
  // Raw PDF entries, pasted inside the catalog's << >> as they stand; trailer is pasted after
  // /Root in the same way. Unbalanced brackets here would break the whole fixture.
  std::string catalog;
  std::string trailer;
  std::vector<std::pair<int, std::string>> objects;
  std::vector<std::tuple<int, std::string, std::string>> streams;
};

// Writes the fixed objects, the pages, then the test's extras, and closes the file with one
// cross-reference table. Page 44 (counted from 0) takes objects 98 and 99, so 45 pages fit before
// page numbers run into the extras at 100. The builder itself is returned, not its bytes, so a
// caller can append a further revision.
FixturePdf build(const SweepDoc& d) {
  FixturePdf pdf;
  std::string kids;
  // Two pages give "10 0 R 12 0 R "; the odd numbers between are their content streams.
  for (size_t k = 0; k < d.pages.size(); ++k) kids += std::to_string(10 + 2 * k) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + d.catalog + " >>")
      .object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(d.pages.size()) + " >>")
      .object(5, std::string(kFont));
  for (size_t k = 0; k < d.pages.size(); ++k) {
    const int page = static_cast<int>(10 + 2 * k);
    pdf.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + d.pages[k].resources +
                         " /Contents " + std::to_string(page + 1) + " 0 R " + d.pages[k].entries + " >>");
    pdf.stream(page + 1, "", d.pages[k].content);
  }
  for (const auto& [num, body] : d.objects) pdf.object(num, body);
  for (const auto& [num, dict, data] : d.streams) pdf.stream(num, dict, data);
  pdf.xref_table().trailer("/Root 1 0 R " + d.trailer).startxref();
  return pdf;
}

// A failed sweep is recorded without stopping the test and yields an empty TextSweep, so a caller
// that reads s.notes or its hits next still has a valid object.
TextSweep sweep(const std::string& bytes) {
  auto result = sweep_document_text(bytes);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : engine_error_text(result.error()));
  return result.ok() ? std::move(result).value() : TextSweep{};
}

// Reduces the hits to (location, text) pairs in the order reported, so comparing the whole vector
// also catches a wrong order, a duplicate or an extra hit.
std::vector<std::pair<std::string, std::string>> where(const TextSweep& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const LocatedHit& h : s.located_hits) out.emplace_back(h.location, h.text);
  return out;
}

bool has_note(const TextSweep& s, std::string_view start) {
  // rfind from position 0 can match only at the very start, which makes this a prefix test; the
  // rest of the note may change wording without failing the caller.
  for (const std::string& n : s.notes)
    if (n.rfind(start, 0) == 0) return true;
  return false;
}

TEST(TextSweep, ProvenanceRejectionIsTheError) { EXPECT_FALSE(sweep_document_text("not a pdf at all").ok()); }

// The same address sits in the Info author, the XMP packet and a form's text. Two hits are
// expected: the XMP copy adds none to the one reported at the author, while the form's copy is
// reported again at its own location.
TEST(TextSweep, MetadataOnceAndFormXObjectAgain) {
  SweepDoc d;
  const std::string xmp = "<x:xmpmeta><dc:creator>eve@example.com</dc:creator></x:xmpmeta>";
  d.catalog = "/Metadata 101 0 R";
  d.trailer = "/Info 100 0 R";
  // /Count is a number among strings; the check on s.complete below shows that such an entry does
  // not count as something unread.
  d.objects = {{100,
                "<< /Author (eve@example.com) /Title <FEFF0030003700380020003000350020003100310032> "
                "/Subject (078 05 1120) /Count 5 >>"}};
  d.streams = {{101, "/Type /Metadata /Subtype /XML", xmp},
               {102, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " + std::string(kRes),
                "BT /F1 12 Tf (eve@example.com) Tj ET"}};
  d.pages[0].resources = "<< /Font << /F1 5 0 R >> /XObject << /Fx 102 0 R >> >>";
  d.pages[0].content = "/Fx Do";
  const TextSweep s = sweep(build(d).str());
  const auto got = where(s);
  // Must stop the test when it fails: front() and back() below are undefined on an empty vector.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front(), std::make_pair(std::string("metadata:Author"), std::string("eve@example.com")));
  EXPECT_EQ(got.back(), std::make_pair(std::string("form-xobject:page1/Fx"), std::string("eve@example.com")));
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& p) { return p.second == "eve@example.com"; }), 2);
  EXPECT_EQ(s.form_xobjects_swept, 1u);
  EXPECT_TRUE(s.has_metadata);
  EXPECT_TRUE(s.complete) << (s.notes.empty() ? "" : s.notes[0]);
}

// An XMP packet hangs from pages, images and forms as well as from the
// catalog; each is read like the catalog's.
TEST(TextSweep, XmpOfEveryObjectIsRead) {
  // These documents have no Info dictionary, so nothing earlier reports the address and the hit
  // carries the metadata:XMP location.
  const std::string xmp = "<x:xmpmeta><dc:creator>eve@example.com</dc:creator></x:xmpmeta>";
  // One sample of 8 bits needs exactly one byte of data, the \x80 given in the table below.
  const std::string image =
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Metadata 101 0 R";
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Metadata 101 0 R";
  const struct {
    const char* name;
    std::string page_entries;
    std::string resources;
    std::string content;
    // Streams that carry the /Metadata reference. Empty for the page's case, where the page
    // dictionary itself holds it.
    std::vector<std::tuple<int, std::string, std::string>> holders;
  } cases[] = {
      {"a page's", "/Metadata 101 0 R", std::string(kRes), "BT ET", {}},
      {"an image's", "", "<< /XObject << /Im 102 0 R >> >>", "/Im Do", {{102, image, "\x80"}}},
      {"a form's", "", "<< /XObject << /Fx 102 0 R >> >>", "/Fx Do", {{102, form, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SweepDoc d;
    d.pages[0].entries = c.page_entries;
    d.pages[0].resources = c.resources;
    d.pages[0].content = c.content;
    d.streams = c.holders;
    // Every case refers to the packet as object 101, so it is added here once and the holders must
    // keep off that number.
    d.streams.emplace_back(101, "/Type /Metadata /Subtype /XML", xmp);
    const TextSweep s = sweep(build(d).str());
    const auto got = where(s);
    // Looks only for the presence of the hit; how many there are and what stands beside it is left
    // open.
    EXPECT_NE(
        std::find(got.begin(), got.end(), std::make_pair(std::string("metadata:XMP"), std::string("eve@example.com"))),
        got.end());
  }
}

TEST(TextSweep, Utf16InfoStringIsDecoded) {
  SweepDoc d;
  d.trailer = "/Info 100 0 R";
  // "078-05-1120" in UTF-16BE with its mark.
  std::string hex = "FEFF";
  // Each ASCII character becomes four hex digits: '0' gives 0030 and '-' gives 002D. A negative
  // char would widen in the cast and overrun the two digits, so this holds for ASCII only.
  for (char c : std::string("078-05-1120")) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "00%02X", static_cast<unsigned>(c));
    hex += buf;
  }
  d.objects = {{100, "<< /Keywords <" + hex + "> >>"}};
  const TextSweep s = sweep(build(d).str());
  EXPECT_EQ(where(s), (std::vector<std::pair<std::string, std::string>>{{"metadata:Keywords", "078-05-1120"}}));
}

// Builds a single chain of fields, objects 100 to 117, each the only kid of the one before. The
// value sits near the top and must survive although the walk gives up further down.
TEST(TextSweep, FieldTreeDeeperThanSixteenLevels) {
  SweepDoc d;
  d.catalog = "/AcroForm << /Fields [100 0 R] >>";
  for (int i = 0; i < 18; ++i) {
    std::string body = "<< /T (f" + std::to_string(i) + ")";
    // The fourth field from the top, well within the 16 levels, so truncating the tree may not
    // cost this hit.
    if (i == 3) body += " /V (frank@example.com)";
    // The last field, i = 17, gets no /Kids; otherwise it would point to object 118, which does
    // not exist.
    if (i < 17) body += " /Kids [" + std::to_string(101 + i) + " 0 R]";
    d.objects.emplace_back(100 + i, body + " >>");
  }
  const TextSweep s = sweep(build(d).str());
  EXPECT_EQ(where(s), (std::vector<std::pair<std::string, std::string>>{{"form-field", "frank@example.com"}}));
  EXPECT_TRUE(s.form_tree_truncated);
  EXPECT_FALSE(s.complete);
  // Counts the note instead of searching for it, so a walk that repeated it would fail.
  EXPECT_EQ(
      std::count(s.notes.begin(), s.notes.end(), "AcroForm field tree deeper than 16 levels was not fully scanned"), 1);
}

// One attachment is reachable only through the /UF keys and is readable; the other is LZW-coded.
// The second yields no hit but must show in the flag and in a note that names it, so a reader can
// tell "nothing found" from "not read".
TEST(TextSweep, AttachmentsUfOnlyAndStillEncoded) {
  SweepDoc d;
  d.catalog = "/Names << /EmbeddedFiles << /Names [(a.txt) 100 0 R (b.bin) 101 0 R] >> >>";
  d.objects = {{100, "<< /Type /Filespec /UF (a.txt) /EF << /UF 102 0 R >> >>"},
               {101, "<< /Type /Filespec /F (b.bin) /EF << /F 103 0 R >> >>"}};
  d.streams = {{102, "/Type /EmbeddedFile", "contact grace@example.com"},
               {103, "/Type /EmbeddedFile /Filter /LZWDecode", "xyz"}};
  const TextSweep s = sweep(build(d).str());
  EXPECT_EQ(where(s), (std::vector<std::pair<std::string, std::string>>{{"attachment:a.txt", "grace@example.com"}}));
  EXPECT_TRUE(s.has_embedded_files);
  EXPECT_TRUE(s.attachment_incomplete);
  EXPECT_FALSE(s.complete);
  EXPECT_TRUE(has_note(s, "attachment 'b.bin' was left compressed/encoded"));
}

TEST(TextSweep, AttachmentAddedByQpdfIsFoundUnderItsName) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char dir[] = "/tmp/veskar-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/notes.txt";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the text
  // is on disk before qpdf reads it.
  std::ofstream(path) << "SSN 078-05-1120\n";
  // The closing "--" ends the options of --add-attachment; qpdf needs it before further arguments.
  auto with = testing::qpdf_convert(testing::pdf_bytes(build(SweepDoc{}).str()), {"--add-attachment", path, "--"});
  // Cleaned up before the ASSERT lines, which leave the test on failure. The file goes first
  // because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
  ASSERT_TRUE(with.ok()) << with.error();
  // A second tool names the attachment, so the expected location below rests on what the file
  // really holds and not on a guess at how qpdf derives the name.
  auto names = testing::pdfdetach_list(testing::pdf_bytes(*with));
  ASSERT_TRUE(names.ok()) << names.error();
  ASSERT_EQ(names->size(), 1u);
  const TextSweep s = sweep(*with);
  EXPECT_EQ(where(s), (std::vector<std::pair<std::string, std::string>>{{"attachment:" + (*names)[0], "078-05-1120"}}));
}

// Pages 1 and 3 share both forms. /Fx is reported for page 1 alone, the first to reach it. /Fy is
// drawn by no page, yet is swept because the resources list it, which makes two forms swept.
TEST(TextSweep, SharedFormIsSweptOnceAndFontlessFormIsCounted) {
  SweepDoc d;
  const std::string res = "<< /Font << /F1 5 0 R >> /XObject << /Fx 100 0 R /Fy 101 0 R >> >>";
  d.pages = {{"/Fx Do", res, ""}, {"BT ET", std::string(kRes), ""}, {"/Fx Do", res, ""}};
  // /Fx brings its own font and resources. /Fy has no resources and shows (x) before its Tf, so
  // that text depends on whatever font the page had set; this is what page_font_forms counts.
  d.streams = {{100, "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources " + std::string(kRes),
                "BT /F1 12 Tf (henry@example.com) Tj ET"},
               {101, "/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "BT (x) Tj /F1 9 Tf ET"}};
  const TextSweep s = sweep(build(d).str());
  EXPECT_EQ(where(s),
            (std::vector<std::pair<std::string, std::string>>{{"form-xobject:page1/Fx", "henry@example.com"}}));
  EXPECT_EQ(s.form_xobjects_swept, 2u);
  EXPECT_EQ(s.page_font_forms, 1u);
  EXPECT_FALSE(s.complete);
  EXPECT_TRUE(has_note(s, "1 Form XObject(s) showing text in a font set by the page"));
}

// /N holds a dictionary of states and /D a stream directly, so both shapes are met in one
// annotation. The order expected is the one written: sorting the state names would put Off before
// On and swap s0 with s1.
TEST(TextSweep, AppearanceStatesInOrderEachOnce) {
  SweepDoc d;
  d.pages[0].entries = "/Annots [100 0 R]";
  d.objects = {{100,
                "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /AP << /N << /On 101 0 R /Off 102 0 R >> "
                "/D 103 0 R >> >>"}};
  for (int i = 0; i < 3; ++i)
    d.streams.emplace_back(101 + i, "/BBox [0 0 9 9] /Resources " + std::string(kRes),
                           "BT /F1 9 Tf (s" + std::to_string(i) + "@example.com) Tj ET");
  const TextSweep s = sweep(build(d).str());
  EXPECT_EQ(where(s), (std::vector<std::pair<std::string, std::string>>{{"annotation:page1", "s0@example.com"},
                                                                        {"annotation:page1", "s1@example.com"},
                                                                        {"annotation:page1", "s2@example.com"}}));
  EXPECT_EQ(s.appearance_streams_swept, 3u);
}

// A raster page is image-only below 100 visible units: the page's own text
// and the text of its Form XObjects and appearances count together, and
// white space does not count. A rule drawn as a picture of one sample holds
// no writing: beside text a reader sees, its page is no raster page.
TEST(TextSweep, RasterPageNeedsOcrFromOneHundredUnits) {
  // Compared whole with s.notes below, so a change to the sweep's wording has to be made here too.
  const std::string image_only =
      "1 page(s) are effectively image-only (raster content, fewer than 100 extractable text characters) — this "
      "build never OCRs, so any text inside those images was not read";
  const std::string needs_ocr = "text drawn as raster images (needs OCR)";
  struct Row {
    const char* name;
    std::string page_text;   // shown on the page
    std::string form_text;   // shown by a Form XObject the page draws
    std::string annot_text;  // shown by an annotation appearance of the page
    bool image_only;
    const char* render_mode = "0";  // of the page's line
    bool rule = false;              // the page's picture is a 1 x 1 rule, not a 2 x 2 picture
    // Expected, not drawn: whether the page counts as a raster page. It is false only in the rows
    // with a rule beside visible text.
    bool raster = true;
  };
  const std::string a99(99, 'a');
  // 99 pairs of "a " make 198 characters but 99 visible ones, so a count that took in spaces would
  // wrongly pass 100.
  const std::string spaced = [] {
    std::string t;
    for (int i = 0; i < 99; ++i) t += "a ";
    return t;
  }();
  // Rows that stop after image_only take the defaults: visible text in mode 0, a 2 x 2 picture,
  // and a raster page. The sums sit on either side of the limit: 60 + 39 = 99 is image-only, 60 +
  // 40 = 100 is not.
  const Row rows[] = {
      {"99 page units", a99, "", "", true},
      {"100 page units", a99 + "a", "", "", false},
      {"99 units and 99 spaces", spaced, "", "", true},
      {"60 on the page, 39 in a form", std::string(60, 'a'), std::string(39, 'b'), "", true},
      {"60 on the page, 40 in a form", std::string(60, 'a'), std::string(40, 'b'), "", false},
      {"99 in an appearance", "", "", a99, true},
      {"1 on the page, 99 in an appearance", "a", "", a99, false},
      // A scan's layer: read by any reader, seen by no one.
      {"100 page units in render mode 3", a99 + "a", "", "", true, "3"},
      {"99 page units beside a rule", a99, "", "", false, "0", true, false},
      {"1 unit in an appearance beside a rule", "", "", "a", false, "0", true, false},
      {"100 page units in render mode 3 beside a rule", a99 + "a", "", "", true, "3", true},
      {"nothing but a rule", "", "", "", true, "0", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SweepDoc d;
    d.pages[0].resources = "<< /Font << /F1 5 0 R >> /XObject << /Im 100 0 R /Fx 101 0 R >> >>";
    // q and Q keep the picture's scaling to 100 x 100 away from the text and the form, which is
    // moved up 40 units. Tr outlasts ET, so the form would inherit mode 3; the rows with that mode
    // leave form_text empty.
    d.pages[0].content = "q 100 0 0 100 0 0 cm /Im Do Q BT /F1 9 Tf " + std::string(row.render_mode) + " Tr (" +
                         row.page_text + ") Tj ET q 1 0 0 1 0 40 cm /Fx Do Q";
    // A 2 x 2 grey picture needs four bytes, the rule one. The data passes through const char*,
    // which ends at the first zero byte, so a sample of 0 would cut the stream short.
    d.streams = {
        {100,
         row.rule ? "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
                  : "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
         row.rule ? "\x80" : "\x80\xc0\xc0\x80"},
        // Wide enough to show its line, and drawn above the page's own
        // line: text the form's box clips away, or that lies under later
        // text, is no text a person reads on the page.
        {101, "/Type /XObject /Subtype /Form /BBox [0 0 600 20] /Resources " + std::string(kRes),
         "BT /F1 9 Tf (" + row.form_text + ") Tj ET"},
        // The appearance, as wide, above the form's line: its box clips
        // it as a form's does.
        {102, "/BBox [0 0 600 20] /Resources " + std::string(kRes), "BT /F1 9 Tf (" + row.annot_text + ") Tj ET"}};
    // The rectangle is 600 x 20 like the appearance's box, so the text is placed without scaling,
    // from 70 to 90 units up and clear of the form at 40 to 60.
    d.pages[0].entries = "/Annots [<< /Subtype /Widget /Rect [0 70 600 90] /AP << /N 102 0 R >> >>]";
    const TextSweep s = sweep(build(d).str());
    // Page lists count from 0, whereas locations such as form-xobject:page1/Fx count from 1.
    EXPECT_EQ(s.raster_pages, row.raster ? std::vector<size_t>{0} : std::vector<size_t>{});
    EXPECT_EQ(s.image_only_pages, row.image_only ? std::vector<size_t>{0} : std::vector<size_t>{});
    // A raster page gets exactly one of the two notes, and a page that is not one gets none.
    EXPECT_EQ(s.notes, row.raster ? std::vector<std::string>{row.image_only ? image_only : needs_ocr}
                                  : std::vector<std::string>{});
    // The raster-only note leaves the sweep complete; an image-only page does not.
    EXPECT_EQ(s.complete, !row.image_only);
  }
}

TEST(TextSweep, EarlierRevisionsAreCountedFromEofMarkers) {
  FixturePdf pdf = build(SweepDoc{});
  EXPECT_FALSE(sweep(pdf.str()).earlier_revisions_scanned);
  // Appends an object with its own table and trailer, which ends the file with a second end
  // marker, as an incremental update does. The new object is referred to by nothing, so only the
  // marker can give it away.
  pdf.object(100, "<< /X 1 >>").xref_table().trailer().startxref();
  const TextSweep s = sweep(pdf.str());
  EXPECT_TRUE(s.earlier_revisions_scanned);
  EXPECT_TRUE(s.complete);
}

TEST(TextSweep, HostileStructuresStayBounded) {
  // Fifty forms listing each other: each is swept once.
  SweepDoc d;
  std::string all;
  // The list names all fifty forms and serves both the page and every form. Each form thus reaches
  // itself and all others, and a walk that kept no record of visited forms would branch fifty ways
  // at each level.
  for (int i = 0; i < 50; ++i) all += "/X" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
  for (int i = 0; i < 50; ++i)
    d.streams.emplace_back(100 + i, "/Subtype /Form /BBox [0 0 9 9] /Resources << /XObject << " + all + ">> >>",
                           "0 0 m");
  d.pages[0].resources = "<< /XObject << " + all + ">> >>";
  // An appearance dictionary that refers to itself.
  d.pages[0].entries = "/Annots [<< /Subtype /Widget /Rect [0 0 1 1] /AP << /N 200 0 R >> >>]";
  // Object 200 leads to 201, and 201 leads back to 200 and to itself. No stream lies on any path,
  // so no appearance can be swept and the result may not be called complete.
  d.objects = {{200, "<< /A << /B 201 0 R >> >>"}, {201, "<< /C 200 0 R /D << /E 201 0 R >> >>"}};
  const TextSweep s = sweep(build(d).str());
  EXPECT_EQ(s.form_xobjects_swept, 50u);
  EXPECT_EQ(s.appearance_streams_swept, 0u);
  EXPECT_FALSE(s.complete);
}

// The dictionaries are direct and have no object numbers, so remembering visited objects cannot
// end this walk; only the depth limit can.
TEST(TextSweep, SelfReferringAppearanceStopsAtDepth32) {
  const Document doc;
  // A chain of 40 direct dictionaries never reaching a stream.
  Object chain{Dictionary()};
  for (int i = 0; i < 40; ++i) {
    Dictionary next;
    // Each turn wraps the chain so far in a new dictionary, which makes 41 dictionaries in all,
    // the innermost one empty.
    next.set("N", chain);
    chain = Object(std::move(next));
  }
  DecodeBudget budget;
  const RegexLimits limits;
  EmbeddedSweep state(doc, compile_detectors(), budget, limits);
  scan_appearance(state, chain, 0);
  // The abandoned chain counts once, not once for each level passed.
  EXPECT_EQ(state.unreadable, 1u);
  EXPECT_EQ(state.appearances_swept, 0u);
}

TEST(TextSweep, DecodeBudgetMarksStreamsMetAfterItIsSpent) {
  SweepDoc d;
  std::string names;
  // Unpacks to 4096 spaces and the 5 bytes of "BT ET": 4101 bytes, the unit the budget below is
  // built from.
  const std::string bomb = testing::flate_compress(std::string(4096, ' ') + "BT ET");
  for (int i = 0; i < 20; ++i) {
    names += "/B" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    d.streams.emplace_back(100 + i, "/Subtype /Form /BBox [0 0 9 9] /Filter /FlateDecode", bomb);
  }
  auto loaded = Document::load(build(d).str());
  ASSERT_TRUE(loaded.ok());
  Dictionary resources;
  auto xobjects = parse_pdf_value("<< " + names + ">>");
  ASSERT_TRUE(xobjects.ok());
  resources.set("XObject", *xobjects);
  // 20,506 bytes: five streams fit and leave a single byte over, so the sixth is the first to
  // fail.
  DecodeBudget budget(4101 * 5 + 1);
  const RegexLimits limits;
  EmbeddedSweep state(*loaded, compile_detectors(), budget, limits);
  // Called directly and not through the whole-document sweep, so that a budget this small can be
  // passed in.
  scan_form_xobjects(state, resources, 0, 0);
  // All 20 count as swept although only five could be read; the other 15 show in unreadable.
  EXPECT_EQ(state.forms_swept, 20u);
  EXPECT_EQ(state.unreadable, 15u);
  // Zero and not one: the failing sixth stream uses up the byte left over, so later streams cannot
  // start on it.
  EXPECT_EQ(budget.remaining(), 0u);
}

}  // namespace
}  // namespace veskar
