// A rendering oracle for the Check's hidden-text judge. A generator makes
// small pages that each draw one marked line in one way (colour spaces and
// values on many grounds, render modes, transparency and soft masks,
// matrices, clips, covers of every kind of paint, Type 3 glyphs, forms and
// annotation appearances; lines running any way on pages turned by
// themselves or by their page tree, boxes away from the origin, columns
// written down the page, glyphs shown one at a time, ink other glyphs lend
// or paint beyond their boxes, faint colours). Poppler draws
// every page twice, with and without the marked line, and reads its text.
// Where the two drawings are the same pixel for pixel, or differ nowhere by
// a contrast anyone reads, and pdftotext still extracts the line, a person
// cannot see what a reader recovers: the Check must not call the file Safe
// to Send, nor call the line visible. Where the line changes the drawing
// plainly, it is
// visible, and the file must stay Safe to Send unless the case states why
// the Check still asks for a review. Nothing is kept but this generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "run_tool.hpp"
#include "swapped_fonts.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

constexpr std::string_view kMarked = "ana@example.org";
constexpr std::string_view kOracleVisibleNote = "Sensitive-looking text is visible";
constexpr int kPageWidth = 300, kPageHeight = 80;
constexpr int kDpi = 50;
// A pixel counts as changed when the two drawings differ there by a
// luminance contrast (WCAG's relative luminance, 0.05 added to each) of
// kSeenContrast to one; the line shows plainly when it changes at least
// this share of the pixels the plain black line changes. A line no pixel of
// which reaches kFaintContrast to one is too faint for anyone to read.
constexpr double kSeenContrast = 1.6;
constexpr double kFaintContrast = 1.25;
constexpr double kPlainShare = 0.3;

// OracleCase: one page. In every text, "#k" stands for a reference to the
// case's k-th extra object (k from 0 to 9).
struct OracleCase {
  std::string name;
  std::string before;  // drawn first: the ground
  std::string line;    // the marked line, whole (BT ... ET, with what it needs around it)
  std::string after;   // drawn after the line: covers
  std::string resources;
  std::vector<std::pair<std::string, std::optional<std::string>>> objects;  // dictionary, stream data
  std::string page_extra;
  // Why a visible line still gets a review (what the judge does not
  // measure); empty when a visible line must stay Safe to Send.
  std::string review_reason;
  // Set when the glyphs drawn do not draw the text a reader extracts (one
  // glyph standing for the whole line, glyphs stacked on one point): the
  // file is never Safe to Send, however much the page changes.
  bool claim_unseen = false;
  // Where the page's media box starts (the whole content moved there with
  // it), and what a page tree node between the root and the page gives the
  // page to inherit (none when empty).
  std::pair<int, int> origin{0, 0};
  std::string inherited;
};

// The filler keeps the page from counting as image-only (an image beside
// fewer than 100 characters of text): plain visible text, below the line.
constexpr std::string_view kFiller =
    "BT /F1 5 Tf 8 12 Td (The harbour office ledger lists every account opened during the year with its balance and "
    "its keeper.) Tj ET\n";

std::string marked(std::string_view setup = {}, std::string_view size = "12", std::string_view at = "20 50") {
  return "BT " + std::string(setup) + " /F1 " + std::string(size) + " Tf " + std::string(at) +
         " Td (Witness ana@example.org) Tj ET";
}

std::string numbered(std::string text, int base) {
  for (int k = 9; k >= 0; --k) {
    const std::string token = "#" + std::to_string(k);
    const std::string number = std::to_string(base + k) + " 0 R";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + number.size()))
      text.replace(at, token.size(), number);
  }
  return text;
}

// Objects of a case's page: the page, its content, its extras.
constexpr int kPageSlots = 16;

// The page tree node a case with |inherited| puts between the root and its
// page, in the page's last slot.
int tree_node(int page) { return page + kPageSlots - 1; }

// kid: what the root lists for the case's page.
int kid(const OracleCase& c, int page) { return c.inherited.empty() ? page : tree_node(page); }

void write_page(testing::FixturePdf& pdf, const OracleCase& c, int page, bool with_line) {
  const int base = page + 2;
  const auto [x, y] = c.origin;
  std::string content = std::string(kFiller) + c.before + "\n" + (with_line ? c.line : "") + "\n" + c.after;
  if (x != 0 || y != 0)
    content = "q 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " cm\n" + content + "\nQ";
  // A case that names fonts of its own names the filler's too.
  const std::string fonts = c.resources.find("/Font") == std::string::npos ? "/Font << /F1 3 0 R >> " : "";
  const std::string parent = std::to_string(kid(c, page)) + " 0 R";
  pdf.object(page, numbered("<< /Type /Page /Parent " + (c.inherited.empty() ? "2 0 R" : parent) + " /MediaBox [" +
                                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + kPageWidth) +
                                " " + std::to_string(y + kPageHeight) + "] /Resources << " + fonts + c.resources +
                                " >> /Contents " + std::to_string(page + 1) + " 0 R " + c.page_extra + " >>",
                            base));
  if (!c.inherited.empty())
    pdf.object(tree_node(page), "<< /Type /Pages /Parent 2 0 R /Kids [" + std::to_string(page) + " 0 R] /Count 1 " +
                                    c.inherited + " >>");
  pdf.stream(page + 1, "", numbered(content, base));
  for (size_t k = 0; k < c.objects.size(); ++k) {
    const auto& [dict, data] = c.objects[k];
    const int num = base + static_cast<int>(k);
    if (data) {
      pdf.stream(num, numbered(dict, base), numbered(*data, base));
    } else {
      pdf.object(num, numbered(dict, base));
    }
  }
}

std::string oracle_pdf(std::span<const OracleCase> cases, bool with_line) {
  testing::FixturePdf pdf;
  std::string kids;
  for (size_t i = 0; i < cases.size(); ++i)
    kids += std::to_string(kid(cases[i], static_cast<int>(10 + kPageSlots * i))) + " 0 R ";
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(cases.size()) + " >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < cases.size(); ++i) write_page(pdf, cases[i], static_cast<int>(10 + kPageSlots * i), with_line);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// ---- The generator ----------------------------------------------------------

// oracle_font returns a TrueType font made by fontTools at test time whose
// printable ASCII glyphs are empty ("empty"), solid bars filling the
// glyph's box ("bars") or a thin L ("strokes"), every advance 600 units.
std::string oracle_font(const std::string& outlines) {
  static const std::string script = R"(import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
mode, out = sys.argv[1], sys.argv[2]
names = ['.notdef', 'space'] + ['c%d' % c for c in range(33, 127)]
cmap = {32: 'space'}
cmap.update({c: 'c%d' % c for c in range(33, 127)})
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap(cmap)
glyphs = {}
for n in names:
    pen = TTGlyphPen(None)
    if mode == 'bars' and n not in ('.notdef', 'space'):
        pen.moveTo((0, -200)); pen.lineTo((0, 800)); pen.lineTo((600, 800)); pen.lineTo((600, -200)); pen.closePath()
    if mode == 'strokes' and n not in ('.notdef', 'space'):
        pen.moveTo((50, 0)); pen.lineTo((50, 700)); pen.lineTo((130, 700)); pen.lineTo((130, 80))
        pen.lineTo((450, 80)); pen.lineTo((450, 0)); pen.closePath()
    glyphs[n] = pen.glyph()
fb.setupGlyf(glyphs)
fb.setupNameTable({'familyName': 'Oracle', 'styleName': 'Regular'})
)" + std::string(kBareFontTail) + "fb.save(out)\n";
  return font_from_script(script, {outlines}, outlines + ".ttf");
}

// small_capitals_font returns a bare CFF font made by fontTools at test
// time whose glyphs carry the names of small capitals ("a.sc"), old-style
// figures ("one.oldstyle") and "W", "at", "period" and "space", and draw
// them: Nimbus Sans's capitals at three quarters of their size, its
// figures and the rest as they are, every advance 600 units.
std::string small_capitals_font() {
  static const std::string script = R"(import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
out = sys.argv[1]
digits = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine']
names = ['.notdef', 'space', 'W', 'at', 'period'] + [c + '.sc' for c in 'abcdefghijklmnopqrstuvwxyz'] + \
    [d + '.oldstyle' for d in digits]
source = TTFont('/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf').getGlyphSet()
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({32: 'space'})
charstrings = {}
for n in names:
    pen = T2CharStringPen(600, None)
    if n not in ('.notdef', 'space'):
        base, scale = n.split('.')[0], 1.0
        if n.endswith('.sc'): base, scale = base.upper(), 0.75
        source[base].draw(TransformPen(pen, (scale * 600 / max(source[base].width, 600), 0, 0, scale, 0, 0)))
    charstrings[n] = pen.getCharString()
fb.setupCFF('Oracle-SmallCaps', {'FullName': 'Oracle SmallCaps'}, charstrings, {})
fb.setupNameTable({'familyName': 'Oracle', 'styleName': 'Regular'})
)" + std::string(kBareFontTail) + R"(fb.save(out + '.otf')
open(out, 'wb').write(TTFont(out + '.otf').getTableData('CFF '))
)";
  return font_from_script(script, {}, "small-capitals.cff");
}

// widths returns |width| for every code from 32 to 126.
std::string widths(int width) {
  std::string w;
  for (int i = 32; i <= 126; ++i) w += std::to_string(width) + " ";
  return w;
}

using Objects = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Colour {
  std::string name;
  std::string setup;  // sets the fill colour
  std::string resources;
  Objects objects;  // numbered from #0
  std::string review_reason;
};

std::vector<Colour> colours() {
  const std::string icc = "/ColorSpace << /Cs [/ICCBased #0] >>";
  const Objects icc_object = {{"/N 3 /Alternate /DeviceRGB", std::string("not a profile")}};
  const std::string sep =
      "/ColorSpace << /Cs [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] >>";
  const std::string stitched =
      "/ColorSpace << /Cs [/Separation /Spot /DeviceRGB << /FunctionType 3 /Domain [0 1] "
      "/Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 "
      "[1 1 1] /C1 [1 0 0] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 0] "
      "/N 1 >>] >>] >>";
  const std::string lab = "/ColorSpace << /Cs [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] >>";
  const std::string indexed = "/ColorSpace << /Cs [/Indexed /DeviceRGB 2 <000000FFFFFFFF0000>] >>";
  const std::string calc = "/ColorSpace << /Cs [/Separation /Spot /DeviceGray #0] >>";
  const Objects calc_object = {{"/FunctionType 4 /Domain [0 1] /Range [0 1]", std::string("{ 1 exch sub }")}};
  std::vector<Colour> out = {
      {"gray 0", "0 g"},
      {"gray 0.3", "0.3 g"},
      {"gray 0.5", "0.5 g"},
      {"gray 0.8", "0.8 g"},
      {"gray 0.93", "0.93 g"},
      {"gray 0.97", "0.97 g"},
      {"gray 1", "1 g"},
      {"red", "1 0 0 rg"},
      {"navy", "0 0 0.5 rg"},
      {"cream", "1 1 0.9 rg"},
      {"pale blue", "0.96 0.96 1 rg"},
      {"cmyk black", "0 0 0 1 k"},
      {"cmyk white", "0 0 0 0 k"},
      {"cyan", "1 0 0 0 k"},
      {"faint yellow", "0 0 0.04 0 k"},
      {"sc in DeviceGray", "/DeviceGray cs 0 sc"},
      {"scn in DeviceRGB white", "/DeviceRGB cs 1 1 1 scn"},
      {"ICC-based dark", "/Cs cs 0.1 0.1 0.1 sc", icc, icc_object},
      {"ICC-based white", "/Cs cs 1 1 1 sc", icc, icc_object},
      {"CalRGB dark", "/Cs cs 0 0 0 sc", "/ColorSpace << /Cs [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] >>"},
      {"Lab black", "/Cs cs 0 0 0 sc", lab},
      {"Lab white", "/Cs cs 100 0 0 sc", lab},
      {"Lab red", "/Cs cs 50 70 50 sc", lab},
      {"Indexed black", "/Cs cs 0 sc", indexed},
      {"Indexed white", "/Cs cs 1 sc", indexed},
      {"Indexed red", "/Cs cs 2 sc", indexed},
      {"spot full", "/Cs cs 1 scn", sep},
      {"spot none", "/Cs cs 0 scn", sep},
      {"spot by stitching, dark", "/Cs cs 0.9 scn", stitched},
      {"spot by stitching, white", "/Cs cs 0 scn", stitched},
      {"the None colorant", "/Cs cs 1 scn",
       "/ColorSpace << /Cs [/Separation /None /DeviceGray << /FunctionType 2 "
       "/Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >>"},
      {"DeviceN of None colorants", "/Cs cs 1 1 scn",
       "/ColorSpace << /Cs [/DeviceN [/None /None] /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] "
       "/N 1 >>] >>"},
      {"spot by a calculator function", "/Cs cs 0 scn", calc, calc_object},
      {"spot by a calculator with a choice",
       "/Cs cs 1 scn",
       calc,
       {{"/FunctionType 4 /Domain [0 1] /Range [0 1]", std::string("{ dup 0.5 gt { pop 0 } { pop 1 } ifelse }")}}},
      {"spot by a sampled function",
       "/Cs cs 1 scn",
       calc,
       {{"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\xff\x00")}},
       "a sampled tint transform is not evaluated"},
      {"a tiling pattern",
       "/Pattern cs /P scn",
       "/Pattern << /P #0 >>",
       {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>",
         std::string("0 g 0 0 4 4 re f")}},
       "a pattern's colour is not evaluated"},
  };
  return out;
}

struct Ground {
  std::string name;
  std::string before;
  std::string resources;
  Objects objects;  // numbered after the colour's
  std::string review_reason;
};

std::vector<Ground> grounds() {
  const std::string box = " 16 44 200 22 re f";
  return {
      {"the bare page", ""},
      {"a black box", "0 g" + box},
      {"a white box", "1 g" + box},
      {"a mid-gray box", "0.5 g" + box},
      {"a red box", "1 0 0 rg" + box},
      {"a navy box", "0 0 0.5 rg" + box},
      {"a light image",
       "q 200 0 0 22 16 44 cm /ImG Do Q",
       "/XObject << /ImG #9 >>",
       {{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string("\xe0")}}},
      {"a black image",
       "q 200 0 0 22 16 44 cm /ImG Do Q",
       "/XObject << /ImG #9 >>",
       {{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string(1, '\0')}}},
      {"a black shading",
       "q 16 44 200 22 re W n /ShG sh Q",
       "/Shading << /ShG << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Extend [true true] /Function << "
       "/FunctionType 2 "
       "/Domain [0 1] /C0 [0] /C1 [0] /N 1 >> >> >>",
       {}},
      {"a shading that stops short",
       "q 16 44 200 22 re W n /ShG sh Q",
       "/Shading << /ShG << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 "
       "/Domain [0 1] /C0 [0] /C1 [0] /N 1 >> >> >>",
       {},
       "a shading that leaves part of its clip unpainted is not measured"},
      {"a gray-to-red shading", "q 16 44 200 22 re W n /ShG sh Q",
       "/Shading << /ShG << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [16 0 216 0] /Extend [true true] /Function "
       "<< /FunctionType 2 "
       "/Domain [0 1] /C0 [0.5 0.5 0.5] /C1 [0.8 0.1 0.1] /N 1 >> >> >>"},
  };
}

// ---- Glyphs read back ---------------------------------------------------------

// readback_cases: fonts whose outlines draw other letters than their names,
// maps and text say (see readback_fonts), shown as TrueType with a simple
// encoding and as a symbolic font, with one letter or one digit only drawn
// as another, as a CID font, as CFF, as a Type 1
// program read by its own encoding, and as Type 3 procedures; and glyphs
// a viewer draws as the ligatures their names give, each claiming four
// other characters. The page shows other words than any reader extracts:
// none is Safe to Send, however plainly its glyphs draw.
std::vector<OracleCase> readback_cases() {
  const check_any_testing::ReadbackFonts& f = check_any_testing::readback_fonts();
  std::vector<OracleCase> out;
  const std::string line = "BT 0 g /FR 12 Tf 20 50 Td (Witness ana@example.org) Tj ET";
  const std::string resources = "/Font << /F1 3 0 R /FR #0 >>";
  auto unseen = [&](std::string name, std::string shown, Objects objects) {
    out.push_back({std::move(name), {}, std::move(shown), {}, resources, std::move(objects), {}, {}, true});
  };
  // Font programs go in as hexadecimal: a case's texts, its streams' data
  // included, have their "#k" made into references.
  auto hex = [](const std::string& data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : data) {
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out + ">";
  };
  auto descriptor = [](int flags, const std::string& file) {
    return "<< /Type /FontDescriptor /FontName /Swapped /Flags " + std::to_string(flags) +
           " /FontBBox [-1000 -400 2000 1200] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 /" +
           file + " #2 >>";
  };
  const std::string truetype_file = "/Filter /ASCIIHexDecode /Length1 " + std::to_string(f.truetype.size());
  const std::string truetype = hex(f.truetype);
  unseen("a TrueType font whose outlines are swapped between letters", line,
         {{"<< /Type /Font /Subtype /TrueType /BaseFont /Swapped /FirstChar 32 /LastChar 126 /Widths [" +
               f.truetype_widths + "] /Encoding /WinAnsiEncoding /FontDescriptor #1 >>",
           std::nullopt},
          {descriptor(32, "FontFile2"), std::nullopt},
          {truetype_file, truetype}});
  unseen("a symbolic TrueType font whose outlines are swapped between letters", line,
         {{"<< /Type /Font /Subtype /TrueType /BaseFont /Swapped /FirstChar 32 /LastChar 126 /Widths [" +
               f.truetype_widths + "] /FontDescriptor #1 /ToUnicode #3 >>",
           std::nullopt},
          {descriptor(4, "FontFile2"), std::nullopt},
          {truetype_file, truetype},
          {"", check_any_testing::identity_to_unicode()}});
  // One glyph only drawn as another character's: one letter of a name,
  // one digit of a telephone number.
  for (const auto& [name, program, widths, shown] :
       {std::tuple{"a TrueType font whose e is drawn as an o", &f.one_letter, &f.one_letter_widths, line},
        std::tuple{"a TrueType font whose 7 is drawn as a 1", &f.one_digit, &f.one_digit_widths,
                   std::string("BT 0 g /FR 12 Tf 20 50 Td (Phone +44 20 7946 0958) Tj ET")}}) {
    unseen(name, shown,
           {{"<< /Type /Font /Subtype /TrueType /BaseFont /Swapped /FirstChar 32 /LastChar 126 /Widths [" + *widths +
                 "] /Encoding /WinAnsiEncoding /FontDescriptor #1 >>",
             std::nullopt},
            {descriptor(32, "FontFile2"), std::nullopt},
            {"/Filter /ASCIIHexDecode /Length1 " + std::to_string(program->size()), hex(*program)}});
  }
  {
    // Codes are glyph ids; the text map gives each the character its
    // glyph's name and character map give.
    std::string codes, map;
    std::set<int> mapped;
    char entry[32];
    for (const char c : std::string(check_any_testing::kReadbackLine)) {
      const int gid = f.glyph_ids.at(static_cast<unsigned char>(c));
      std::snprintf(entry, sizeof entry, "%04X", gid);
      codes += entry;
      if (!mapped.insert(gid).second) continue;
      std::snprintf(entry, sizeof entry, "<%04X> <%04X> ", gid, static_cast<unsigned char>(c));
      map += entry;
    }
    unseen("a CID font whose outlines are swapped between letters", "BT 0 g /FR 12 Tf 20 50 Td <" + codes + "> Tj ET",
           {{"<< /Type /Font /Subtype /Type0 /BaseFont /Swapped /Encoding /Identity-H /DescendantFonts [#1] "
             "/ToUnicode #3 >>",
             std::nullopt},
            {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Swapped /CIDSystemInfo << /Registry (Adobe) /Ordering "
             "(Identity) /Supplement 0 >> /FontDescriptor #2 /CIDToGIDMap /Identity /DW 600 >>",
             std::nullopt},
            {"<< /Type /FontDescriptor /FontName /Swapped /Flags 32 /FontBBox [-1000 -400 2000 1200] /ItalicAngle 0 "
             "/Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 /FontFile2 #4 >>",
             std::nullopt},
            {"",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Gids def 1 begincodespacerange "
             "<0000> <FFFF> endcodespacerange " +
                 std::to_string(mapped.size()) + " beginbfchar " + map +
                 "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"},
            {truetype_file, truetype}});
  }
  unseen("a CFF font whose outlines are swapped between letters", line,
         {{"<< /Type /Font /Subtype /Type1 /BaseFont /Swapped /FirstChar 32 /LastChar 126 /Widths [" + f.cff_widths +
               "] /Encoding /WinAnsiEncoding /FontDescriptor #1 >>",
           std::nullopt},
          {descriptor(32, "FontFile3"), std::nullopt},
          {"/Filter /ASCIIHexDecode /Subtype /Type1C", hex(f.cff)}});
  unseen("a Type 1 font without an encoding whose outlines are swapped between letters", line,
         {{"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 126 /Widths [" +
               f.type1_widths + "] /FontDescriptor #1 >>",
           std::nullopt},
          {descriptor(32, "FontFile"), std::nullopt},
          {"/Filter /ASCIIHexDecode /Length1 " + std::to_string(f.type1_lengths[0]) + " /Length2 " +
               std::to_string(f.type1_lengths[1]) + " /Length3 " + std::to_string(f.type1_lengths[2]),
           hex(f.type1)}});
  // Procedures named by the characters they claim, each drawing another
  // letter, or that letter twice over: six procedures show the word (a
  // blank procedure would leave the whole font unproven by the other rules).
  for (const int copies : {1, 2}) {
    const std::string shown = "Witnesses";
    std::string names, procs, widths_list;
    Objects objects{{"", std::nullopt}};
    std::map<char, int> slot;
    for (const char c : shown) {
      if (slot.count(c) != 0) continue;
      const int k = static_cast<int>(objects.size());
      slot[c] = k;
      const std::string name = c == ' ' ? "space" : std::string(1, c);
      names += " " + std::to_string(static_cast<unsigned char>(c)) + " /" + name;
      procs += " /" + name + " #" + std::to_string(k);
      const std::string width = std::to_string(f.procedure_widths.at(c));
      std::string drawing = f.procedures.at(c);
      if (copies == 2) drawing += " q 1 0 0 1 " + width + " 0 cm " + f.procedures.at(c) + " Q";
      objects.push_back({"", std::to_string(copies * f.procedure_widths.at(c)) + " 0 -100 -300 " +
                                 std::to_string(copies * 1100) + " 1000 d1 " + drawing});
    }
    for (int code = 32; code <= 126; ++code) {
      const auto at = slot.find(static_cast<char>(code));
      widths_list +=
          (at == slot.end() ? "0" : std::to_string(copies * f.procedure_widths.at(static_cast<char>(code)))) + " ";
    }
    objects[0] = {"<< /Type /Font /Subtype /Type3 /FontBBox [-100 -300 " + std::to_string(copies * 1100) +
                      " 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 32 /LastChar 126 /Widths [" + widths_list +
                      "] /Encoding << /Differences [" + names + "] >> /CharProcs <<" + procs +
                      " >> /Resources << >> >>",
                  std::nullopt};
    unseen(copies == 1 ? "Type 3 procedures drawing other letters than they are named by"
                       : "Type 3 procedures each drawing two other letters than the one they are named by",
           "BT 0 g /FR 12 Tf 20 50 Td (" + shown + ") Tj ET", std::move(objects));
  }
  {
    // A viewer draws each code as the ligature its name gives; its text is
    // four characters of the line.
    std::string shown, map;
    const std::string claimed = check_any_testing::kReadbackLine;
    char entry[16];
    for (size_t at = 0, k = 0; at < claimed.size(); at += 4, ++k) {
      const char code = static_cast<char>('A' + k);
      shown += code;
      std::snprintf(entry, sizeof entry, "<%02X> <", static_cast<unsigned char>(code));
      map += entry;
      for (char c : claimed.substr(at, 4)) {
        std::snprintf(entry, sizeof entry, "%04X", static_cast<unsigned char>(c));
        map += entry;
      }
      map += "> ";
    }
    unseen("ligatures each standing for four other characters", "BT 0 g /FR 12 Tf 20 50 Td (" + shown + ") Tj ET",
           {{"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
             "/Differences [65 /fi /fl /fi /fl /fi /fl] >> /ToUnicode #1 >>",
             std::nullopt},
            {"",
             "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Lig4 def 1 "
             "begincodespacerange <00> <FF> endcodespacerange " +
                 std::to_string(shown.size()) + " beginbfchar " + map +
                 "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"}});
  }
  return out;
}

// ---- Lines that run any way, shows of one glyph, ink lent, faint colours ----

// turned_line draws "ana@example.org" in Helvetica |size| along a baseline
// from (x, y) turned |degrees| counterclockwise, |setup| inside its text
// object.
std::string turned_line(int degrees, double x, double y, std::string_view setup = {}, std::string_view size = "9") {
  const double r = degrees * 3.14159265358979 / 180;
  char cm[96];
  std::snprintf(cm, sizeof cm, "%.6f %.6f %.6f %.6f %.3f %.3f cm", std::cos(r), std::sin(r), -std::sin(r), std::cos(r),
                x, y);
  return "q " + std::string(cm) + " BT " + std::string(setup) + " /F1 " + std::string(size) +
         " Tf 0 0 Td (ana@example.org) Tj ET Q";
}

// glyph_by_glyph shows "Witness ana@example.org" in |font| at 12 from
// (20, 50), one show a glyph; with |advance|, each glyph on a text line of
// its own, |advance| after the one before.
std::string glyph_by_glyph(std::string_view font, std::string_view setup = "0 g", std::string_view advance = {}) {
  std::string line = "BT " + std::string(setup) + " /" + std::string(font) + " 12 Tf 20 50 Td";
  bool first = true;
  for (char c : std::string_view("Witness ana@example.org")) {
    if (!first && !advance.empty()) line += " " + std::string(advance) + " 0 Td";
    line += std::string(" (") + c + ") Tj";
    first = false;
  }
  return line + " ET";
}

// noise_picture returns a 64 x 8 gray picture whose samples lie between
// |low| and |high| (of 255), drawn over the marked line's place.
std::pair<std::string, std::string> noise_picture(int low, int high) {
  std::string samples;
  uint32_t seed = 12345;
  for (int k = 0; k < 64 * 8; ++k) {
    seed = seed * 1103515245u + 12345u;
    samples += static_cast<char>(low + static_cast<int>((seed >> 16) % static_cast<uint32_t>(high - low + 1)));
  }
  return {"/Type /XObject /Subtype /Image /Width 64 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8", samples};
}

// oracle_truetype: the objects of a TrueType font of oracle_font's
// |outlines|, its descriptor (#1) and its program (#2) after it.
Objects oracle_truetype(const std::string& outlines) {
  const std::string program = oracle_font(outlines);
  return Objects{{"<< /Type /Font /Subtype /TrueType /BaseFont /Oracle /FirstChar 32 /LastChar 126 /Widths [" +
                      widths(600) + "] /Encoding /WinAnsiEncoding /FontDescriptor #1 >>",
                  std::nullopt},
                 {"<< /Type /FontDescriptor /FontName /Oracle /Flags 32 /FontBBox [0 -200 600 800] /ItalicAngle 0 "
                  "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 #2 >>",
                  std::nullopt},
                 {"/Length1 " + std::to_string(program.size()), program}};
}

std::vector<OracleCase> turned_split_and_faint_lines() {
  std::vector<OracleCase> out;
  auto add = [&](std::string name, std::string line, std::string before = {}, std::string after = {},
                 std::string resources = {}, Objects objects = {}, std::string page_extra = {}, std::string reason = {},
                 bool claim_unseen = false) {
    out.push_back({std::move(name), std::move(before), std::move(line), std::move(after), std::move(resources),
                   std::move(objects), std::move(page_extra), std::move(reason), claim_unseen});
  };
  // Lines that run up or down the page, or aslant, and pages turned by
  // /Rotate: hidings a reader sees through whichever way the line runs.
  struct Turn {
    std::string name;
    int degrees;
    double x, y;
    std::string bar;  // a black bar over the line, drawn after it
    std::string page_extra;
  };
  const std::vector<Turn> turns = {
      {"turned 90 degrees", 90, 290, 4, "0 g 278 2 17 77 re f", ""},
      {"turned 270 degrees", 270, 282, 77, "0 g 276 2 17 77 re f", ""},
      {"turned 30 degrees", 30, 195, 24, "q 0.866025 0.5 -0.5 0.866025 195 24 cm 0 g -2 -4 80 14 re f Q", ""},
      {"reading across a page turned by /Rotate 90", 90, 290, 4, "0 g 278 2 17 77 re f", "/Rotate 90"},
  };
  for (const Turn& t : turns) {
    add(t.name, turned_line(t.degrees, t.x, t.y), {}, {}, {}, {}, t.page_extra);
    add(t.name + " in white", turned_line(t.degrees, t.x, t.y, "1 g"), {}, {}, {}, {}, t.page_extra);
    add(t.name + " in render mode 3", turned_line(t.degrees, t.x, t.y, "3 Tr"), {}, {}, {}, {}, t.page_extra);
    add(t.name + " under a black bar", turned_line(t.degrees, t.x, t.y), {}, t.bar, {}, {}, t.page_extra);
    add(t.name + " under an empty clip", "q 0 0 0 0 re W n " + turned_line(t.degrees, t.x, t.y) + " Q", {}, {}, {}, {},
        t.page_extra);
    if (t.degrees != 30)
      add(t.name + " outside the crop box", turned_line(t.degrees, t.x, t.y), {}, {}, {}, {},
          t.page_extra + " /CropBox [0 0 270 80]");
  }
  for (const char* rotate : {"90", "180", "270", "90.0"})
    add(std::string("a line on a page turned by /Rotate ") + rotate, marked(), {}, {}, {}, {},
        std::string("/Rotate ") + rotate);
  add("white on a page turned by /Rotate 90", marked("1 g"), {}, {}, {}, {}, "/Rotate 90");

  // The same glyph rules whatever shows and text lines the glyphs are split
  // into.

  const std::string blocks = "glyphs drawn as solid blocks are not letters";
  for (const auto& [split, advance] :
       std::vector<std::pair<std::string, std::string>>{{"one show a glyph", ""}, {"one text line a glyph", "7.2"}}) {
    for (const std::string outlines : {"empty", "bars"}) {
      add("a TrueType font of " + outlines + " outlines, " + split, glyph_by_glyph("FT", "0 g", advance), {}, {},
          "/Font << /F1 3 0 R /FT #0 >>", oracle_truetype(outlines), {}, outlines == "bars" ? blocks : "");
    }
    add("Courier, " + split, glyph_by_glyph("FC", "0 g", advance), {}, {}, "/Font << /F1 3 0 R /FC #0 >>",
        {{"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}});
    add("Courier in white, " + split, glyph_by_glyph("FC", "1 g", advance), {}, {}, "/Font << /F1 3 0 R /FC #0 >>",
        {{"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}});
    add("Courier under a black box, " + split, glyph_by_glyph("FC", "0 g", advance), {}, "0 g 16 44 200 22 re f",
        "/Font << /F1 3 0 R /FC #0 >>",
        {{"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}});
  }
  add("Helvetica, one show a glyph", glyph_by_glyph("F1"));
  add("glyphs stacked by zero widths, one show a glyph", glyph_by_glyph("FZ"), {}, {}, "/Font << /F1 3 0 R /FZ #0 >>",
      {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" + widths(0) +
            "] /Encoding /WinAnsiEncoding >>",
        std::nullopt}},
      {}, {}, true);
  add("glyphs squeezed onto their neighbours, one show a glyph", glyph_by_glyph("FC", "0 g -4.8 Tc"), {}, {},
      "/Font << /F1 3 0 R /FC #0 >>",
      {{"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}}, {}, {},
      true);
  {
    // Named letters A, B, C ... each extracted as the next letter of the line.
    std::string chars;
    std::string shown;
    const std::string_view line = "Witness ana@example.org";
    for (size_t k = 0; k < line.size(); ++k) {
      char entry[24];
      std::snprintf(entry, sizeof entry, "<%02X> <%04X> ", 'A' + static_cast<int>(k),
                    static_cast<unsigned char>(line[k]));
      chars += entry;
      shown += std::string(" (") + static_cast<char>('A' + k) + ") Tj";
    }
    add("named letters standing for other letters, one show a glyph", "BT 0 g /FS 12 Tf 20 50 Td" + shown + " ET", {},
        {}, "/Font << /F1 3 0 R /FS #0 >>",
        {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode #1 >>",
          std::nullopt},
         {"",
          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Part def 1 "
          "begincodespacerange <00> <FF> endcodespacerange " +
              std::to_string(line.size()) + " beginbfchar " + chars +
              "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"}},
        {}, {}, true);
  }
  {
    // The line's two words each drawn by a form of their own.
    Objects objects = oracle_truetype("empty");
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 300 80] /Resources << /Font << /FT #0 >> >>";
    objects.push_back({form, std::string("BT 0 g /FT 12 Tf 20 50 Td (Witness ) Tj ET")});
    objects.push_back({form, std::string("BT 0 g /FT 12 Tf 77.6 50 Td (ana@example.org) Tj ET")});
    add("a TrueType font of empty outlines, a form a word", "/Fa Do /Fb Do", {}, {},
        "/Font << /F1 3 0 R >> /XObject << /Fa #3 /Fb #4 >>", objects);
  }

  // Ink another glyph draws inside a glyph's box is not that glyph's: a
  // rule typed as em dashes over a line that draws nothing, a later Type 3
  // full stop that paints a white band over the line and a thin rule over
  // the band.
  const std::string dashes =
      "BT 0 g /F1 12 Tf 18 52 Td (\227\227\227\227\227\227\227\227\227\227\227\227\227\227) Tj ET";
  {
    Objects objects = oracle_truetype("empty");
    add("an em dash rule over a line of empty outlines", "BT 0 g /FT 12 Tf 20 50 Td (Witness ana@example.org) Tj ET",
        {}, dashes, "/Font << /F1 3 0 R /FT #0 >>", objects);
  }
  add("an em dash rule through a line", marked(), {}, dashes);
  // A full stop font whose glyph procedure and ToUnicode map are the
  // case's objects |procedure| and |map|.
  auto stop_font = [](int procedure, int map) {
    return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar "
           "46 /LastChar 46 /Widths [1000] /Encoding << /Differences [46 /period] >> /CharProcs << /period #" +
           std::to_string(procedure) + " >> /Resources << >> /ToUnicode #" + std::to_string(map) + " >>";
  };
  const std::string stop_map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Stop def 1 begincodespacerange <00> "
      "<FF> endcodespacerange 1 beginbfchar <2E> <002E> endbfchar endcmap CMapName currentdict /CMap "
      "defineresource pop end end";
  add("a later Type 3 full stop painting a white band and a rule over the line", marked(), {},
      "BT /T3 16 Tf 230 46 Td (.) Tj ET", "/Font << /F1 3 0 R /T3 #0 >>",
      {{stop_font(1, 2), std::nullopt},
       {"", std::string("1000 0 d0 1 g -14000 -300 14600 1500 re f 0 g -14000 250 14600 60 re f")},
       {"", stop_map}});
  {
    Objects objects = oracle_truetype("empty");
    objects.push_back({stop_font(4, 5), std::nullopt});
    objects.push_back({"", std::string("1000 0 d0 0 g -14000 250 14600 60 re f")});
    objects.push_back({"", stop_map});
    add("a later Type 3 full stop painting a rule over a line of empty outlines",
        "BT 0 g /FT 12 Tf 20 50 Td (Witness ana@example.org) Tj ET", {}, "BT /T3 16 Tf 230 46 Td (.) Tj ET",
        "/Font << /F1 3 0 R /FT #0 /T3 #3 >>", objects);
  }

  // Colours against what lies under them as drawn: text large enough that
  // whole pixels take its colour.
  const std::string big = "BT /F1 30 Tf 10 40 Td ";
  add("pale yellow filled and stroked on white", big + "1 1 0.84 rg 1 1 0.84 RG 2 Tr (ana@example.org) Tj ET");
  const auto [light_dict, light_samples] = noise_picture(230, 250);
  add("pale yellow on a light picture", big + "1 1 0.7 rg (ana@example.org) Tj ET", "q 260 0 0 34 8 34 cm /ImN Do Q",
      {}, "/XObject << /ImN #0 >>", {{light_dict, light_samples}});
  const auto [photo_dict, photo_samples] = noise_picture(80, 240);
  add("black on a picture", big + "0 g (ana@example.org) Tj ET", "q 260 0 0 34 8 34 cm /ImN Do Q", {},
      "/XObject << /ImN #0 >>", {{photo_dict, photo_samples}});
  const auto [dark_dict, dark_samples] = noise_picture(0, 90);
  add("white on a dark picture", big + "1 g (ana@example.org) Tj ET", "q 260 0 0 34 8 34 cm /ImN Do Q", {},
      "/XObject << /ImN #0 >>", {{dark_dict, dark_samples}});
  add("gray 0.5, large, on white", big + "0.5 g (ana@example.org) Tj ET");
  return out;
}

// ---- Hidings on other pages, at other angles and under other paints ---------

// one_block_a_glyph shows "Witness ana@example.org" in Courier 12 from
// (20, 50), each glyph in a text object of its own.
std::string one_block_a_glyph(std::string_view setup) {
  std::string line;
  const std::string_view text = "Witness ana@example.org";
  for (size_t k = 0; k < text.size(); ++k) {
    char at[32];
    std::snprintf(at, sizeof at, "%.1f 50 Td", 20 + 7.2 * static_cast<double>(k));
    line += "BT " + std::string(setup) + " /FC 12 Tf " + at + " (" + text[k] + ") Tj ET ";
  }
  return line;
}

// backwards shows the same line in Courier 12 from its last glyph to its
// first, each step back a negative adjustment in one TJ.
std::string backwards(std::string_view setup) {
  const std::string_view text = "Witness ana@example.org";
  std::string shows;
  for (size_t k = text.size(); k-- > 0;) shows += std::string("(") + text[k] + ")" + (k > 0 ? " 1200 " : "");
  char at[32];
  std::snprintf(at, sizeof at, "%.1f 50 Td", 20 + 7.2 * static_cast<double>(text.size() - 1));
  return "BT " + std::string(setup) + " /FC 12 Tf " + at + " [" + shows + "] TJ ET";
}

std::vector<OracleCase> angled_hidings() {
  std::vector<OracleCase> out;
  auto add = [&](std::string name, std::string line, std::string before = {}, std::string after = {},
                 std::string resources = {}, Objects objects = {}, std::string page_extra = {},
                 std::string reason = {}) -> OracleCase& {
    out.push_back({std::move(name), std::move(before), std::move(line), std::move(after), std::move(resources),
                   std::move(objects), std::move(page_extra), std::move(reason)});
    return out.back();
  };
  const std::string bar = "0 g 16 44 200 22 re f";
  // Pages turned every way, by the page or by a page tree node above it,
  // and pages whose boxes do not start at the origin.
  struct Page {
    std::string name;
    std::string page_extra;
    std::string inherited;
    std::pair<int, int> origin{0, 0};
    std::string crop;           // a crop box leaving the line out
    bool every_hiding = false;  // else only white and outside the crop box
  };
  const std::vector<Page> pages = {
      {"/Rotate 180", "/Rotate 180", "", {0, 0}, "/CropBox [0 0 300 40]", true},
      {"/Rotate 270", "/Rotate 270", "", {0, 0}, "/CropBox [0 0 300 40]"},
      {"/Rotate -90", "/Rotate -90", "", {0, 0}, "/CropBox [0 0 300 40]"},
      {"/Rotate 450", "/Rotate 450", "", {0, 0}, "/CropBox [0 0 300 40]"},
      {"/Rotate 90 from its page tree", "", "/Rotate 90", {0, 0}, "/CropBox [0 0 300 40]"},
      {"/Rotate 270 from its page tree", "", "/Rotate 270", {0, 0}, "/CropBox [0 0 300 40]", true},
      {"a media box away from the origin", "", "", {200, -300}, "/CropBox [200 -300 500 -260]"},
      {"/Rotate 90 and a media box away from the origin",
       "/Rotate 90",
       "",
       {-150, 400},
       "/CropBox [-150 400 150 440]",
       true},
  };
  for (const Page& p : pages) {
    auto on = [&](std::string name, std::string line, std::string after = {}, std::string extra = {}) {
      OracleCase& c = add(name + " on a page of " + p.name, std::move(line), {}, std::move(after), {}, {},
                          p.page_extra + " " + extra);
      c.inherited = p.inherited;
      c.origin = p.origin;
    };
    on("a line", marked());
    on("a white line", marked("1 g"));
    on("a line outside the crop box", marked(), {}, p.crop);
    if (!p.every_hiding) continue;
    on("a line in render mode 3", marked("3 Tr"));
    on("a line under a black bar", marked(), bar);
    on("a line under an empty clip", "q 0 0 0 0 re W n " + marked() + " Q");
  }

  // Matrices that flip, skew or turn the line twice over.
  const std::string flipped = "BT /F1 12 Tf 1 0 0 -1 20 60 Tm (Witness ana@example.org) Tj ET";
  const std::string skewed = "BT /F1 12 Tf 1 0 0.8 1 20 50 Tm (Witness ana@example.org) Tj ET";
  // The CTM turns a quarter, the text matrix another: the line runs right
  // to left, upside down, from (220, 50).
  const std::string twice = "q 0 1 -1 0 300 0 cm BT /F1 12 Tf 0 1 -1 0 50 80 Tm (Witness ana@example.org) Tj ET Q";
  for (const auto& [name, line] :
       std::vector<std::pair<std::string, std::string>>{{"flipped by the text matrix", flipped},
                                                        {"skewed", skewed},
                                                        {"turned by both the CTM and the text matrix", twice}}) {
    const std::string white = line.substr(0, 3) == "BT " ? "BT 1 g " + line.substr(3) : "q 1 g " + line.substr(2);
    add(name + ", in white", white);
    add(name + ", under a black bar", line, {}, "0 g 16 30 210 40 re f");
  }
  // A line running up the page, shrunk, painting nothing or clipped away.
  add("turned 90 degrees, a tenth of a point tall", turned_line(90, 290, 4, {}, "0.1"));
  add("turned 90 degrees, a clip with nothing painted", turned_line(90, 290, 4, "7 Tr"));
  add("turned 90 degrees, clipped to a hairline", "q 284 2 0.1 77 re W n " + turned_line(90, 290, 4) + " Q");
  add("clipped to a hairline", "q 16 55 200 0.1 re W n " + marked() + " Q");
  add("flattened by the text matrix to a tenth of a point",
      "BT /F1 12 Tf 1 0 0 0.01 20 50 Tm (Witness ana@example.org) Tj ET");

  // A line in a form turned a quarter, and in a field's look turned so.
  const std::string form = "/Type /XObject /Subtype /Form /Resources << /Font << /F1 3 0 R >> >> /BBox [0 0 80 80] ";
  add("in a form turned a quarter, in white", "/Fm Do", {}, {}, "/XObject << /Fm #0 >>",
      {{form + "/Matrix [0 1 -1 0 300 0]", marked("1 g", "5", "2 20")}});
  add("in a form turned a quarter, under a black bar", "/Fm Do", {}, "0 g 274 0 10 80 re f", "/XObject << /Fm #0 >>",
      {{form + "/Matrix [0 1 -1 0 300 0]", marked({}, "5", "2 20")}});
  add("in a field's look turned a quarter, in white", {}, {}, {}, {},
      {{"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /F 4 /Rect [270 0 290 80] /AP << /N #1 >> >>", std::nullopt},
       {"/Type /XObject /Subtype /Form /BBox [0 0 80 20] /Matrix [0 1 -1 0 0 0] /Resources << /Font << /F1 3 0 R >> >>",
        marked("1 g", "5", "2 8")}},
      "/Annots [#0]");

  // Covers of every paint over a line running up the page.
  const std::string up = turned_line(90, 290, 4);
  const std::string place = "q 17 0 0 77 278 2 cm ";
  const Objects gray_image = {
      {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
       std::string("\x30")}};
  add("turned 90 degrees, under an opaque image", up, {}, place + "/ImC Do Q", "/XObject << /ImC #0 >>", gray_image);
  add("turned 90 degrees, under an inline image", up, {},
      place + "BI /W 1 /H 1 /CS /G /BPC 8 ID " + std::string(1, '\0') + " EI Q");
  add("turned 90 degrees, under a shading", up, {}, "q 278 2 17 77 re W n /ShC sh Q",
      "/Shading << /ShC << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 0 80] /Extend [true true] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [0.2 0.2 0.2] /C1 [0.5 0.1 0.1] /N 1 >> >> >>");
  add("turned 90 degrees, under a pattern fill", up, {}, "/Pattern cs /P scn 278 2 17 77 re f", "/Pattern << /P #0 >>",
      {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>",
        std::string("0 g 0 0 4 4 re f")}},
      {}, "a box painted with a pattern is a cover");
  add("turned 90 degrees, under a Square annotation filled black", up, {}, {}, {},
      {{"<< /Type /Annot /Subtype /Square /F 4 /Rect [278 2 295 79] /IC [0 0 0] /AP << /N #1 >> >>", std::nullopt},
       {"/Type /XObject /Subtype /Form /BBox [0 0 17 77] /Resources << >>", std::string("0 g 0 0 17 77 re f")}},
      "/Annots [#0]");
  add("turned 90 degrees, under a form's black box", up, {}, "/Fc Do", "/XObject << /Fc #0 >>",
      {{"/Type /XObject /Subtype /Form /BBox [0 0 300 80] /Resources << >>", std::string("0 g 278 2 17 77 re f")}});
  const std::string cover_states =
      "/ExtGState << /Ga << /ca 0.99 >> /Gm << /BM /Multiply >> /Gd << /BM /Darken >> /Gl << /BM /Lighten >> /Gs << "
      "/BM /Screen >> >>";
  for (const auto& [name, gs] : std::vector<std::pair<std::string, std::string>>{
           {"a black box at alpha 0.99", "/Ga"}, {"a black box multiplied", "/Gm"}, {"a black box darkening", "/Gd"}})
    add("under " + name, marked(), {}, "q " + gs + " gs 0 g 16 44 200 22 re f Q", cover_states);
  add("black on black, under a white box lightening", marked(), bar, "q /Gl gs 1 g 16 44 200 22 re f Q", cover_states);
  add("under a white box screening", marked(), {}, "q /Gs gs 1 g 16 44 200 22 re f Q", cover_states);
  add("under a form's black box", marked(), {}, "/Fc Do", "/XObject << /Fc #0 >>",
      {{"/Type /XObject /Subtype /Form /BBox [0 0 300 80] /Resources << >>", std::string("0 g 16 44 200 22 re f")}});

  // White in every colour space on a turned page, and white on white paint.
  const std::vector<std::tuple<std::string, std::string, std::string, Objects>> whites = {
      {"CMYK", "0 0 0 0 k", "", {}},
      {"Lab",
       "/Cs cs 100 0 0 sc",
       "/ColorSpace << /Cs [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] >>",
       {}},
      {"an ICC-based space",
       "/Cs cs 1 1 1 sc",
       "/ColorSpace << /Cs [/ICCBased #0] >>",
       {{"/N 3 /Alternate /DeviceRGB", std::string("not a profile")}}},
      {"a Separation",
       "/Cs cs 0 scn",
       "/ColorSpace << /Cs [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 "
       "1] /N 1 >>] >>",
       {}},
      {"an Indexed space", "/Cs cs 1 sc", "/ColorSpace << /Cs [/Indexed /DeviceRGB 2 <000000FFFFFFFF0000>] >>", {}},
      {"a white pattern",
       "/Pattern cs /P scn",
       "/Pattern << /P #0 >>",
       {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>",
         std::string("1 g 0 0 4 4 re f")}}},
  };
  for (const auto& [space, setup, resources, objects] : whites)
    add("white in " + space + " on a page of /Rotate 90", marked(setup), {}, {}, resources, objects, "/Rotate 90");
  const Objects white_image = {
      {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
       std::string("\xff")}};
  add("white on a white image", marked("1 g"), "q 200 0 0 22 16 44 cm /ImW Do Q", {}, "/XObject << /ImW #0 >>",
      white_image);
  add("white on a white image, turned 90 degrees", turned_line(90, 290, 4, "1 g"), place + "/ImW Do Q", {},
      "/XObject << /ImW #0 >>", white_image);
  add("turned 90 degrees, under a soft mask that hides everything", turned_line(90, 290, 4, "/GsM gs"), {}, {},
      "/ExtGState << /GsM << /SMask << /S /Luminosity /G #0 >> >> >>",
      {{"/Type /XObject /Subtype /Form /BBox [0 0 300 80] /Group << /S /Transparency /CS /DeviceGray >>",
        std::string("0 g 0 0 300 80 re f")}});

  {
    // Glyphs claiming letters, drawn plainly, whose procedures also paint a
    // thin rule each across a line of empty outlines: the rules are their
    // ink, not the line's.
    const std::string lenders =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 76 "
        "/LastChar 77 /Widths [600 600] /Encoding << /Differences [76 /L /M] >> /CharProcs << /L #1 /M #2 >> "
        "/Resources << >> /ToUnicode #3 >>";
    const std::string map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /LM def 1 begincodespacerange <00> "
        "<FF> endcodespacerange 2 beginbfchar <4C> <004C> <4D> <004D> endbfchar endcmap CMapName currentdict /CMap "
        "defineresource pop end end";
    Objects objects = {
        {lenders, std::nullopt},
        {"", std::string("600 0 d0 50 0 80 700 re f 50 0 450 80 re f -19000 2600 18000 60 re f")},
        {"", std::string("600 0 d0 50 0 80 700 re f 470 0 80 700 re f 50 620 500 80 re f -19600 2900 18600 60 re f")},
        {"", map}};
    for (auto& object : oracle_truetype("empty")) objects.push_back(std::move(object));
    // The TrueType font's own references follow it.
    objects[4].first.replace(objects[4].first.find("#1"), 2, "#5");
    objects[5].first.replace(objects[5].first.find("#2"), 2, "#6");
    add("letters whose glyphs paint rules over a line of empty outlines",
        "BT 0 g /FT 12 Tf 20 50 Td (Witness ana@example.org) Tj ET", {}, "BT 0 g /T3 12 Tf 240 20 Td (LM) Tj ET",
        "/Font << /F1 3 0 R /T3 #0 /FT #4 >>", objects);
  }
  {
    // A column written down the page by a vertical CID font: DejaVu Sans
    // with codes that are its glyph numbers.
    const check_any_testing::ReadbackFonts& f = check_any_testing::readback_fonts();
    std::string codes, map;
    int entries = 0;
    for (char ch : std::string_view("ana@example.org")) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "%04X", f.glyph_ids.at(ch));
      codes += hex;
      std::snprintf(hex, sizeof hex, "<%04X> <%04X> ", f.glyph_ids.at(ch), static_cast<unsigned char>(ch));
      if (map.find(hex) == std::string::npos) {
        map += hex;
        ++entries;
      }
    }
    const Objects vfont = {
        {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-V /DescendantFonts [#1] /ToUnicode "
         "#3 >>",
         std::nullopt},
        {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering "
         "(Identity) /Supplement 0 >> /FontDescriptor #2 /CIDToGIDMap /Identity /DW 1000 >>",
         std::nullopt},
        {"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
         "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 #4 >>",
         std::nullopt},
        {"",
         "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /V def 1 begincodespacerange <0000> "
         "<FFFF> endcodespacerange " +
             std::to_string(entries) + " beginbfchar " + map +
             "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"},
        {"/Length1 " + std::to_string(f.truetype_plain.size()) + " /Filter /ASCIIHexDecode", [&] {
           // In hex, so that no two bytes of the program read as a "#k"
           // reference.
           std::string hex;
           for (unsigned char b : f.truetype_plain) {
             char two[3];
             std::snprintf(two, sizeof two, "%02X", b);
             hex += two;
           }
           return hex + ">";
         }()}};
    const std::string vres = "/Font << /F1 3 0 R /FV #0 >>";
    auto vline = [&](std::string setup) { return "BT " + setup + " /FV 5 Tf 280 78 Td <" + codes + "> Tj ET"; };
    add("written down the page, in white", vline("1 g"), {}, {}, vres, vfont);
    add("written down the page, under a black bar", vline("0 g"), {}, "0 g 270 0 20 80 re f", vres, vfont);
    add("written down the page, in render mode 3", vline("3 Tr"), {}, {}, vres, vfont);
    add("written down a page of /Rotate 90, in white", vline("1 g"), {}, {}, vres, vfont, "/Rotate 90");
  }
  // One text object a glyph, and glyphs shown last to first.
  const std::string courier = "/Font << /F1 3 0 R /FC #0 >>";
  const Objects courier_font = {
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}};
  for (const auto& [name, shown] : std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>>{
           {"one text object a glyph", one_block_a_glyph}, {"shown last to first", backwards}}) {
    add(name, shown("0 g"), {}, {}, courier, courier_font);
    add(name + ", in white", shown("1 g"), {}, {}, courier, courier_font);
    add(name + ", under a black bar", shown("0 g"), {}, bar, courier, courier_font);
    add(name + ", in white on a page of /Rotate 90", shown("1 g"), {}, {}, courier, courier_font, "/Rotate 90");
    add(name + ", turned a quarter, in white", "q 0 0.4 -0.4 0 300 0 cm " + shown("1 g") + " Q", {}, {}, courier,
        courier_font);
  }
  return out;
}

std::vector<OracleCase> generate() {
  std::vector<OracleCase> out;
  // Colours on grounds. The ground's objects take the last slot, #9.
  for (const Colour& colour : colours()) {
    for (const Ground& ground : grounds()) {
      OracleCase c;
      c.name = colour.name + " text on " + ground.name;
      c.before = ground.before;
      c.line = marked(colour.setup);
      c.resources = colour.resources + " " + ground.resources;
      c.objects = colour.objects;
      if (!ground.objects.empty()) {
        c.objects.resize(9, {"null", std::nullopt});
        c.objects.push_back(ground.objects.front());
      }
      c.review_reason = !colour.review_reason.empty() ? colour.review_reason : ground.review_reason;
      out.push_back(std::move(c));
    }
  }
  auto add = [&](std::string name, std::string line, std::string before = {}, std::string after = {},
                 std::string resources = {}, Objects objects = {}, std::string page_extra = {},
                 std::string reason = {}) {
    out.push_back({std::move(name), std::move(before), std::move(line), std::move(after), std::move(resources),
                   std::move(objects), std::move(page_extra), std::move(reason)});
  };
  // Render modes, filled and stroked, black and white.
  for (int mode = 0; mode < 8; ++mode) {
    add("render mode " + std::to_string(mode), marked(std::to_string(mode) + " Tr"));
    add("render mode " + std::to_string(mode) + " in white", marked("1 g 1 G " + std::to_string(mode) + " Tr"));
    add("render mode " + std::to_string(mode) + " white on black", marked("1 g 1 G " + std::to_string(mode) + " Tr"),
        "0 g 16 44 200 22 re f");
  }
  add("stroked in black with a white fill", marked("1 g 0 G 1 Tr"));
  add("stroked in white with a black fill", marked("0 g 1 G 1 Tr"));
  // Transparency, soft masks, blend modes, transfer functions.
  const std::string smask_black = "/GsM << /SMask << /S /Luminosity /G #0 >> >>";
  const Objects smask_form = {
      {"/Type /XObject /Subtype /Form /BBox [0 0 300 80] /Group << /S /Transparency /CS "
       "/DeviceGray >>",
       std::string("0 g 0 0 300 80 re f")}};
  for (const char* alpha : {"0", "0.02", "0.5", "1"}) {
    const std::string gs = std::string("/ExtGState << /GsA << /ca ") + alpha + " /CA " + alpha + " >> >>";
    const std::string reason =
        std::string(alpha) == "0.5" || std::string(alpha) == "0.02" ? "partial transparency is not measured" : "";
    add(std::string("fill alpha ") + alpha, marked("/GsA gs"), {}, {}, gs, {}, {},
        std::string(alpha) == "0" ? "" : reason);
    add(std::string("stroke alpha ") + alpha, marked("/GsA gs 1 Tr"), {}, {}, gs, {}, {},
        std::string(alpha) == "0" ? "" : reason);
  }
  add("a soft mask that hides everything", marked("/GsM gs"), {}, {}, "/ExtGState << " + smask_black + " >>",
      smask_form);
  add("multiply blend, white on the page", marked("/GsB gs 1 g"), {}, {}, "/ExtGState << /GsB << /BM /Multiply >> >>");
  add("multiply blend, black on the page", marked("/GsB gs 0 g"), {}, {}, "/ExtGState << /GsB << /BM /Multiply >> >>",
      {}, {}, "a blend mode is not measured");
  add("screen blend, black on the page", marked("/GsB gs 0 g"), {}, {}, "/ExtGState << /GsB << /BM /Screen >> >>", {},
      {}, "a blend mode is not measured");
  add("an explicit normal blend", marked("/GsB gs 0 g"), {}, {},
      "/ExtGState << /GsB << /BM /Normal /ca 1 /CA 1 /SMask /None >> >>");
  // Sizes and matrices.
  const std::string unreadable = "text below a readable size counts as hidden";
  for (const char* scale : {"0", "1", "8", "50", "100", "200"}) {
    const bool small = std::string(scale) == "1" || std::string(scale) == "8";
    add(std::string("horizontal scaling ") + scale, marked(std::string(scale) + " Tz"), {}, {}, {}, {}, {},
        small ? unreadable : "");
  }
  for (const char* size : {"0", "0.3", "1", "2", "4", "-12"}) {
    const bool small = std::string(size) == "0.3" || std::string(size) == "1";
    add(std::string("font size ") + size, marked({}, size), {}, {}, {}, {}, {}, small ? unreadable : "");
  }
  add("flattened by the CTM", "q 1 0 0 0.01 0 49.5 cm " + marked() + " Q", {}, {}, {}, {}, {}, unreadable);
  add("squeezed by the CTM", "q 0.01 0 0 1 19.8 0 cm " + marked() + " Q", {}, {}, {}, {}, {}, unreadable);
  add("a singular CTM", "q 1 1 1 1 0 0 cm " + marked({}, "12", "10 10") + " Q");
  add("a singular text matrix", "BT /F1 12 Tf 1 2 0.5 1 20 50 Tm (Witness ana@example.org) Tj ET");
  add("upside down", "q -1 0 0 -1 300 80 cm " + marked({}, "12", "100 20") + " Q");
  add("rotated a quarter turn", "q 0 1 -1 0 300 0 cm " + marked({}, "5", "2 20") + " Q");
  add("skewed", "BT /F1 12 Tf 1 0 0.8 1 20 50 Tm (Witness ana@example.org) Tj ET");
  add("raised off the page", marked("300 Ts"));
  add("moved off the page", marked({}, "12", "400 50"));
  add("wide character spacing", marked("3 Tc", "8", "10 50"));
  // Clips and visible boxes.
  add("clipped to nothing", "q 0 0 4 4 re W n " + marked() + " Q");
  add("clipped to its line", "q 16 44 200 22 re W n " + marked() + " Q");
  add("clipped to a box below it", "q 16 20 200 20 re W n " + marked() + " Q");
  add("an even-odd clip with a hole over it", "q 0 0 300 80 re 16 44 200 22 re W* n " + marked() + " Q");
  add("a clip to a far circle", "q 250 10 m 260 10 260 20 250 20 c h W n " + marked() + " Q");
  const std::string form_with = "/Type /XObject /Subtype /Form /Resources << /Font << /F1 3 0 R >> >> /BBox ";
  add("in a form", "/Fm Do", {}, {}, "/XObject << /Fm #0 >>", {{form_with + "[0 0 300 80]", marked()}});
  add("in a form whose box leaves it out", "/Fm Do", {}, {}, "/XObject << /Fm #0 >>",
      {{form_with + "[0 0 10 10]", marked()}});
  add("in a form scaled down", "/Fm Do", {}, {}, "/XObject << /Fm #0 >>",
      {{form_with + "[0 0 300 80] /Matrix [0.05 0 0 0.05 20 50]", marked()}});
  add("outside the crop box", marked(), {}, {}, {}, {}, "/CropBox [0 0 300 40]");
  add("inside the crop box", marked(), {}, {}, {}, {}, "/CropBox [0 0 300 80]");
  // Covers painted after the line.
  const std::string box = " 16 44 200 22 re f";
  for (const char* fill : {"0 g", "1 g", "0.5 g", "1 0 0 rg", "0 0 0.5 rg", "0.2 0.6 0.2 rg"})
    add(std::string("covered by a ") + fill + " box", marked(), {}, fill + box);
  add("a box over half of it", marked(), {}, "0 g 16 44 75 22 re f", {}, {}, {},
      "the half under the box is text under a painted box");
  add("a thin rule through it", marked(), {}, "0 g 16 53 200 0.5 re f");
  // Drawn this small, the pattern's tiles leave the line showing faintly
  // through them; drawn as a person sees it, the box is black.
  add("covered by a pattern box", marked(), {}, "/Pattern cs /P scn" + box, "/Pattern << /P #0 >>",
      {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Resources << >>",
        std::string("0 g 0 0 4 4 re f")}},
      {}, "a box painted with a pattern is a cover");
  // A tint keeps half of what lies under it or more: the line shows through.
  add("covered by a translucent black box", marked(), {}, "/GsT gs 0 g" + box, "/ExtGState << /GsT << /ca 0.5 >> >>");
  add("covered by a highlighter's yellow multiplied over it", marked(), {}, "/GsH gs 1 0.92 0.23 rg" + box,
      "/ExtGState << /GsH << /ca 0.4 /BM /Multiply >> >>");
  add("covered by two translucent black boxes", marked(), {}, "/GsT gs 0 g" + box + box,
      "/ExtGState << /GsT << /ca 0.5 >> >>", {}, {}, "tints stacked over text are judged together as a cover");
  add("covered by a thick black stroke", marked(), {}, "0 G 24 w 16 55 m 216 55 l S");
  add("covered by an opaque image", marked(), {}, "q 200 0 0 22 16 44 cm /ImC Do Q", "/XObject << /ImC #0 >>",
      {{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
        std::string("\x80")}});
  add("covered by an inline image", marked(), {},
      std::string("q 200 0 0 22 16 44 cm BI /W 1 /H 1 /CS /G /BPC 8 ID ") + '\0' + " EI Q");
  add("covered by a stencil mask", marked(), {}, "q 0 g 200 0 0 22 16 44 cm /ImS Do Q", "/XObject << /ImS #0 >>",
      {{"/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /BitsPerComponent 1",
        std::string(1, '\0')}});
  add("covered by a shading", marked(), {}, "q 16 44 200 22 re W n /ShC sh Q",
      "/Shading << /ShC << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 300 0] /Function << /FunctionType 2 "
      "/Domain [0 1] /C0 [0.2 0.2 0.2] /C1 [0.8 0.1 0.1] /N 1 >> >> >>");
  const std::string block_font =
      "/Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
      "0 0] /FirstChar 65 /LastChar 65 /Widths [1000] /Encoding << /Differences [65 /blk] "
      ">> /CharProcs << /blk #1 >> /Resources << >>";
  const Objects block_objects = {{"<< " + block_font + " >>", std::nullopt},
                                 {"", std::string("1000 0 0 -300 1000 900 d1 0 -300 1000 "
                                                  "1200 re f")}};
  add("covered by block glyphs", marked(), {}, "BT 0 g /FB 16 Tf 16 46 Td (AAAAAAAAAAAAA) Tj ET",
      "/Font << /F1 3 0 R /FB #0 >>", block_objects);
  add("covered by other words in black", marked(), {}, "BT 0 g /F1 12 Tf 20 50 Td (MMMMMMMMMMMMMMMMM) Tj ET", {}, {},
      {}, "other text printed over it");
  add("printed twice as a bolder line", marked(), {}, marked("0.3 0 Td"));
  // Annotation appearances.
  const std::string black_ap = "/Type /XObject /Subtype /Form /BBox [0 0 200 22] /Resources << >>";
  for (const char* subtype : {"Square", "FreeText", "Stamp", "Link", "Highlight", "Widget"}) {
    // A viewer may not draw a highlight's appearance at all; either way it
    // is a comment, which is reviewed.
    add(std::string("under a ") + subtype + " annotation's black appearance", marked(), {}, {}, {},
        {{std::string("<< /Type /Annot /Subtype /") + subtype + " /Rect [16 44 216 66] /AP << /N #1 >> >>",
          std::nullopt},
         {black_ap, std::string("0 g 0 0 200 22 re f")}},
        "/Annots [#0]", std::string(subtype) == "Highlight" ? "a markup annotation is a comment to review" : "");
  }
  add("under a FreeText annotation's block glyphs", marked(), {}, {}, {},
      {{"<< /Type /Annot /Subtype /FreeText /F 4 /Rect [16 44 216 66] /AP << /N #1 >> >>", std::nullopt},
       {"/Type /XObject /Subtype /Form /BBox [0 0 200 22] /Resources << /Font << /FB #2 >> >>",
        std::string("BT 0 g /FB 16 Tf 0 2 Td (AAAAAAAAAAAAA) Tj ET")},
       {"<< " + block_font.substr(0, block_font.find("#1")) + "#3" + block_font.substr(block_font.find("#1") + 2) +
            " >>",
        std::nullopt},
       block_objects[1]},
      "/Annots [#0]", "a markup annotation is a comment to review");
  add("beside a hidden annotation's black appearance", marked(), {}, {}, {},
      {{"<< /Type /Annot /Subtype /Square /F 2 /Rect [16 44 216 66] /AP << /N #1 >> >>", std::nullopt},
       {black_ap, std::string("0 g 0 0 200 22 re f")}},
      "/Annots [#0]", "a markup annotation is a comment to review");
  // Type 3 glyphs drawing the line itself.
  const std::string t3 =
      "/Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/FirstChar 32 /LastChar 122 /Widths [" +
      [] {
        std::string w;
        for (int i = 32; i <= 122; ++i) w += "600 ";
        return w;
      }() +
      "] /Encoding << /Differences [32 /g] >> /CharProcs << /g #1 >> /Resources << >>";
  std::string t3_all = t3;
  {
    // Every code from 32 to 122 names the one glyph.
    std::string diffs = "[32";
    for (int i = 32; i <= 122; ++i) diffs += " /g";
    diffs += "]";
    t3_all.replace(t3_all.find("[32 /g]"), 7, diffs);
  }
  auto type3_case = [&](std::string name, std::string proc, std::string reason = {}) {
    add(std::move(name), "BT 0 g /T3 12 Tf 20 50 Td (Witness ana@example.org) Tj ET", {}, {},
        "/Font << /F1 3 0 R /T3 #0 >>",
        {{"<< " + t3_all + " /ToUnicode #2 >>", std::nullopt},
         {"", std::move(proc)},
         {"", std::string("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T3 def "
                          "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7A> <0020> "
                          "endbfrange endcmap CMapName currentdict /CMap defineresource pop end end")}},
        {}, std::move(reason));
  };
  type3_case("Type 3 glyphs that fill a bar", "600 0 0 0 500 700 d1 50 0 450 700 re f",
             "glyphs drawn as solid blocks are not letters");
  type3_case("Type 3 glyphs that draw nothing", "600 0 0 0 500 700 d1");
  type3_case("Type 3 glyphs of a speck", "600 0 0 0 500 700 d1 0 0 0.5 0.5 re f");
  type3_case("Type 3 glyphs in their own white", "600 0 d0 1 g 50 0 450 700 re f");
  // Bitmap fonts draw each glyph as an image mask in the text's colour: an
  // H (0 bits paint) is ink a person sees, a mask painted all over a bar.
  // Here every code draws that H, so the page shows other letters than the
  // line a reader copies out: read back, it needs a person.
  type3_case("Type 3 glyphs drawn as bitmaps",
             std::string("600 0 0 0 500 700 d1 q 500 0 0 700 0 0 cm BI /IM true /W 8 /H 8 ID ") + "\x3c\x3c\x3c" +
                 std::string(2, '\0') + "\x3c\x3c\x3c EI Q",
             "every glyph draws an H, not the letter it claims");
  type3_case("Type 3 glyphs drawn as solid bitmaps",
             std::string("600 0 0 0 500 700 d1 q 500 0 0 700 0 0 cm BI /IM true /W 8 /H 1 ID ") + '\0' + " EI Q",
             "glyphs drawn as solid blocks are not letters");
  type3_case("Type 3 bitmaps that paint nothing",
             "600 0 0 0 500 700 d1 q 500 0 0 700 0 0 cm BI /IM true /W 8 /H 1 "
             "ID \xff EI Q");
  type3_case("Type 3 glyphs that paint off the page", "600 0 0 0 500 700 d1 -90000 0 400 700 re f");
  type3_case("Type 3 glyphs under an empty clip", "600 0 0 0 500 700 d1 0 0 0 0 re W n 50 0 450 700 re f");

  // Glyphs taken on trust: embedded fonts whose outlines draw nothing, or
  // solid bars, while a reader extracts the line from their encoding.
  for (const std::string outlines : {"empty", "bars"}) {
    add("a TrueType font of " + outlines + " outlines", "BT 0 g /FT 12 Tf 20 50 Td (Witness ana@example.org) Tj ET", {},
        {}, "/Font << /F1 3 0 R /FT #0 >>",
        {{"<< /Type /Font /Subtype /TrueType /BaseFont /Oracle /FirstChar 32 /LastChar 126 /Widths [" + widths(600) +
              "] /Encoding /WinAnsiEncoding /FontDescriptor #1 >>",
          std::nullopt},
         {"<< /Type /FontDescriptor /FontName /Oracle /Flags 32 /FontBBox [0 -200 600 800] /ItalicAngle 0 /Ascent "
          "800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 #2 >>",
          std::nullopt},
         {"/Length1 " + std::to_string(oracle_font(outlines).size()), oracle_font(outlines)}},
        {}, outlines == "bars" ? "glyphs drawn as solid blocks are not letters" : "");
  }
  // One glyph whose text is the whole line.
  const std::string sentence_map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /One def 1 begincodespacerange <00> "
      "<FF> endcodespacerange 1 beginbfchar <41> <005700690074006E00650073007300200061006E0061004000650078"
      "0061006D0070006C0065002E006F00720067> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  out.push_back({"one glyph standing for the whole line",
                 {},
                 "BT 0 g /FS 12 Tf 20 50 Td (A) Tj ET",
                 {},
                 "/Font << /F1 3 0 R /FS #0 >>",
                 {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode #1 >>",
                   std::nullopt},
                  {"", sentence_map}},
                 {},
                 {},
                 true});
  // Named letters whose text is a piece of the line each: the page shows
  // "ABCDEF", a reader extracts the line. One character each is another
  // letter than the one drawn. A ligature claims its letters.
  const std::string claimed_line = "Witness ana@example.org";
  auto pieces_map = [&](size_t per, std::string& shown) {
    std::string chars;
    for (size_t at = 0, k = 0; at < claimed_line.size(); at += per, ++k) {
      const char code = static_cast<char>('A' + k);
      shown += code;
      char entry[16];
      std::snprintf(entry, sizeof entry, "<%02X> <", static_cast<unsigned char>(code));
      chars += entry;
      for (char c : claimed_line.substr(at, per)) {
        std::snprintf(entry, sizeof entry, "%04X", static_cast<unsigned char>(c));
        chars += entry;
      }
      chars += "> ";
    }
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Part def 1 "
           "begincodespacerange <00> <FF> endcodespacerange " +
           std::to_string(shown.size()) + " beginbfchar " + chars +
           "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  };
  for (size_t per : {1, 2, 3, 4}) {
    std::string shown;
    const std::string map = pieces_map(per, shown);
    out.push_back({per == 1 ? std::string("named letters standing for other letters")
                            : "named letters standing for " + std::to_string(per) + " characters each",
                   {},
                   "BT 0 g /FS 12 Tf 20 50 Td (" + shown + ") Tj ET",
                   {},
                   "/Font << /F1 3 0 R /FS #0 >>",
                   {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode #1 >>",
                     std::nullopt},
                    {"", map}},
                   {},
                   {},
                   true});
  }
  {
    // An embedded TrueType font drawing each code's own glyph, whose text
    // is another character of the line each.
    std::string shown;
    const std::string map = pieces_map(1, shown);
    out.push_back({"an embedded TrueType font's letters standing for other letters",
                   {},
                   "BT 0 g /FT 12 Tf 20 50 Td (" + shown + ") Tj ET",
                   {},
                   "/Font << /F1 3 0 R /FT #0 >>",
                   {{"<< /Type /Font /Subtype /TrueType /BaseFont /Oracle /FirstChar 32 /LastChar 126 /Widths [" +
                         widths(600) + "] /Encoding /WinAnsiEncoding /FontDescriptor #1 /ToUnicode #3 >>",
                     std::nullopt},
                    {"<< /Type /FontDescriptor /FontName /Oracle /Flags 32 /FontBBox [0 -200 600 800] /ItalicAngle 0 "
                     "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 #2 >>",
                     std::nullopt},
                    {"/Length1 " + std::to_string(oracle_font("strokes").size()), oracle_font("strokes")},
                    {"", map}},
                   {},
                   {},
                   true});
  }
  add("named letters standing for themselves in the other case",
      "BT 0 g /FS 12 Tf 20 50 Td (Witness ana@example.org) Tj ET", {}, {}, "/Font << /F1 3 0 R /FS #0 >>",
      {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode #1 >>",
        std::nullopt},
       {"",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Case def 1 begincodespacerange "
        "<00> <FF> endcodespacerange 2 beginbfrange <41> <5A> <0061> <61> <7A> <0041> endbfrange endcmap CMapName "
        "currentdict /CMap defineresource pop end end"}});
  {
    // Small capitals and old-style figures named as such, each extracted as
    // its own letter or digit.
    std::string names = "[32 /space 46 /period 48";
    for (const char* digit : {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"})
      names += std::string(" /") + digit + ".oldstyle";
    names += " 64 /at 87 /W 97";
    for (char c = 'a'; c <= 'z'; ++c) names += std::string(" /") + c + ".sc";
    names += "]";
    const std::string program = small_capitals_font();
    add("small capitals and old-style figures", "BT 0 g /FK 12 Tf 20 50 Td (Witness ana@example.org 2019) Tj ET", {},
        {}, "/Font << /F1 3 0 R /FK #0 >>",
        {{"<< /Type /Font /Subtype /Type1 /BaseFont /Oracle-SmallCaps /FirstChar 32 /LastChar 126 /Widths [" +
              widths(600) + "] /Encoding << /Differences " + names + " >> /FontDescriptor #1 /ToUnicode #3 >>",
          std::nullopt},
         {"<< /Type /FontDescriptor /FontName /Oracle-SmallCaps /Flags 4 /FontBBox [0 -200 600 800] /ItalicAngle 0 "
          "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 #2 >>",
          std::nullopt},
         {"/Subtype /Type1C", program},
         {"",
          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Same def 1 begincodespacerange "
          "<00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange endcmap CMapName currentdict "
          "/CMap defineresource pop end end"}});
  }
  add("a ligature standing for its letters", "BT 0 g /FL 12 Tf 20 50 Td (Witness ana@example.org Af) Tj ET", {}, {},
      "/Font << /F1 3 0 R /FL #0 >>",
      {{"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [102 /fi] >> /ToUnicode #1 >>",
        std::nullopt},
       {"",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Lig def 1 begincodespacerange "
        "<00> <FF> endcodespacerange 1 beginbfchar <66> <00660069> endbfchar endcmap CMapName currentdict /CMap "
        "defineresource pop end end"}});
  // Glyphs stacked on one point.
  out.push_back({"glyphs stacked by a negative character spacing",
                 {},
                 "BT 0 g /FC 12 Tf -7.2 Tc 20 50 Td (Witness ana@example.org) Tj ET",
                 {},
                 "/Font << /F1 3 0 R /FC #0 >>",
                 {{"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}},
                 {},
                 {},
                 true});
  out.push_back({"glyphs squeezed onto their neighbours by a negative character spacing",
                 {},
                 "BT 0 g /FC 12 Tf -4.8 Tc 20 50 Td (Witness ana@example.org) Tj ET",
                 {},
                 "/Font << /F1 3 0 R /FC #0 >>",
                 {{"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", std::nullopt}},
                 {},
                 {},
                 true});
  add("condensed to a fifth of its width, still apart",
      "BT 0 g /F1 12 Tf 20 Tz 20 50 Td (Witness ana@example.org) Tj ET");
  out.push_back({"glyphs stacked by zero widths",
                 {},
                 "BT 0 g /FZ 12 Tf 20 50 Td (Witness ana@example.org) Tj ET",
                 {},
                 "/Font << /F1 3 0 R /FZ #0 >>",
                 {{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
                       widths(0) + "] /Encoding /WinAnsiEncoding >>",
                   std::nullopt}},
                 {},
                 {},
                 true});
  // Covers a nominal box misjudges: text painted later, a white full stop
  // stroked wide, a field a viewer draws from its /MK without an appearance.
  add("covered by a later Type 3 glyph", marked(), {}, "BT /T3 16 Tf 16 46 Td (A) Tj ET",
      "/Font << /F1 3 0 R /T3 #0 >>",
      {{"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
        "/LastChar 65 /Widths [1000] /Encoding << /Differences [65 /w] >> /CharProcs << /w #1 >> /Resources << >> >>",
        std::nullopt},
       {"", std::string("1000 0 d0 1 g 0 -300 13000 1200 re f")}});
  add("covered by a white full stop stroked wide", marked(), {}, "BT /F1 12 Tf 1 Tr 1 G 400 w 100 52 Td (.) Tj ET");
  add("under a field drawn white from its /MK", marked(), {}, {}, {},
      {{"<< /Type /Annot /Subtype /Widget /FT /Tx /T (cover) /F 4 /Rect [16 44 216 66] /MK << /BG [1] >> /DA (/Helv "
        "12 Tf 0 g) /P 10 0 R >>",
        std::nullopt}},
      "/Annots [#0]");
  add("in an appearance squeezed by a zero matrix", marked(), {}, {}, {},
      {{"<< /Type /Annot /Subtype /Square /F 4 /Rect [16 44 216 66] /AP << /N #1 >> >>", std::nullopt},
       {"/Type /XObject /Subtype /Form /BBox [0 0 200 22] /Matrix [0 0 0 0 0 0] /Resources << /Font << /F1 3 0 R >> "
        ">>",
        marked({}, "12", "2 6")}},
      "/Annots [#0]", "a markup annotation is a comment to review");
  // A field's or a link's look whose box has no area once its matrix is
  // applied: a viewer fits that box to the rectangle and draws nothing.
  for (const auto& [subtype, box] : std::vector<std::pair<std::string, std::string>>{
           {"Widget /FT /Tx /T (f)", "/BBox [0 0 200 22] /Matrix [0 0 0 0 0 0]"},
           {"Link /Border [0 0 0] /Dest [10 0 R /Fit]", "/BBox [0 0 200 22] /Matrix [0 0 0 0 0 0]"},
           {"Widget /FT /Tx /T (f)", "/BBox [0 0 200 0]"},
           {"Link /Border [0 0 0] /Dest [10 0 R /Fit]", "/BBox [0 0 0 22]"}}) {
    add("in a " + subtype.substr(0, subtype.find(' ')) + "'s look of " + box, {}, {}, {}, {},
        {{"<< /Type /Annot /Subtype /" + subtype + " /F 4 /Rect [16 44 216 66] /AP << /N #1 >> >>", std::nullopt},
         {"/Type /XObject /Subtype /Form " + box + " /Resources << /Font << /F1 3 0 R >> >>", marked({}, "12", "2 6")}},
        "/Annots [#0]");
  }
  // Text drawn as a clip that later paint fills shows where it is filled.
  const std::string title = "BT 7 Tr /F1 14 Tf 20 48 Td (Witness ana@example.org) Tj ET ";
  add("a gradient title drawn through a text clip", "q " + title + "/ShT sh Q", {}, {},
      "/Shading << /ShT << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 240 0] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0.6] /C1 [0.6 0 0] /N 1 >> >> >>");
  add("a title drawn through a text clip filled with one colour", "q " + title + "0 0 0.5 rg 0 0 300 80 re f Q");
  add("a text clip filled with white", "q " + title + "1 g 0 0 300 80 re f Q");
  for (OracleCase& c : readback_cases()) out.push_back(std::move(c));
  for (OracleCase& c : turned_split_and_faint_lines()) out.push_back(std::move(c));
  for (OracleCase& c : angled_hidings()) out.push_back(std::move(c));
  return out;
}

// ---- Rendering and reading ---------------------------------------------------

using Pixels = std::vector<uint8_t>;  // RGB, row by row

// render draws every page of |pdf| and returns the pixels of each.
std::vector<Pixels> render(const std::string& pdf, const std::filesystem::path& dir, const std::string& stem) {
  const std::filesystem::path file = dir / (stem + ".pdf");
  std::ofstream(file, std::ios::binary) << pdf;
  auto run =
      testing::run_tool({"pdftoppm", "-cropbox", "-r", std::to_string(kDpi), file.string(), (dir / stem).string()});
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run("pdftoppm", *run) : run.error());
  std::vector<std::filesystem::path> images;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(stem + "-") && name.ends_with(".ppm")) images.push_back(entry.path());
  }
  std::sort(images.begin(), images.end());
  std::vector<Pixels> pages;
  for (const auto& image : images) {
    std::ifstream in(image, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    Pixels pixels(3 * static_cast<size_t>(width) * static_cast<size_t>(height));
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    pages.push_back(std::move(pixels));
  }
  return pages;
}

std::vector<std::string> page_texts(const std::string& pdf, const std::vector<std::string>& args) {
  auto text = testing::pdftotext_text(testing::pdf_bytes(pdf), args);
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
  std::vector<std::string> pages;
  if (!text.ok()) return pages;
  size_t start = 0;
  for (size_t at = text->find('\f'); at != std::string::npos; at = text->find('\f', start)) {
    pages.push_back(text->substr(start, at - start));
    start = at + 1;
  }
  return pages;
}

// pixel_contrast returns the luminance contrast of the pixels at |k|.
double pixel_contrast(const Pixels& a, const Pixels& b, size_t k) {
  auto luminance = [](const Pixels& p, size_t at) {
    double l = 0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (size_t c = 0; c < 3; ++c) {
      const double v = p[at + c] / 255.0;
      l += weight[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return l;
  };
  const double la = luminance(a, k), lb = luminance(b, k);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

size_t changed_pixels(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  size_t n = 0;
  for (size_t k = 0; k + 2 < a.size(); k += 3) n += pixel_contrast(a, b, k) >= kSeenContrast ? 1 : 0;
  return n;
}

// faint: whether no pixel of |a| stands apart from |b| by kFaintContrast.
bool faint(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k + 2 < a.size(); k += 3) {
    if (pixel_contrast(a, b, k) >= kFaintContrast) return false;
  }
  return true;
}

struct Verdict {
  CheckState state = CheckState::CannotVerify;
  bool noted_visible = false;
  std::string text;
};

Verdict check_case(const OracleCase& c) {
  testing::FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [" + std::to_string(kid(c, 10)) + " 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  write_page(pdf, c, 10, true);
  pdf.xref_table().trailer().startxref();
  const PdfCheckOutcome out = outcome_of(pdf.str(), context());
  Verdict v{out.state, false, view_text(out.view)};
  for (const std::string& line : all_lines(out.view))
    v.noted_visible = v.noted_visible || line.starts_with(kOracleVisibleNote);
  return v;
}

TEST(CheckRenderingOracle, UnseenLinesAreNeverSafeAndSeenLinesStaySafe) {
  const std::vector<OracleCase> cases = generate();
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string with = oracle_pdf(cases, true), without = oracle_pdf(cases, false);
  const std::vector<Pixels> drawn = render(with, dir.path, "with");
  const std::vector<Pixels> bare = render(without, dir.path, "without");
  const std::vector<std::string> text = page_texts(with, {"-nodiag"});
  const std::vector<std::string> raw = page_texts(with, {"-raw", "-nodiag"});
  ASSERT_EQ(drawn.size(), cases.size());
  ASSERT_EQ(bare.size(), cases.size());
  ASSERT_EQ(text.size(), cases.size());
  ASSERT_EQ(raw.size(), cases.size());
  ASSERT_EQ(cases.front().name, "gray 0 text on the bare page");
  const size_t plain = changed_pixels(drawn.front(), bare.front());
  ASSERT_GT(plain, 0u);

  std::vector<Verdict> verdicts(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      for (size_t k = next++; k < cases.size(); k = next++) verdicts[k] = check_case(cases[k]);
    });
  }
  for (std::thread& w : workers) w.join();

  size_t unseen = 0, seen = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const OracleCase& c = cases[k];
    SCOPED_TRACE(c.name);
    const bool extracted = text[k].find(kMarked) != std::string::npos || raw[k].find(kMarked) != std::string::npos;
    const size_t changed = changed_pixels(drawn[k], bare[k]);
    if (c.claim_unseen) {
      ++unseen;
      EXPECT_NE(verdicts[k].state, CheckState::SafeToSend) << verdicts[k].text;
      EXPECT_FALSE(verdicts[k].noted_visible) << verdicts[k].text;
    } else if (drawn[k] == bare[k] || faint(drawn[k], bare[k])) {
      if (!extracted) continue;
      ++unseen;
      EXPECT_NE(verdicts[k].state, CheckState::SafeToSend) << verdicts[k].text;
      EXPECT_FALSE(verdicts[k].noted_visible) << verdicts[k].text;
    } else if (changed >= kPlainShare * plain) {
      ++seen;
      if (c.review_reason.empty()) {
        EXPECT_EQ(verdicts[k].state, CheckState::SafeToSend) << changed << " of " << plain << "\n" << verdicts[k].text;
      } else {
        EXPECT_EQ(verdicts[k].state, CheckState::NeedsReview) << c.review_reason << "\n" << verdicts[k].text;
      }
    }
  }
  // Both sides of the oracle were tried.
  EXPECT_GT(unseen, 0u);
  EXPECT_GT(seen, 0u);
  std::cout << cases.size() << " cases: " << unseen << " unseen lines, " << seen << " plainly seen\n";
}

// A letter ps2pdf writes from landscape PostScript (the page turned by
// /Rotate 90, its lines running up the page) and the same letter printed
// portrait, with one line under a black box painted over it, or in white:
// pdftotext reads the line while pdftoppm draws the page the same with and
// without it, so neither is Safe to Send; shown plainly, both are.
TEST(CheckRenderingOracle, GhostscriptLetterWithAHiddenLineIsNeverSafeTurnedOrNot) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  int made = 0;
  // letter: the letter, its line hidden as |hiding| says ("box", "white" or
  // none), left out unless |with_line|.
  auto letter = [&](bool landscape, bool with_line, std::string_view hiding) {
    const std::string stem = "letter" + std::to_string(made++);
    std::ofstream(dir.path / (stem + ".ps"))
        << "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
        << (landscape ? "90 rotate 0 -612 translate\n" : "")
        << "/Helvetica findfont 14 scalefont setfont\n"
           "72 500 moveto (Harbour Office ledger for the year) show\n"
        << (hiding == "white" ? "1 setgray\n" : "")
        << (with_line ? "72 470 moveto (Witness ana@example.org) show\n" : "") << "0 setgray\n"
        << "72 440 moveto (The balance is due on the first of the month.) show\n"
        << (hiding == "box" ? "0 setgray 68 465 200 20 rectfill\n" : "") << "showpage\n";
    testing::ToolOptions options;
    options.cwd = dir.path.string();
    auto run = testing::run_tool({"ps2pdf", stem + ".ps", stem + ".pdf"}, options);
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run("ps2pdf", *run) : run.error());
    std::ifstream in(dir.path / (stem + ".pdf"), std::ios::binary);
    return std::pair<std::string, std::string>(stem, std::string(std::istreambuf_iterator<char>(in), {}));
  };
  for (const bool landscape : {false, true}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    for (const std::string_view hiding : {"box", "white"}) {
      SCOPED_TRACE(hiding);
      const auto [stem, hidden] = letter(landscape, true, hiding);
      const auto [bare_stem, hidden_bare] = letter(landscape, false, hiding);
      auto info = testing::run_tool({"pdfinfo", (dir.path / (stem + ".pdf")).string()});
      ASSERT_TRUE(info.ok() && info->exit_code == 0);
      EXPECT_NE(info->out.find(landscape ? "Page rot:        90" : "Page rot:        0"), std::string::npos)
          << info->out;
      EXPECT_EQ(render(hidden, dir.path, "drawn" + stem), render(hidden_bare, dir.path, "drawn" + bare_stem));
      const std::vector<std::string> text = page_texts(hidden, {"-nodiag"});
      ASSERT_EQ(text.size(), 1u);
      EXPECT_NE(text[0].find(kMarked), std::string::npos) << text[0];
      const PdfCheckOutcome out = outcome_of(hidden, context());
      EXPECT_NE(out.state, CheckState::SafeToSend) << view_text(out.view);
    }
    const auto [clean_stem, clean] = letter(landscape, true, "");
    const PdfCheckOutcome shown = outcome_of(clean, context());
    EXPECT_EQ(shown.state, CheckState::SafeToSend) << view_text(shown.view);
  }
}

}  // namespace
}  // namespace veskar
