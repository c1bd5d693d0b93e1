// Words stored where no page shows them: appearance states an annotation
// does not show, comments and unknown operators in content, pattern cells
// and Type 3 glyph procedures holding text, XFA data, bytes after an image's
// samples, pictures nobody can see, and strings in keys no viewer shows.
// pdftotext never prints them and any reader of the file's objects does, so
// each makes the Check ask a person to look and names the place; structural
// values and producers' banners stay Safe to Send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "check_any_fixtures.hpp"
#include "checkers.hpp"
#include "fixture_pdf.hpp"
#include "run_tool.hpp"
#include "veskar/evidence/stored_text.hpp"

namespace veskar {
namespace {

using namespace check_any_testing;

// The sentence the cases plant. Code below finds it by exact search, so where a case writes it as
// two-byte codes or with #20 for its spaces, with_value has nothing to replace and the test
// derives no further variants from that case. The pdftotext assertion searches for the same 19
// characters.
constexpr std::string_view kStored = "Quiet ledger remark";

// StoredCase: one page showing a plain line, extended where the case says,
// with |objects| (number, dictionary, stream data or none for an object)
// from 100 on.
struct StoredObject {
  // stored_pdf takes 1, 2, 3, 10 and 11 for the catalog, page tree, font, page and page content,
  // so a case must number its own objects otherwise; the cases here use 20 and numbers from 100
  // up.
  int number;
  // For a plain object this is the whole value, with its own << >>. When |data| is set it is just
  // the dictionary's entries, without the brackets, as kForm and kGray4x4 are written.
  std::string body;
  // Being set is what makes the object a stream, not being non-empty: the blank appearance {101,
  // kForm, ""} is a stream of no bytes, while {} leaves a plain object.
  std::optional<std::string> data;
};

// The cases fill this by position, and five strings follow one another after the name, so a field
// added or moved among them would shift values into the wrong part of the PDF without a compile
// error. The fields from |place| on can be left out and keep their defaults.
struct StoredCase {
  std::string name;
  // Pasted as it stands before the closing >> of object 1, so it has to be whole key and value
  // pairs.
  std::string catalog_extra;
  std::string page_extra;
  // Goes inside the page's /Resources after its /Font dictionary, so a case must not name /Font
  // again here; |type3_font| adds to that dictionary instead. with_value does not rewrite this
  // field, so the sentence belongs in the others.
  std::string resources;
  // Follows the plain line in the page's content stream, after its ET, so text shown here needs a
  // BT and ET of its own.
  std::string content;
  std::vector<StoredObject> objects;
  // The start of the place's sentence after "Text is stored where no page
  // shows it: ", or of the pictures sentence; empty: no stored-text line.
  std::string place;
  // When true, the note must list exactly page 1 and its line must say "on page 1". False leaves
  // the pages unchecked; it does not claim that the note names none.
  bool on_page_one = false;
  bool type3_font = false;    // the page's fonts also name the Type 3 font 100 as /T3
  std::string header_extra;   // after "%PDF-1.7" on the header line
  std::string between;        // raw bytes between the objects
  std::string trailer_extra;  // more trailer entries
};

// Writes the case as a PDF in the order a reader meets it: header, the fixed objects, |between|,
// the case's objects, then the cross-reference table and trailer. The table comes last because it
// has to cover the objects written before it.
std::string stored_pdf(const StoredCase& c) {
  // An extra header text replaces the whole fixture header, so the second comment line has to be
  // written again here; its four bytes above 0x7F are the customary sign that the file holds
  // binary data.
  testing::FixturePdf pdf(c.header_extra.empty() ? std::string(testing::kFixtureHeader)
                                                 : "%PDF-1.7 " + c.header_extra + "\n%\xE2\xE3\xCF\xD3\n");
  // The page tree names page 10 alone, which is why cases that expect a page expect page 1. Object
  // 3 is the Helvetica that stored_shows and kForm reach as /F1.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>")
      .object(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
      .object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R " +
                      std::string(c.type3_font ? "/T3 100 0 R " : "") + ">> " + c.resources + " >> /Contents 11 0 R " +
                      c.page_extra + " >>")
      .stream(11, "", "BT /F1 12 Tf 72 700 Td (Plain page words) Tj ET\n" + c.content + "\n");
  // Lands after object 11 and before the case's first object, or straight before the
  // cross-reference table when the case has no objects.
  pdf.raw(c.between);
  for (const StoredObject& o : c.objects) {
    if (o.data) {
      pdf.stream(o.number, o.body, *o.data);
    } else {
      pdf.object(o.number, o.body);
    }
  }
  // The trailer's /Root leads to the catalog; a case's /Info or /ID joins it in the same
  // dictionary.
  pdf.xref_table().trailer("/Root 1 0 R " + c.trailer_extra).startxref();
  return pdf.str();
}

// Text operators showing |text| as a literal PDF string. Nothing is escaped, so unbalanced
// parentheses or a backslash in |text| would change the string. |at| is the Td offset: the default
// suits a page, while appearances 20 points high pass "2 4" to stay inside their box. The
// resources in force must name /F1.
std::string stored_shows(std::string_view text, std::string_view at = "72 500") {
  return "BT /F1 12 Tf " + std::string(at) + " Td (" + std::string(text) + ") Tj ET";
}

// The box is 200 by 20, the size of the widgets' /Rect [72 400 272 420], so an appearance fits its
// annotation unscaled. It carries its own /F1, since a form looks up fonts in its own resources.
const std::string kForm = "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 3 0 R >> >>";
// One byte a sample and one sample a pixel, so the picture takes 2 x 2 = 4 bytes; whatever a case
// writes from the fifth byte on lies after the samples.
const std::string kGray2x2 =
    "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8";
// Takes 4 x 4 = 16 bytes, which is why the cases pass std::string(16, ...) both for the picture
// and for a soft mask made from the same entries.
const std::string kGray4x4 =
    "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8";

// An XMP packet whose dc:description is |description|. The text enters the XML unescaped, so it
// must hold no & or <; the sentence and the two values hold neither. Page metadata and the JPEG
// segment both use it.
std::string xmp_packet(std::string_view description) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>"
         "<rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         std::string(description) +
         "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A two-byte (Type0) font, numbered from |first|, whose codes 1, 2, ...
// stand for the characters of |text| in the order they first come; a
// string's bytes are codes, so only its ToUnicode map gives its words.
std::vector<StoredObject> two_byte_font(int first, std::string_view text) {
  // The characters met so far; a character's code is its place here counted from 1. For "Quiet
  // ledger remark" Q is 1, u 2, i 3, e 4, t 5, the space 6, l 7, d 8, g 9, r 10, m 11, a 12 and k
  // 13, so the map gets 13 entries.
  std::string seen;
  std::string map;
  for (char c : text) {
    // A repeated character keeps its first code, so the e in "ledger" adds no entry.
    if (seen.find(c) != std::string::npos) continue;
    seen += c;
    char entry[32];
    // |seen| has just grown, so its size is the new character's code: Q gives <0001> <0051>.
    // |text| must be ASCII, since a negative char would widen to eight hex digits and no longer be
    // a four-digit character value.
    std::snprintf(entry, sizeof entry, "<%04zX> <%04X>\n", seen.size(), static_cast<unsigned>(c));
    map += entry;
  }
  // The entry count has to match the entries that follow, so it is taken from |seen|. They stand
  // in one bfchar block, which by the CMap rules may hold 100 at most.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Quiet-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(seen.size()) + " beginbfchar\n" + map +
      "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // The font takes four numbers in a row: |first| for the Type0 font, then its descendant, its
  // ToUnicode map and its descriptor. A case that asks for 110 must therefore leave 110 to 113
  // free.
  const std::string n1 = std::to_string(first + 1), n2 = std::to_string(first + 2), n3 = std::to_string(first + 3);
  // Identity-H makes a two-byte code the glyph number itself, and that number says nothing about
  // the character. The descriptor embeds no font program, so the ToUnicode stream is the one place
  // that ties codes to letters.
  return {{first,
           "<< /Type /Font /Subtype /Type0 /BaseFont /QuietSans /Encoding /Identity-H /DescendantFonts [" + n1 +
               " 0 R] /ToUnicode " + n2 + " 0 R >>",
           {}},
          {first + 1,
           "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QuietSans /CIDSystemInfo << /Registry (Adobe) "
           "/Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
               n3 + " 0 R /DW 500 >>",
           {}},
          {first + 2, "", cmap},
          {first + 3,
           "<< /Type /FontDescriptor /FontName /QuietSans /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
           "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
           {}}};
}

// two_byte_codes: |text| as the codes of two_byte_font, a hex string.
std::string two_byte_codes(std::string_view text) {
  // Numbers the characters exactly as two_byte_font does, from |text| alone, so codes and font
  // agree when both are made from the same text. "Quiet" gives <00010002000300040005>.
  std::string seen;
  std::string out = "<";
  for (char c : text) {
    // Adding an unseen character before the lookup below makes the find certain to succeed; its
    // index plus one equals the size |seen| had when two_byte_font wrote the entry.
    if (seen.find(c) == std::string::npos) seen += c;
    char code[8];
    std::snprintf(code, sizeof code, "%04zX", seen.find(c) + 1);
    out += code;
  }
  return out + ">";
}

// Takes |objects| by value and returns it extended, so a case can join a braced list and a font's
// four objects in one expression. Numbers are not compared; the caller keeps them apart.
std::vector<StoredObject> with(std::vector<StoredObject> objects, const std::vector<StoredObject>& more) {
  objects.insert(objects.end(), more.begin(), more.end());
  return objects;
}

// ---- data the file embeds, made at test time ---------------------------------

std::string read_all(const std::filesystem::path& path) {
  // Binary mode keeps each byte as it is on disk. A file that cannot be opened gives an empty
  // string rather than an error, and commented_jpeg tests for that.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// named_font: a TrueType font made by fontTools whose name table holds
// |names| (fontTools' keys: "familyName", "copyright", "description"...),
// one per line as key=value, or key@language=value for a name in another
// language; "glyph=name" adds a glyph of that name, "table.TAG=text" a
// table of the maker's own holding the text.
std::string named_font(const std::string& names) {
  // Fonts already made, by their list of names. stored_cases is built anew several times in one
  // test, and without this each build would run the script again for the same fonts.
  static std::map<std::string, std::string> made;
  if (auto it = made.find(names); it != made.end()) return it->second;
  // Each line is split at its first '=', so a value may hold more of them, but a line without one,
  // even an empty last line, stops the script. A name without @language is filed as English. The
  // maker's own tables are added last, their text stored as raw bytes under the tag after
  // "table.", as NOTE is in "table.NOTE=...".
  static const std::string script = R"(import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
names, out = sys.argv[1], sys.argv[2]
glyphs, own, table = ['.notdef', 'space'], {}, {}
for line in names.split('\n'):
    key, value = line.split('=', 1)
    if key == 'glyph':
        glyphs.append(value)
        continue
    if key.startswith('table.'):
        own[key[6:]] = value
        continue
    key, _, lang = key.partition('@')
    entry = table.setdefault(key, {})
    entry[lang or 'en'] = value
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(glyphs)
fb.setupCharacterMap({32: 'space'})
fb.setupGlyf({n: TTGlyphPen(None).glyph() for n in glyphs})
fb.setupNameTable(table)
names = glyphs
)" + std::string(kBareFontTail) + R"(from fontTools.ttLib import newTable
for tag, text in own.items():
    t = newTable(tag)
    t.data = text.encode()
    fb.font[tag] = t
fb.save(out)
)";
  return made[names] = font_from_script(script, {names}, "named.ttf");
}

// compact_font: the compact (CFF) program of a font made by fontTools
// whose name index names it |name|.
std::string compact_font(const std::string& name) {
  // The name goes in as the CFF font name while /FullName and the name table say "Quiet Sans", so
  // the text under test stands in one place. The font is first saved as an OpenType file and its
  // 'CFF ' table is then copied out, because a /FontFile3 stream of subtype /Type1C holds the bare
  // CFF program.
  static const std::string script = R"(import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont
name, out = sys.argv[1], sys.argv[2]
glyphs = ['.notdef', 'space']
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(glyphs)
fb.setupCharacterMap({32: 'space'})
fb.setupCFF(name, {'FullName': 'Quiet Sans'}, {g: T2CharStringPen(600, None).getCharString() for g in glyphs}, {})
fb.setupNameTable({'familyName': 'Quiet Sans', 'styleName': 'Regular'})
names = glyphs
)" + std::string(kBareFontTail) + R"(fb.save(out + '.otf')
open(out, 'wb').write(TTFont(out + '.otf').getTableData('CFF '))
)";
  return font_from_script(script, {name}, "compact.cff");
}

// commented_jpeg: an 8 by 8 grey JPEG made by Ghostscript with a segment
// (a comment unless |marker| says another) holding |comment| after its
// start.
std::string commented_jpeg(std::string_view comment, char marker = '\xFE') {
  // The picture without a segment, kept between calls so that Ghostscript runs once and each call
  // just splices in its own segment. If a run yields nothing this stays empty and the next call
  // tries again.
  static std::string plain;
  if (plain.empty()) {
    ScratchDir dir;
    const std::filesystem::path out = dir.path / "grey.jpg";
    // Running showpage with nothing drawn gives a blank page, and -g8x8 makes it 8 by 8 pixels,
    // the size the image dictionaries declare.
    auto run = testing::run_tool({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=jpeggray", "-g8x8",
                                  "-sOutputFile=" + out.string(), "-c", "showpage"});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a string.
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run("gs", *run) : run.error());
    plain = read_all(out);
  }
  // A failed run can leave less than the two bytes of the start marker, and substr(2) on a shorter
  // string would throw.
  if (plain.size() < 2) return plain;
  // A JPEG segment's length counts its own two bytes but not the marker before it: 19 characters
  // give 21, written high byte first as 00 15. Two bytes can say 65535 at most, so |comment| may
  // hold up to 65533.
  const size_t length = comment.size() + 2;
  std::string segment = "\xFF";
  segment += marker;
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  segment += comment;
  // The first two bytes are the start-of-image marker, which has to stay first; the new segment
  // goes directly after it and the rest of the picture follows unchanged.
  return plain.substr(0, 2) + segment + plain.substr(2);
}

// grey_profile: a colour profile's bytes whose tags are the text
// description tags |tags| (signature, text).
std::string grey_profile(const std::vector<std::pair<std::string, std::string>>& tags) {
  // ICC profiles keep their numbers with the high byte first, whatever order the machine uses.
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The tags' contents, gathered apart from the table because the table stands before them and
  // needs their offsets.
  std::string data;
  std::string table = u32(static_cast<uint32_t>(tags.size()));
  // Where the first tag's content starts, from the front of the profile: the 128-byte header, the
  // 4-byte count and 12 bytes a table entry. Two tags give 128 + 4 + 24 = 156.
  const size_t first = 128 + 4 + 12 * tags.size();
  for (const auto& [signature, text] : tags) {
    // The text description layout: type, reserved word, length counting the closing NUL, the text
    // and its NUL, an empty Unicode part (two words) and an empty script part of 2 + 1 + 67 bytes.
    // That is 91 bytes beside the text, so the 19-character sentence gives 110, padded to 112
    // because tags start on multiples of four. The same layout serves each signature, "cprt"
    // included.
    std::string tag = "desc" + u32(0) + u32(static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0') +
                      u32(0) + u32(0) + std::string(2 + 1 + 67, '\0');
    while (tag.size() % 4 != 0) tag += '\0';
    // Must run before |data| grows, since its present size is this tag's offset past |first|. With
    // two tags the first sits at 156 and, if it takes 112 bytes, the second at 268. The size
    // written includes the padding.
    table += signature + u32(static_cast<uint32_t>(first + data.size())) + u32(static_cast<uint32_t>(tag.size()));
    data += tag;
  }
  // The first word is the whole profile's size; |table| already includes the 4-byte count. The
  // fields before "acsp" add up to 4 + 4 + 4 + 12 + 12 = 36 bytes, the offset at which the ICC
  // format wants that signature.
  std::string header = u32(static_cast<uint32_t>(128 + table.size() + data.size())) + "none" + u32(0x02100000) +
                       "mntrGRAYXYZ " + std::string(12, '\0') + "acsp";
  // Fills the rest of the header with zeros. The table has to begin at byte 128 or the offsets
  // computed from |first| would point at the wrong bytes.
  header.resize(128, '\0');
  return header + table + data;
}

// type1_font: a Type 1 font program whose private part, encrypted as
// such fonts keep it, holds |private_entries| among its own.
StoredObject type1_font(int number, const std::string& private_entries) {
  // The part in clear, which ends with eexec and its newline; the encrypted bytes begin right
  // after, so /Length1 is exactly this string's size.
  const std::string clear =
      "%!PS-AdobeFont-1.0: QuietSans 001.000\n12 dict begin\n/FontName /QuietSans def\n/FontType 1 def\n"
      "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 1000 1000} readonly def\n"
      "/Encoding StandardEncoding def\ncurrentdict end\ncurrentfile eexec\n";
  // The Type 1 cipher: a byte is XORed with the key's high byte, then the encrypted byte feeds the
  // next 16-bit key. With key 55665 the first zero byte becomes 55665 >> 8 = 217. The u suffixes
  // matter: (255 + 65535) * 52845 is about 3.48 thousand million, more than a 32-bit int holds,
  // and the cast then keeps the low 16 bits.
  auto encrypt = [](const std::string& plain, uint16_t r) {
    std::string out;
    for (char ch : plain) {
      const auto c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ (r >> 8));
      r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
      out += static_cast<char>(c);
    }
    return out;
  };
  // The glyph's program is encrypted on its own: bytes no text is made of.
  const std::string glyph = encrypt(std::string("\0\0\0\0", 4) + "\x8B\xF7\x0D\x0E", 4330);
  // The private part, encrypted whole with key 55665, so the glyph, already encrypted with 4330,
  // is encrypted twice. A reader drops the four leading bytes; they need the explicit length,
  // since a plain literal would end at its first NUL. The number before RD is the glyph's
  // encrypted size, 8. |private_entries| must be whole definitions ending in a newline, because
  // /Subrs follows at once.
  const std::string secret =
      encrypt(std::string("\0\0\0\0", 4) +
                  "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
                  "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/BlueValues [] def\n"
                  "/password 5839 def\n/MinFeature{16 16} def\n" +
                  private_entries + "/Subrs 0 array\nND\n2 index /CharStrings 1 dict dup begin\n/.notdef " +
                  std::to_string(glyph.size()) + " RD " + glyph +
                  " ND\nend\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
                  "mark currentfile closefile\n",
              55665);
  // The closing part of such a font: 512 zeros in eight lines of 64, then cleartomark. With the
  // newlines that is 8 * 65 + 12 = 532 bytes for /Length3.
  std::string zeros;
  for (int line = 0; line < 8; ++line) zeros += std::string(64, '0') + "\n";
  zeros += "cleartomark\n";
  // The three lengths are taken from the strings themselves, so a longer private entry moves
  // /Length2 with it; they tell a reader where the encrypted part starts and stops.
  return {number,
          "/Length1 " + std::to_string(clear.size()) + " /Length2 " + std::to_string(secret.size()) + " /Length3 " +
              std::to_string(zeros.size()),
          clear + secret + zeros};
}

// embedded_case: a case whose page keeps, unused by its drawing, a font
// /F9 (object 100) with a descriptor (101) and whatever |more| adds.
StoredCase embedded_case(std::string name, std::string descriptor_extra, std::vector<StoredObject> more,
                         std::string place, std::string font = "/Subtype /TrueType /BaseFont /QuietSans") {
  // Leaves the page's resources and content empty. Callers that also need an image or a colour
  // space fill those fields afterwards through cases.back().
  StoredCase c{name, "", "", "", "", {}, std::move(place)};
  c.type3_font = true;  // the page's resources name font 100
  // |font| gives the subtype and name, plus a /ToUnicode where wanted, and |descriptor_extra|
  // names the embedded program, as in "/FontFile2 102 0 R". The object such a reference points to
  // has to come in |more|.
  c.objects = {{100, "<< /Type /Font " + font + " /FontDescriptor 101 0 R >>", {}},
               {101,
                "<< /Type /FontDescriptor /FontName /QuietSans /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
                "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 " +
                    descriptor_extra + " >>",
                {}}};
  c.objects.insert(c.objects.end(), more.begin(), more.end());
  return c;
}

// Builds the full list afresh for each call. EveryPlaceIsNamed relies on repeated calls giving the
// same cases in the same order and number, so nothing here may depend on what an earlier call did.
std::vector<StoredCase> stored_cases() {
  // A std::string copy, because a string_view cannot be joined to strings with +.
  const std::string stored(kStored);
  // The entries the form-field cases share. The field and its widget are one object, 20, which
  // both /AcroForm's /Fields and the page's /Annots name; /P says that it lies on page 10.
  const std::string widget = "/Type /Annot /Subtype /Widget /P 10 0 R /Rect [72 400 272 420] ";
  // Entries give the name, catalog, page, resources, content, objects and place in that order; one
  // with an empty place must bring no stored-text line. Quiet cases stand as the limit of a
  // finding: an "on" look reading "4" against one holding the sentence, /ca 0.5 against /ca 0, a
  // soft mask of 0x80 samples against one of zeros. In the widget cases /AS /Off, or /N beside /D,
  // decides which of the two forms is the look shown and which is stored.
  std::vector<StoredCase> cases = {
      {"a check box's on look while it is off",
       "/AcroForm << /Fields [20 0 R] >>",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< " + widget + "/FT /Btn /T (cb) /AS /Off /AP << /N << /Yes 100 0 R /Off 101 0 R >> >> >>", {}},
        {100, kForm, stored_shows(stored, "2 4")},
        {101, kForm, ""}},
       "in an appearance its annotation does not show",
       true},
      {"a push button's pressed look",
       "/AcroForm << /Fields [20 0 R] >>",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< " + widget + "/FT /Btn /Ff 65536 /T (go) /AP << /N 101 0 R /D 100 0 R >> >>", {}},
        {100, kForm, stored_shows(stored, "2 4")},
        {101, kForm, stored_shows("Send", "2 4")}},
       "in an appearance its annotation does not show",
       true},
      {"a check box's on look shown in a two-byte font", "/AcroForm << /Fields [20 0 R] >>", "/Annots [20 0 R]", "", "",
       with({{20, "<< " + widget + "/FT /Btn /T (cb) /AS /Off /AP << /N << /Yes 100 0 R /Off 101 0 R >> >> >>", {}},
             {100, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /C1 110 0 R >> >>",
              "BT /C1 12 Tf 2 4 Td " + two_byte_codes(stored) + " Tj ET"},
             {101, kForm, ""}},
            two_byte_font(110, stored)),
       "in an appearance its annotation does not show", true},
      {"a push button's pressed look in the form's two-byte font",
       "/AcroForm << /Fields [20 0 R] /DR << /Font << /C1 110 0 R >> >> >>", "/Annots [20 0 R]", "", "",
       with({{20, "<< " + widget + "/FT /Btn /Ff 65536 /T (go) /AP << /N 101 0 R /D 100 0 R >> >>", {}},
             {100, "/Type /XObject /Subtype /Form /BBox [0 0 200 20]",
              "BT /C1 12 Tf 2 4 Td [" + two_byte_codes("Quiet ledger") + " -300 " + two_byte_codes("remark") +
                  "] TJ ET"},
             {101, kForm, stored_shows("Send", "2 4")}},
            two_byte_font(110, stored)),
       "in an appearance its annotation does not show", true},
      {"a comment in page content", "", "", "", "% " + stored, {}, "in comments or unrecognised instructions", true},
      {"an unknown operator's operand",
       "",
       "",
       "",
       "BX (" + stored + ") Zq EX",
       {},
       "in comments or unrecognised instructions",
       true},
      {"a string given to an operator that takes none",
       "",
       "",
       "",
       "(" + stored + ") 0.5 g 72 480 20 20 re f",
       {},
       "in comments or unrecognised instructions",
       true},
      {"a marked-content property of the producer's own",
       "",
       "",
       "",
       "/Span << /Note (" + stored + ") >> BDC BT /F1 12 Tf 72 480 Td (Plain) Tj ET EMC",
       {},
       "in comments or unrecognised instructions",
       true},
      {"a comment in an appearance stream without a subtype",
       "",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< /Type /Annot /Subtype /Square /Rect [72 400 172 500] /AP << /N 100 0 R >> >>", {}},
        {100, "/BBox [0 0 100 100]", "0 0 1 RG 2 2 96 96 re S\n% " + stored}},
       "in comments or unrecognised instructions",
       false},
      {"a pattern cell's text outside its box",
       "",
       "",
       "/Pattern << /P1 100 0 R >>",
       "/Pattern cs /P1 scn 72 480 300 40 re f",
       {{100,
         "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
         "/Resources << /Font << /F1 3 0 R >> >>",
         "0.2 g 0 0 10 10 re f " + stored_shows(stored, "400 400")}},
       "in a pattern, outside the part of it that is drawn",
       false},
      {"a Type 3 glyph procedure showing text",
       "",
       "",
       "",
       "BT /T3 12 Tf 72 300 Td (a) Tj ET",
       {{100,
         "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
         "/CharProcs << /a 101 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
         "/LastChar 97 /Widths [1000] /Resources << /Font << /F1 3 0 R >> >> >>",
         {}},
        {101, "", "1000 0 0 0 750 750 d1 0 0 750 750 re f " + stored_shows(stored, "0 0")}},
       "inside the drawing of a Type 3 font's characters",
       false,
       true},
      {"XFA datasets",
       "/AcroForm << /Fields [] /XFA [(datasets) 100 0 R] >>",
       "",
       "",
       "",
       {{100, "",
         "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form><note>" + stored +
             "</note></form></xfa:data></xfa:datasets>"}},
       "in an XFA form's data or template",
       false},
      // The template's captions are the form's own words; a value there
      // was filled in all the same.
      {"a value in an XFA template",
       "/AcroForm << /Fields [] /XFA [(template) 100 0 R] >>",
       "",
       "",
       "",
       {{100, "",
         "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform><draw><value><text>Reach us at "
         "ana.quill@example.org</text></value></draw></subform></template>"}},
       "in an XFA form's data or template",
       false},
      {"bytes after an image's samples",
       "",
       "",
       "/XObject << /Im1 100 0 R >>",
       "q 100 0 0 100 72 300 cm /Im1 Do Q",
       {{100, kGray2x2, "\x80\x40\x40\x80" + stored + " kept after the samples"}},
       "after the pixels of an image",
       false},
      {"a picture under a white box",
       "",
       "",
       "/XObject << /Im1 100 0 R >>",
       "q 100 0 0 100 72 300 cm /Im1 Do Q 1 g 60 290 130 130 re f",
       {{100, kGray2x2, "\x10\x80\x40\x20"}},
       "Pictures nobody can see",
       true},
      {"a picture drawn half a point wide",
       "",
       "",
       "/XObject << /Im1 100 0 R >>",
       "q 0.5 0 0 0.2 72 300 cm /Im1 Do Q",
       {{100, kGray4x4, std::string(16, '\x40')}},
       "Pictures nobody can see",
       true},
      {"a picture masked to nothing",
       "",
       "",
       "/XObject << /Im1 100 0 R >>",
       "q 100 0 0 100 72 300 cm /Im1 Do Q",
       {{100, kGray4x4 + " /SMask 101 0 R", std::string(16, '\x40')}, {101, kGray4x4, std::string(16, '\0')}},
       "Pictures nobody can see",
       true},
      {"a picture painted fully transparent",
       "",
       "",
       "/XObject << /Im1 100 0 R >> /ExtGState << /Clear << /ca 0 >> >>",
       "q /Clear gs 100 0 0 100 72 300 cm /Im1 Do Q",
       {{100, kGray4x4, std::string(16, '\x40')}},
       "Pictures nobody can see",
       true},
      {"a pattern cell's two-byte text outside its box", "", "", "/Pattern << /P1 100 0 R >>",
       "/Pattern cs /P1 scn 72 480 300 40 re f",
       with({{100,
              "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
              "/Resources << /Font << /C1 110 0 R >> >>",
              "0.2 g 0 0 10 10 re f BT /C1 12 Tf 400 400 Td " + two_byte_codes(stored) + " Tj ET"}},
            two_byte_font(110, stored)),
       "in a pattern, outside the part of it that is drawn", false},
      {"a picture a form paints while fully transparent",
       "",
       "",
       "/XObject << /Fm 101 0 R >> /ExtGState << /Clear << /ca 0 >> >>",
       "q /Clear gs /Fm Do Q",
       {{100, kGray4x4, std::string(16, '\x40')},
        {101, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im1 100 0 R >> >>",
         "q 100 0 0 100 72 300 cm /Im1 Do Q"}},
       "Pictures nobody can see",
       true},
      {"an inline picture painted fully transparent",
       "",
       "",
       "/ExtGState << /Clear << /ca 0 >> >>",
       "q /Clear gs 100 0 0 100 72 300 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " + std::string(16, '\x40') + " EI Q",
       {},
       "Pictures nobody can see",
       true},
      {"a picture no page draws",
       "",
       "",
       "/XObject << /Im1 100 0 R >>",
       "",
       {{100, kGray4x4, std::string(16, '\x40')}},
       "Pictures nobody can see",
       false},
      {"a picture no object refers to",
       "",
       "",
       "",
       "",
       {{100, kGray4x4, std::string(16, '\x40')}},
       "Pictures nobody can see",
       false},
      {"a picture kept in a hidden annotation's appearance",
       "",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< /Type /Annot /Subtype /Stamp /F 2 /Rect [72 400 172 500] /AP << /N 101 0 R >> >>", {}},
        {100, kGray4x4, std::string(16, '\x40')},
        {101, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im1 100 0 R >> >>",
         "q 100 0 0 100 0 0 cm /Im1 Do Q"}},
       "Pictures nobody can see",
       false},
      {"a custom key in the catalog",
       "/Notes (" + stored + ")",
       "",
       "",
       "",
       {},
       "under a key of the file's own",
       false},
      {"application data",
       "",
       "/PieceInfo << /Ledger << /LastModified (D:20240101000000Z) /Private << /Note (" + stored + ") >> >> >>",
       "",
       "",
       {},
       "in application data (/PieceInfo)",
       true},
      {"an article thread's title",
       "/Threads [100 0 R]",
       "",
       "",
       "",
       {{100, "<< /Type /Thread /I << /Title (" + stored + ") >> >>", {}}},
       "in an article thread's title",
       false},
      {"a form field's name",
       "/AcroForm << /Fields [20 0 R] >>",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< " + widget + "/FT /Tx /T (" + stored + ") >>", {}}},
       "in a form field's name",
       true},
      {"an annotation's name",
       "",
       "/Annots [<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Border [0 0 0] "
       "/Dest [10 0 R /Fit] /NM (" +
           stored + ") >>]",
       "",
       "",
       {},
       "in an annotation's name",
       true},
      {"a named destination",
       "/Names << /Dests << /Names [(" + stored + ") [10 0 R /Fit]] >> >>",
       "",
       "",
       "",
       {},
       "in the name of a destination",
       false},
      {"a page label",
       "/PageLabels << /Nums [0 << /S /D /P (" + stored + " ) >>] >>",
       "",
       "",
       "",
       {},
       "in a page label",
       true},
      {"page metadata",
       "",
       "/Metadata 100 0 R",
       "",
       "",
       {{100, "/Type /Metadata /Subtype /XML", xmp_packet(stored)}},
       "in metadata attached to a page",
       true},
      {"a key of the producer's own in a font",
       "",
       "",
       "/XObject << /Fm 101 0 R >>",
       "/Fm Do",
       {{100,
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /Note (" + stored + ") >>",
         {}},
        {101, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F2 100 0 R >> >>",
         "BT /F2 12 Tf 72 480 Td (Plain) Tj ET"}},
       "under a key of the file's own",
       false},
      // What holds no words, or a producer's own banner, is no finding.
      {"a check box whose on look is a tick",
       "/AcroForm << /Fields [20 0 R] >>",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< " + widget + "/FT /Btn /T (cb) /AS /Off /AP << /N << /Yes 100 0 R /Off 101 0 R >> >> >>", {}},
        {100, kForm, stored_shows("4", "2 4")},
        {101, kForm, ""}},
       ""},
      {"a button pressed showing its own caption",
       "/AcroForm << /Fields [20 0 R] >>",
       "/Annots [20 0 R]",
       "",
       "",
       {{20, "<< " + widget + "/FT /Btn /Ff 65536 /T (go) /AP << /N 101 0 R /D 100 0 R >> >>", {}},
        {100, kForm, stored_shows("Send form", "2 4")},
        {101, kForm, stored_shows("Send form", "2 4")}},
       ""},
      {"a digest in a comment and a TeX banner",
       "/PTEX.Fullbanner (This is pdfTeX, Version 3.14159265-2.6-1.40.24)",
       "",
       "",
       "% 3f2a9b1c0d4e5f60718293a4b5c6d7e8f9a0b1c2\n% mps graphic 1: begin",
       {},
       ""},
      {"a destination named after a heading the page draws",
       "/Names << /Dests << /Names [(Plain page words) [10 0 R /Fit]] >> >>",
       "",
       "",
       "",
       {},
       ""},
      {"a picture drawn with its soft mask",
       "",
       "",
       "/XObject << /Im1 100 0 R >>",
       "q 100 0 0 100 72 300 cm /Im1 Do Q",
       {{100, kGray4x4 + " /SMask 101 0 R", std::string(16, '\x40')}, {101, kGray4x4, std::string(16, '\x80')}},
       ""},
      {"a picture a soft mask's group draws",
       "",
       "",
       "/ExtGState << /M << /SMask << /S /Luminosity /G 101 0 R >> >> >>",
       "q /M gs 0.2 g 72 300 100 100 re f Q",
       {{100, kGray4x4, std::string(16, '\x80')},
        {101,
         "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
         "/Resources << /XObject << /Im1 100 0 R >> >>",
         "q 100 0 0 100 72 300 cm /Im1 Do Q"}},
       ""},
      {"a picture a form paints in plain sight",
       "",
       "",
       "/XObject << /Fm 101 0 R >> /ExtGState << /Half << /ca 0.5 >> >>",
       "q /Half gs /Fm Do Q",
       {{100, kGray4x4, std::string(16, '\x40')},
        {101, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im1 100 0 R >> >>",
         "q 100 0 0 100 72 300 cm /Im1 Do Q"}},
       ""},
      {"a page's thumbnail, which has a finding of its own",
       "",
       "/Thumb 100 0 R",
       "",
       "",
       {{100, kGray4x4, std::string(16, '\x40')}},
       ""},
      {"a check box whose on look is a tick in a two-byte font", "/AcroForm << /Fields [20 0 R] >>", "/Annots [20 0 R]",
       "", "",
       with({{20, "<< " + widget + "/FT /Btn /T (cb) /AS /Off /AP << /N << /Yes 100 0 R /Off 101 0 R >> >> >>", {}},
             {100, "/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /C1 110 0 R >> >>",
              "BT /C1 12 Tf 2 4 Td " + two_byte_codes("4") + " Tj ET"},
             {101, kForm, ""}},
            two_byte_font(110, "4")),
       ""},
      {"marked content with its language and number",
       "",
       "",
       "",
       "/Span << /Lang (en-GB) /MCID 0 >> BDC BT /F1 12 Tf 72 480 Td (Plain) Tj ET EMC",
       {},
       ""},
      {"an XFA template's captions, which the page draws",
       "/AcroForm << /Fields [] /XFA [(template) 100 0 R] >>",
       "",
       "",
       stored_shows("Name of the account holder"),
       {{100, "",
         "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform><field name=\"a\"><caption><value>"
         "<text>Name of the account holder</text></value></caption></field></subform></template>"}},
       ""},
      {"TeX's named destinations",
       "/Names << /Dests << /Names [(Doc-Start) [10 0 R /Fit] (page.1) [10 0 R /Fit]] >> >>",
       "",
       "",
       "",
       {},
       ""},
  };
  // These three are the beginnings of the places as the Check words them. The test compares with
  // starts_with, so what a line says after them, such as a page, does not matter here.
  const std::string bytes = "in the file's own bytes outside its objects";
  const std::string embedded = "inside a font, colour profile, image or character map";
  const std::string structure = "in a name, key or identifier of the file's structure";
  // Takes the case by value, so add(c) stores a copy and |c| can be filled again. Adding may move
  // the whole list, so a reference from cases.back() must not be kept across a call.
  auto add = [&](StoredCase c) { cases.push_back(std::move(c)); };
  // One variable serves the cases whose text goes into a field near the end of StoredCase. Each
  // later "c = {...}" replaces the whole case, which clears the header, raw bytes and trailer
  // entries set for the one before.
  StoredCase c{"the header line", "", "", "", "", {}, bytes};
  c.header_extra = stored;
  add(c);
  c = {"a comment between objects", "", "", "", "", {}, bytes};
  // The newline ends the comment; without it the comment would swallow the line written next,
  // which here is the start of the cross-reference table.
  c.between = "% " + stored + "\n";
  add(c);
  c = {"text standing between objects", "", "", "", "", {}, bytes};
  // Without a percent sign the words are bare bytes outside the objects and no comment. qpdf must
  // still call the file clean, as the test asks of each case.
  c.between = stored + "\n";
  add(c);
  // A word makers credit themselves with, in a person's sentence.
  c = {"the header line crediting its maker", "", "", "", "", {}, bytes};
  c.header_extra = "Created by the clerk: " + stored;
  add(c);
  // Bytes past what a stream's /Length declares, before its "endstream".
  c = {"a stream's bytes after its declared length", "", "", "", "", {}, bytes};
  // Written as a plain object so that the case can spell out the stream itself with a length of
  // its own choosing. "0 0 m" and its newline are the 6 bytes declared; the empty line and the
  // sentence come after them, before "endstream".
  c.objects = {{150, "<< /Length 6 >>\nstream\n0 0 m\n\n% " + stored + "\nendstream", {}}};
  add(c);
  c = {"a custom entry of the document information",
       "",
       "",
       "",
       "",
       {{100, "<< /Producer (Quiet Writer) /Clerk (" + stored + ") >>", {}}},
       "under a key of the file's own"};
  // The trailer's /Info is what makes object 100 the document information. /Producer is one of its
  // standard keys; /Clerk is not, and it holds the sentence.
  c.trailer_extra = "/Info 100 0 R";
  add(c);
  // The function is reached through the page's resources: pattern /P9, its shading, then
  // /Function. The sentence follows the program's closing brace as a PostScript comment, so it has
  // no part in the colour computed.
  c = {"a comment in a function's program",
       "",
       "",
       "/Pattern << /P9 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 1] "
       "/Function 100 0 R >> >> >>",
       "/Pattern cs /P9 scn 72 300 50 50 re f",
       {{100, "/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop 0.5 } % " + stored + "\n"}},
       embedded};
  add(c);
  c = {"the trailer's file identifier", "", "", "", "", {}, structure};
  // The sentence stands in both halves of the identifier, yet the test accepts exactly one line
  // for the file.
  c.trailer_extra = "/ID [(" + stored + ") (" + stored + ")]";
  add(c);
  // /First 6 is the length of "200 0 ", the one number and offset pair, so object 200 starts at
  // byte 6. /N 1 says that no further object follows, which puts the sentence past the last one.
  c = {"the bytes after an object stream's last object",
       "",
       "",
       "",
       "",
       {{150, "/Type /ObjStm /N 1 /First 6", "200 0 << /Kind /Note >>\n" + stored}},
       embedded};
  add(c);
  // 80 x 1 pixels of 8 bits call for 80 bytes and the sentence has 19, so it stands among the
  // samples and not after them; that is why the embedded place is expected and not "after the
  // pixels of an image".
  c = {
      "an image whose samples are the sentence's bytes",
      "",
      "",
      "/XObject << /Im9 100 0 R >>",
      "q 80 0 0 8 300 300 cm /Im9 Do Q",
      {{100, "/Type /XObject /Subtype /Image /Width 80 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", stored}},
      embedded};
  add(c);
  // /CharSet is a list of glyph names in the descriptor itself, so the expected place is the
  // file's structure and no font program is embedded.
  add(embedded_case("a font's character set", "/CharSet (/space/a/" + stored + ")", {}, structure));
  // The font is a Type 1 font here so that its entries can carry /ToUnicode; the map is object
  // 102, and its registry string holds the sentence.
  add(embedded_case("a character map's registry", "",
                    {{102, "",
                      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (" +
                          stored + ") /Ordering (UCS) /Supplement 0 >> def endcmap end end\n"}},
                    embedded, "/Subtype /Type1 /BaseFont /QuietSans /ToUnicode 102 0 R"));
  add(embedded_case(
      "a comment in a character map", "",
      {{102, "", "%" + stored + "\n/CIDInit /ProcSet findresource begin 12 dict begin begincmap endcmap end end\n"}},
      embedded, "/Subtype /Type1 /BaseFont /QuietSans /ToUnicode 102 0 R"));
  c = {"an output intent's information",
       "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (Custom) /Info (" + stored +
           ") >>]",
       "",
       "",
       "",
       {},
       structure};
  add(c);
  // The page draws none of the template's words, so they are reported. The quiet case with an XFA
  // caption differs in that its page draws the same caption.
  c = {"an XFA template's words no page shows",
       "/AcroForm << /Fields [] /XFA [(template) 100 0 R] >>",
       "",
       "",
       "",
       {{100, "",
         "<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform><draw><value><text>" + stored +
             "</text></value></draw></subform></template>"}},
       "in an XFA form's data or template"};
  add(c);
  // Places whose bytes are made for each text: the sentence and the values.
  for (const std::string text : {stored, std::string("ana.quill@example.org"), std::string("078-05-1120")}) {
    // " holding " is more than wording: EveryPlaceIsNamed looks for it in the name and derives no
    // variants from such a case. Swapping text inside finished bytes would upset lengths and
    // encryption, the values being 21 and 11 characters against 19, so this loop makes the bytes
    // anew for each text.
    const std::string holding = " holding " + text;
    add(embedded_case(("a font's name table" + holding), "/FontFile2 102 0 R",
                      {{102, "", named_font("familyName=Quiet Sans\nstyleName=Regular\ndescription=" + text)}},
                      embedded));
    // The descriptor embeds nothing here; the helper supplies the ordinary page and font. The
    // lines below give the case just added a drawn image, object 103, whose JPEG comment holds the
    // text.
    add(embedded_case("a JPEG's comment" + holding, "", {}, embedded));
    cases.back().resources = "/XObject << /Im9 103 0 R >>";
    cases.back().content = "q 20 0 0 20 300 300 cm /Im9 Do Q";
    cases.back().objects.push_back({103,
                                    "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8 /Filter /DCTDecode",
                                    commented_jpeg(text)});
    add(embedded_case("a JPEG's XMP segment" + holding, "", {}, embedded));
    cases.back().resources = "/XObject << /Im9 103 0 R >>";
    cases.back().content = "q 20 0 0 20 300 300 cm /Im9 Do Q";
    // Marker E1 makes it an application segment. Its payload opens with the XMP namespace, whose
    // 28 characters must be followed by a NUL; the explicit length 29 takes in the literal's own
    // terminator, which a plain C string would lose.
    cases.back().objects.push_back(
        {103,
         "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/Filter /DCTDecode",
         commented_jpeg(std::string("http://ns.adobe.com/xap/1.0/", 29) + xmp_packet(text), '\xE1')});
    // Members of an object stream with the text between them.
    const std::string first = "<< /Kind /Note >>\n% " + text + "\n(" + text + ")\n";
    // The offsets count from /First, so the second object's offset is the length of everything
    // before it, the stray comment and string included. For the sentence |first| is 18 + 22 + 22 =
    // 62 bytes, the header reads "200 0 201 62" and a newline, and /First is 13. The text thus
    // lies between two objects that a reader finds by offset.
    const std::string header = "200 0 201 " + std::to_string(first.size()) + "\n";
    add({"an object stream's bytes between its objects" + holding,
         "",
         "",
         "",
         "",
         {{150, "/Type /ObjStm /N 2 /First " + std::to_string(header.size()), header + first + "<< /Kind /Other >>\n"}},
         embedded});
    // The entry is encrypted with the rest of the private part, so a plain search of the font's
    // bytes does not find the text; it takes undoing the eexec cipher.
    add(embedded_case("a Type 1 font's private part" + holding, "/FontFile 102 0 R",
                      {type1_font(102, "/Note (" + text + ") def\n")}, embedded,
                      "/Subtype /Type1 /BaseFont /QuietSans"));
    // A glyph name is a single word without spaces, so the sentence goes in as
    // Quiet_ledger_remark; the address and the number have no spaces and stay as they are.
    std::string glyph = text;
    std::replace(glyph.begin(), glyph.end(), ' ', '_');
    add(embedded_case("a TrueType font's glyph name" + holding, "/FontFile2 102 0 R",
                      {{102, "", named_font("familyName=Quiet Sans\nstyleName=Regular\nglyph=" + glyph)}}, embedded));
    add(embedded_case("a compact font's name" + holding, "/FontFile3 102 0 R",
                      {{102, "/Subtype /Type1C", compact_font(text)}}, embedded,
                      "/Subtype /Type1 /BaseFont /QuietSans"));
    add(embedded_case("a TrueType font's table of its maker's own" + holding, "/FontFile2 102 0 R",
                      {{102, "", named_font("familyName=Quiet Sans\nstyleName=Regular\ntable.NOTE=" + text)}},
                      embedded));
    add(embedded_case("a colour profile's description" + holding, "", {}, embedded));
    cases.back().resources = "/ColorSpace << /CS9 [/ICCBased 103 0 R] >>";
    cases.back().objects.push_back({103, "/N 1", grey_profile({{"desc", text}, {"cprt", "Copyright Quiet Labs"}})});
  }
  // #20 is how a PDF name writes a space. In that form the exact search for the sentence fails and
  // no value variants are derived, so the loop gives the address itself. The same name is tried as
  // a font name, as a catalog key and inside a character map, where the embedded place is
  // expected.
  for (const std::string name : {std::string("Quiet#20ledger#20remark"), std::string("ana.quill@example.org")}) {
    add(embedded_case("a font's name /" + name, "", {}, structure, "/Subtype /Type1 /BaseFont /" + name));
    add({"a key named /" + name, "/" + name + " 1", "", "", "", {}, structure});
    add(embedded_case("a character map named /" + name, "",
                      {{102, "",
                        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /" + name +
                            " def\n1 begincodespacerange <00> <FF> endcodespacerange endcmap end end\n"}},
                      embedded, "/Subtype /Type1 /BaseFont /QuietSans /ToUnicode 102 0 R"));
  }
  // A link's address carrying a name, a telephone number and an address.
  add({"a link whose address carries personal data",
       "",
       "/Annots [<< /Type /Annot /Subtype /Link /Rect [72 690 200 712] /Border [0 0 0] /A << /S /URI /URI "
       "(https://example.org/form?name=Ana+Quill&phone=%2B1+415+555+0199&mail=ana.quill%40example.org) >> >>]",
       "",
       "",
       {},
       "in the address a link goes to",
       true});
  // Makers' boilerplate stays quiet.
  add(embedded_case("a font's notices, names and version", "/FontFile2 102 0 R",
                    {{102, "",
                      named_font("familyName=Quiet Sans\nstyleName=Bold Italic\ncopyright=Copyright (c) 2024 Quiet "
                                 "Type Foundry. All rights reserved.\nversion=Version 1.002; ttfautohint (v1.8)\n"
                                 "licenseDescription=This Font Software is licensed under the SIL Open Font "
                                 "License, Version 1.1.\ntrademark=Quiet Sans is a trademark of Quiet Type.")}},
                    ""));
  // The quiet counterpart of the private part that holds /Note: the same encryption around stem
  // widths and a flag, with no string in it.
  add(embedded_case("a Type 1 font's private part as makers write it", "/FontFile 102 0 R",
                    {type1_font(102, "/StdHW [50] def\n/StdVW [80] def\n/ForceBold false def\n")}, "",
                    "/Subtype /Type1 /BaseFont /QuietSans"));
  // Underscores and joined words occur in real glyph names too, so these must pass although a
  // sentence with its spaces turned into underscores must not.
  add(embedded_case(
      "a TrueType font's ligature, quote and described glyph names", "/FontFile2 102 0 R",
      {{102, "",
        named_font("familyName=Quiet Sans\nstyleName=Regular\nglyph=f_f_i\nglyph=quoteright\nglyph=arabic_gaf_bar\n"
                   "glyph=uni2116")}},
      ""));
  c = {"the header line naming the program that wrote it", "", "", "", "", {}, ""};
  c.header_extra = "Generated by Quiet Writer 2.1 (print quality)";
  add(c);
  // Six capitals and a plus sign are the usual tag of a subset font. The name decodes to several
  // words and the character set lists plain glyph names, and neither may be reported.
  add(embedded_case("a subset font's name with spaces", "/CharSet (/space/a/b/quoteright/comma/period)", {}, "",
                    "/Subtype /TrueType /BaseFont /ABCDEF+Times#20New#20Roman,Bold"));
  add(embedded_case("a colour profile's description and copyright", "", {}, ""));
  cases.back().resources = "/ColorSpace << /CS9 [/ICCBased 103 0 R] >>";
  cases.back().objects.push_back(
      {103, "/N 1",
       grey_profile({{"desc", "sGray IEC61966-2.1 Gray Gamma 2.2"},
                     {"cprt", "Copyright International Color Consortium, 2009. No copyright, use freely"}})});
  add(embedded_case("a JPEG's producer comment", "", {}, ""));
  cases.back().resources = "/XObject << /Im9 103 0 R >>";
  cases.back().content = "q 20 0 0 20 300 300 cm /Im9 Do Q";
  cases.back().objects.push_back({103,
                                  "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /DCTDecode",
                                  commented_jpeg("CREATOR: gd-jpeg v1.0 (using IJG JPEG v62), quality = 75")});
  add(embedded_case("a JPEG's editor segment", "", {}, ""));
  cases.back().resources = "/XObject << /Im9 103 0 R >>";
  cases.back().content = "q 20 0 0 20 300 300 cm /Im9 Do Q";
  // The byte A8 is no UTF-8 on its own, so the banner has to be recognised in text that is not
  // cleanly encoded.
  cases.back().objects.push_back({103,
                                  "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter /DCTDecode",
                                  commented_jpeg("File written by Adobe Photoshop\xA8 4.0")});
  add(embedded_case("a colour profile named in other languages", "", {}, ""));
  cases.back().resources = "/ColorSpace << /CS9 [/ICCBased 103 0 R] >>";
  cases.back().objects.push_back(
      {103, "/N 1", grey_profile({{"desc", "Uniwersalny profil RGB"}, {"dmdd", "Perfil de Cinza Gen\xC3\xA9rico"}})});
  // A description whose length byte is printable, glued before its text.
  add(embedded_case("a colour profile's long description holding an address", "", {}, embedded));
  cases.back().resources = "/ColorSpace << /CS9 [/ICCBased 103 0 R] >>";
  // The address has 41 characters, so the length before it is 42 with the NUL, and byte 42 is an
  // asterisk. Read as raw bytes the asterisk runs straight into the address. The 21-character
  // address used above gives 22, a control byte, and does not raise this.
  cases.back().objects.push_back({103, "/N 1", grey_profile({{"desc", "ana.quill.of.the.quiet.ledger@example.org"}})});
  // A font sold in many languages names its style in each, and its full name
  // as the family and that style; its designers and their foundry; its
  // notice signed with its maker's address.
  const std::string names =
      "familyName=Quiet Sans\nstyleName=Bold Italic\nstyleName@cs=tu\xC4\x8Dn\xC3\xA9 kurz\xC3\xADva\n"
      "styleName@es=negrita cursiva\nfullName=Quiet Sans Bold Italic\nfullName@cs=Quiet Sans tu\xC4\x8Dn\xC3\xA9 "
      "kurz\xC3\xADva\nfullName@es=Quiet Sans negrita cursiva\ndesigner=Luc(as) de Groot\nmanufacturer=Monotype "
      "Imaging and Tiro Typeworks\ncopyright=Copyright (c) 2001 Vladimir Volovich <vvv@vsu.ru>.";
  // The same kind of name in another language is a finding further down, when styleName@es holds
  // the sentence; a translated style must pass, a remark in its place must not.
  add(embedded_case("a font's names in the languages it is sold in", "/FontFile2 102 0 R",
                    {{102, "", named_font(names)}}, ""));
  // A Type 1 font's clear part as TeX's fonts carry it: the maker's header,
  // notices whose paragraph runs on over several comment lines, a full name
  // of eight words.
  const std::string header =
      "%!PS-AdobeFont-1.0: QuietSans 1.05a\n%Title: (TeX-ec-qplb-q-ec-0 TeX ec-qplb-q-ec 0)\n"
      "%%Creator: Primoz Peterlin\n"
      "% Copyright 2003--2009 by B. Jackowski and J. M. Nowacki (on behalf of TeX USERS GROUPS).\n"
      "% Supported by CSTUG, DANTE eV, GUST, GUTenberg, NTG, and TUG.\n"
      "% This work has the LPPL maintenance status `maintained'.\n%\n"
      "% See the file COPYING (GNU General Public License) for license conditions.\n"
      "% As a special exception, permission is granted to include this font\n"
      "% program in a Postscript or PDF file that consists of a document that\n"
      "% contains text to be displayed or printed using this font, regardless\n"
      "% of the conditions or license applying to the document itself.\n";
  // Makes font program 102 from its clear part alone: |clear| is the header under test, /Length1
  // covers the whole program and the two other parts are empty. The doubled backslashes leave \(
  // and \) in the file, so the parentheses belong to the notice and do not end it.
  auto type1 = [](const std::string& clear) {
    const std::string program = clear +
                                "12 dict begin\n/FontInfo 9 dict dup begin\n/FullName (TeX Palladio L Small Caps & "
                                "Old Style Figures) readonly def\n/Notice (Copyright \\(URW\\)++,Copyright 1999 by "
                                "\\(URW\\)++ Design & Development) readonly def\nend readonly def\n"
                                "/FontName /QuietSans def\ncurrentdict end\ncurrentfile eexec\n";
    return StoredObject{102, "/Length1 " + std::to_string(program.size()) + " /Length2 0 /Length3 0", program};
  };
  add(embedded_case("a Type 1 font's header and notices", "/FontFile 102 0 R", {type1(header)}, "",
                    "/Subtype /Type1 /BaseFont /QuietSans"));
  // Past the notice's paragraph, or beside its maker's address, what a
  // person wrote still counts.
  add(embedded_case("a Type 1 font's comment after its notices", "/FontFile 102 0 R",
                    {type1(header + "%\n% " + stored + "\n")}, embedded, "/Subtype /Type1 /BaseFont /QuietSans"));
  add(embedded_case("a Type 1 font's notice carrying a national number", "/FontFile 102 0 R",
                    {type1("% Copyright (c) 2024 Ana Quill, 078-05-1120\n")}, embedded,
                    "/Subtype /Type1 /BaseFont /QuietSans"));
  add(embedded_case("a font's style in another language holding " + stored, "/FontFile2 102 0 R",
                    {{102, "", named_font("familyName=Quiet Sans\nstyleName=Regular\nstyleName@es=" + stored)}},
                    embedded));
  // Samples that happen to spell an address glued into noise.
  add({"an image whose samples spell address-like noise",
       "",
       "",
       "/XObject << /Im9 100 0 R >>",
       "q 80 0 0 8 300 300 cm /Im9 Do Q",
       {{100, "/Type /XObject /Subtype /Image /Width 80 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string("\x01Yk0Yk3GU,FN,goN[bJQW@9B.MX@\x02n@SsO.PK\"\x03") + std::string(41, '\x80')}},
       ""});
  // The words in brackets are the usual name of a printing condition; the case with the sentence
  // in the same /Info entry is the one that must be found.
  add({"an output intent's profile name",
       "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (CGATS TR 001) /Info (U.S. "
       "Web Coated \\(SWOP\\) v2) >>]",
       "",
       "",
       "",
       {},
       ""});
  // The query names a topic and no person, unlike the link above whose parameters carry a name, a
  // telephone number and a mail address.
  add({"a link to a web page",
       "",
       "/Annots [<< /Type /Annot /Subtype /Link /Rect [72 690 200 712] /Border [0 0 0] /A << /S /URI /URI "
       "(https://example.org/help?topic=ledger) >> >>]",
       "",
       "",
       {},
       ""});
  return cases;
}

// Cut from the front of a line before its place is compared. The pictures line has no such
// opening, so for it |place| is the start of the line itself.
constexpr std::string_view kStoredOpening = "Text is stored where no page shows it: ";

// with_value: |c| with its sentence replaced by one value the detectors
// recognise, which is what a reader looks for though it is no sentence.
StoredCase with_value(StoredCase c, std::string_view value) {
  // Changes the string in place and does nothing where the sentence is absent. Numbers written
  // elsewhere in the case, such as a /Length, are not worked out again for the value's different
  // size.
  auto replace = [&](std::string& text) {
    // The search goes on behind the inserted value: a sentence at 5 replaced by 21 characters
    // resumes at 26. Text just put in is not searched again, so the loop ends whatever the value
    // holds.
    for (size_t at = text.find(kStored); at != std::string::npos; at = text.find(kStored, at + value.size()))
      text.replace(at, kStored.size(), value);
  };
  // |name|, |place| and |resources| are left alone. The place has to stay because the variant is
  // expected to be reported in the same words as the original; the test gives it its new name.
  replace(c.catalog_extra);
  replace(c.page_extra);
  replace(c.content);
  replace(c.header_extra);
  replace(c.between);
  replace(c.trailer_extra);
  for (StoredObject& o : c.objects) {
    replace(o.body);
    if (o.data) replace(*o.data);
  }
  return c;
}

// Takes the listed cases, adds a variant for each of two values where the sentence can be swapped,
// and puts the lot through the same steps: build the PDF, have qpdf confirm it is sound, confirm
// that pdftotext does not print the sentence, then run the Check and compare its stored-text lines
// with the case.
TEST(CheckStoredText, EveryPlaceIsNamed) {
  std::vector<StoredCase> cases = stored_cases();
  // Names of the variants, in the order in which they are appended to |cases|; with_value leaves a
  // copy under its original's name.
  std::vector<std::string> names;
  // Walks a list of its own, because the loop appends to |cases| and that may move its elements.
  for (const StoredCase& c : stored_cases()) {
    // Whether the sentence stands literally in a field that with_value rewrites. A case that has
    // it as two-byte codes or an encoded name gives false, and a variant of it would be a plain
    // duplicate.
    const bool sentence =
        (c.catalog_extra + c.page_extra + c.content + c.header_extra + c.between + c.trailer_extra).find(kStored) !=
            std::string::npos ||
        std::any_of(c.objects.begin(), c.objects.end(), [](const StoredObject& o) {
          return o.body.find(kStored) != std::string::npos || (o.data && o.data->find(kStored) != std::string::npos);
        });
    // Cases made for each text carry their own values.
    if (!sentence || c.name.find(" holding ") != std::string::npos) continue;
    // An address and a number in the national format: neither is a sentence, so they test that the
    // same places are reported for values as well as for words.
    for (std::string_view value : {"ana.quill@example.org", "078-05-1120"}) {
      names.push_back(c.name + ", holding " + std::string(value));
      cases.push_back(with_value(c, value));
    }
  }
  // A fresh list's size is the index of the first variant, since variants were appended after the
  // listed cases; from there |k| and |n| advance together and pair each one with its name.
  for (size_t k = stored_cases().size(), n = 0; k < cases.size(); ++k, ++n) cases[k].name = names[n];
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = stored_pdf(c);
    // A damaged file could draw review lines for reasons of its own, so the fixture has to be
    // sound before its result means anything.
    auto checked = testing::qpdf_check(testing::pdf_bytes(pdf));
    // ASSERT leaves the whole test, not just this case: it guards against qpdf failing to run,
    // which would spoil the cases after it too.
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_TRUE(checked->clean()) << checked->output;
    auto shown = testing::pdftotext_text(testing::pdf_bytes(pdf));
    ASSERT_TRUE(shown.ok()) << shown.error();
    // The premise of a case is that the sentence is not visible text; if pdftotext prints it, the
    // fixture is wrong and not the Check.
    EXPECT_EQ(shown->find(kStored), std::string::npos) << *shown;

    const PdfCheckOutcome out = outcome_of(pdf, context());
    // Pointers into |out|, which lives until the end of this pass. Other review lines are passed
    // over, so a case may have them as well.
    std::vector<const ResultNote*> stored;
    for (const ResultNote& n : out.view.review) {
      if (n.text.starts_with(kStoredOpening) || n.text.starts_with("Pictures nobody can see")) stored.push_back(&n);
    }
    // A quiet case forbids just the two stored-text sentences. The state is not compared, because
    // something else in the file may need a look, as the page's thumbnail does.
    if (c.place.empty()) {
      EXPECT_TRUE(stored.empty()) << view_text(out.view);
      continue;
    }
    EXPECT_EQ(out.state, CheckState::NeedsReview) << view_text(out.view);
    // Exactly one line is wanted, so places reported twice fail as much as none. Going on to the
    // next case also keeps stored.front() below from being used on an empty list.
    if (stored.size() != 1) {
      ADD_FAILURE() << stored.size() << " stored-text lines: " << view_text(out.view);
      continue;
    }
    const std::string& line = stored.front()->text;
    const std::string place = line.starts_with(kStoredOpening) ? line.substr(kStoredOpening.size()) : line;
    // A prefix match, since the line goes on after the place with details such as the page.
    EXPECT_TRUE(place.starts_with(c.place)) << line;
    if (c.on_page_one) {
      // Checked before the pages are read on the next line, because dereferencing an empty
      // optional is undefined.
      ASSERT_TRUE(stored.front()->pages.has_value()) << line;
      EXPECT_EQ(*stored.front()->pages, std::vector<uint64_t>{1}) << line;
      EXPECT_NE(line.find("on page 1"), std::string::npos) << line;
    }
  }
}

TEST(CheckStoredText, WordsArePlainWords) {
  struct Case {
    std::string_view text;
    bool words;
  };
  // The pairs mark the border: "John Smith" is words and "FirstName" is not, "Text Box 1" is and
  // "section.1.2" is not. Hex digits that happen to spell "deadbeef", dates, appearance strings
  // and language codes must fail, while letters outside ASCII count as letters.
  const Case cases[] = {
      {"Quiet ledger remark", true},
      {"John Smith", true},
      {"Text Box 1", true},
      {"Doc-Start", false},
      {"section.1.2", false},
      {"3f2a9b1c0d4e5f60718293a4b5c6d7e8", false},
      {"deadbeef cafe0123", false},
      {"D:20240101000000Z", false},
      {"/Helv 12 Tf 0 g", false},
      {"en-US", false},
      {"FirstName", false},
      {"Überweisung für Müller", true},
      {"12 345 678", false},
      // Bytes that are no text decode to replacement characters, which
      // are no letters.
      {"\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xC2\xA7\xC2\xB6 \xC2\xB1\xC2\xB0", false},
      {"Приложение к договору", true},
  };
  for (const Case& c : cases) EXPECT_EQ(holds_words(c.text), c.words) << c.text;
  // The first literal stops after \xff because a hex escape takes in as many hex digits as follow,
  // and the a of "a note" is one.
  EXPECT_TRUE(binary_holds_words(std::string("\x01\x02\xff") + "a note kept in the bytes" + "\x00\x03"));
  // Pairs of letters split by spaces and control bytes turn up by chance in binary data, so they
  // must not count as words.
  EXPECT_FALSE(binary_holds_words("\x01\x02 ab cd \xff\x10 ef gh"));
}

// A maker's banner names its program beside a word or two; a sentence a
// person wrote stays writing though it holds a word makers use.
TEST(CheckStoredText, MakersBannersCarryNoSentence) {
  struct Case {
    std::string_view text;
    bool boilerplate;
  };
  const Case cases[] = {
      {"File written by Adobe Photoshop 4.0", true},
      {"CREATOR: gd-jpeg v1.0 (using IJG JPEG v62), quality = 75", true},
      {"Uniwersalny profil RGB", true},
      {"Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. DejaVu changes are in public domain", true},
      {"Created by the clerk: the witness lives at 12 Elm Street.", false},
      {"Version two, kept for the witness who lives on Elm Street", false},
      {"Designed so the witness lives unseen", false},
  };
  for (const Case& c : cases) EXPECT_EQ(maker_boilerplate(c.text), c.boilerplate) << c.text;
}

}  // namespace
}  // namespace veskar
