/*
 * Builds fonts whose letter outlines disagree with their character codes, for tests that compare
 * what a page draws with what text extraction reads. A Python script embedded as a string does the
 * font surgery and writes its results as files to a scratch directory. C++ code then runs it,
 * loads those files into one ReadbackFonts value and records test failures if the run or the main
 * outputs are bad. That value is built on first use and shared by later callers. A separate
 * function supplies the matching character map, which keeps extracted text at the nominal
 * characters.
 */
#include "swapped_fonts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "check_any_fixtures.hpp"
#include "run_tool.hpp"

namespace veskar::check_any_testing {

namespace {

// Takes the output directory as its one argument. Each swap first collects the letters' original
// outlines or charstrings and only then assigns them; swapping in place would overwrite A with N
// and later copy that N back onto N. The one-glyph variants use deepcopy so that two glyph names
// do not share one outline object. For Type 1 the decrypted leading bytes stay in front of the
// rebuilt body, and each charstring's length is written anew because swapped letters differ in
// size. The script must not contain a closing parenthesis directly followed by a double quote,
// which would end the raw string.
constexpr const char* kReadbackScript = R"(import sys, os, re, string, copy
from fontTools.ttLib import TTFont
from fontTools import subset
from fontTools.misc import eexec
from fontTools.pens.basePen import BasePen
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4
out = sys.argv[1]
def rot(c):
    if c in string.ascii_lowercase: return chr((ord(c) - 97 + 13) % 26 + 97)
    if c in string.ascii_uppercase: return chr((ord(c) - 65 + 13) % 26 + 65)
    return c
def put(name, data):
    open(os.path.join(out, name), 'wb' if isinstance(data, bytes) else 'w').write(data)
codes = range(32, 127)
# TrueType: DejaVu Sans cut to printable ASCII with a symbol map beside its
# Unicode ones; then each letter's outline and advance swapped.
opts = subset.Options(); opts.glyph_names = True; opts.notdef_outline = True; opts.layout_features = []
tt = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')
sub = subset.Subsetter(opts); sub.populate(unicodes=codes); sub.subset(tt)
best = tt.getBestCmap()
symbol = cmap_format_4(4); symbol.platformID, symbol.platEncID, symbol.language = 3, 0, 0
symbol.cmap = {0xF000 + u: g for u, g in best.items()}
tt['cmap'].tables.append(symbol)
tt.save(os.path.join(out, 'plain.ttf'))
tt = TTFont(os.path.join(out, 'plain.ttf'))
best = {u: g for u, g in tt.getBestCmap().items() if u < 0xF000}
glyf, hmtx = tt['glyf'], tt['hmtx']
keep = {c: (glyf[best[ord(c)]], hmtx[best[ord(c)]]) for c in string.ascii_letters}
for c in string.ascii_letters:
    glyf[best[ord(c)]], hmtx[best[ord(c)]] = keep[rot(c)]
tt.save(os.path.join(out, 'swapped.ttf'))
upm = tt['head'].unitsPerEm
put('gids.txt', ''.join('%d %d\n' % (u, tt.getGlyphID(g)) for u, g in sorted(best.items())))
put('tt-widths.txt', ' '.join(str(round(hmtx[best[u]][0] * 1000 / upm)) if u in best else '0' for u in codes))
# One glyph only drawn as another character's: one letter of a name, one
# digit of a number.
for name, drawn in (('one-letter', {'e': 'o'}), ('one-digit', {'7': '1'})):
    t = TTFont(os.path.join(out, 'plain.ttf'))
    cm = {u: g for u, g in t.getBestCmap().items() if u < 0xF000}
    glyf, hmtx = t['glyf'], t['hmtx']
    for c, d in drawn.items():
        glyf[cm[ord(c)]], hmtx[cm[ord(c)]] = copy.deepcopy(glyf[cm[ord(d)]]), hmtx[cm[ord(d)]]
    t.save(os.path.join(out, name + '.ttf'))
    put(name + '-widths.txt', ' '.join(str(round(hmtx[cm[u]][0] * 1000 / upm)) if u in cm else '0' for u in codes))
# CFF: Nimbus Sans's charstrings swapped alike, a bare program.
otf = TTFont('/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf')
gs = otf.getGlyphSet(); ocm = otf.getBestCmap()
put('cff-widths.txt', ' '.join(str(round(gs[ocm[ord(rot(chr(u)))]].width)) if u in ocm else '0' for u in codes))
strings = otf['CFF '].cff.topDictIndex[0].CharStrings
index = {c: strings.charStrings[c] for c in string.ascii_letters}
for c in string.ascii_letters: strings.charStrings[c] = index[rot(c)]
put('swapped.cff', otf.getTableData('CFF '))
# Type 1: Nimbus Sans's program with its charstrings swapped alike in the
# decrypted private part, encrypted again.
data = open('/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1', 'rb').read()
at = data.find(b'eexec') + 5
while data[at:at + 1] in (b'\r', b'\n', b' ', b'\t'): at += 1
j = data.rfind(b'cleartomark')
while j > at and data[j - 1:j] in (b'0', b'\r', b'\n'): j -= 1
clear, binary, tail = data[:at], data[at:j], data[j:]
plain = eexec.decrypt(binary, 55665)[0]
begin = plain.find(b'begin', plain.find(b'/CharStrings')) + 5
entry = re.compile(rb'\s*/(\S+)\s+(\d+)\s+(\S+) ')
token = re.compile(rb'\s*(\S+)')
items, pos = [], begin
while True:
    m = entry.match(plain, pos)
    if not m: break
    n = int(m.group(2)); nd = token.match(plain, m.end() + n)
    items.append((m.group(1).decode('latin-1'), plain[m.end():m.end() + n], m.group(3), nd.group(1))); pos = nd.end()
blobs = {name: blob for name, blob, _, _ in items}
body = bytearray(plain[:begin])
for name, blob, rd, nd in items:
    new = blobs[rot(name)] if len(name) == 1 and name in string.ascii_letters else blob
    body += b'\n/' + name.encode('latin-1') + b' %d ' % len(new) + rd + b' ' + new + b' ' + nd
body += plain[pos:]
put('swapped.t1', clear + eexec.encrypt(bytes(body), 55665)[0] + tail)
put('t1-lengths.txt', '%d %d %d' % (len(clear), len(body), len(tail)))
# Type 3: each procedure draws the letter thirteen places on.
class Ops(BasePen):
    def __init__(self, gs, scale):
        super().__init__(gs); self.ops = []; self.s = scale
    def p(self, pt): return '%.1f %.1f' % (pt[0] * self.s, pt[1] * self.s)
    def _moveTo(self, pt): self.ops.append(self.p(pt) + ' m')
    def _lineTo(self, pt): self.ops.append(self.p(pt) + ' l')
    def _curveToOne(self, a, b, c): self.ops.append(' '.join([self.p(a), self.p(b), self.p(c)]) + ' c')
    def _closePath(self): self.ops.append('h')
dv = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'); dgs = dv.getGlyphSet(); dcm = dv.getBestCmap()
scale = 1000.0 / dv['head'].unitsPerEm
lines = []
for u in codes:
    g = dcm[ord(rot(chr(u)))]; pen = Ops(dgs, scale); dgs[g].draw(pen)
    lines.append('%d %d %s' % (u, round(dgs[g].width * scale), ' '.join(pen.ops) + (' f' if pen.ops else '')))
put('procs.txt', '\n'.join(lines) + '\n')
)";

// A file that cannot be opened yields an empty string rather than an error, so the caller has to
// check for emptiness. Binary mode and the unformatted stream iterator keep every byte, including
// whitespace, which font programs need.
std::string readback_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Failures are recorded with EXPECT rather than ASSERT, because ASSERT returns without a value and
// this function must return one. After a failed run it carries on and leaves the fields without an
// output file empty or zero.
ReadbackFonts make_readback_fonts() {
  ReadbackFonts fonts;
  ScratchDir dir;
  // With -c, Python puts the first argument after the script in sys.argv[1], which is where the
  // script looks for its output directory.
  auto run = testing::run_tool({"/usr/bin/python3", "-c", kReadbackScript, dir.path.string()});
  EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? testing::describe_run("python3", *run) : run.error());
  fonts.truetype = readback_file(dir.path / "swapped.ttf");
  fonts.truetype_plain = readback_file(dir.path / "plain.ttf");
  fonts.one_letter = readback_file(dir.path / "one-letter.ttf");
  fonts.one_letter_widths = readback_file(dir.path / "one-letter-widths.txt");
  fonts.one_digit = readback_file(dir.path / "one-digit.ttf");
  fonts.one_digit_widths = readback_file(dir.path / "one-digit-widths.txt");
  fonts.cff = readback_file(dir.path / "swapped.cff");
  fonts.type1 = readback_file(dir.path / "swapped.t1");
  // The lengths are those of the clear text, the private part and the tail, in file order. The
  // script measures the private part before encrypting it, which is correct because the cipher
  // maps each byte to one byte.
  std::istringstream lengths(readback_file(dir.path / "t1-lengths.txt"));
  lengths >> fonts.type1_lengths[0] >> fonts.type1_lengths[1] >> fonts.type1_lengths[2];
  // Entry i belongs to code 32 + i and is measured after the swap: W is code 87, so entry 55 holds
  // the advance of J. A code the font lacks gets 0, which keeps the later entries in place.
  fonts.truetype_widths = readback_file(dir.path / "tt-widths.txt");
  fonts.cff_widths = readback_file(dir.path / "cff-widths.txt");
  // The script writes no width list for Type 1. Both programs are Nimbus Sans Regular with the
  // same letter swap, so the CFF advances serve for both.
  fonts.type1_widths = fonts.cff_widths;
  std::istringstream gids(readback_file(dir.path / "gids.txt"));
  // The swap replaces outlines under unchanged glyph names and order, so one table fits both the
  // plain and the swapped font. Reading stops at the first pair that fails to parse, normally the
  // end of the file.
  for (int code = 0, gid = 0; gids >> code >> gid;) fonts.glyph_ids[code] = gid;
  std::istringstream procs(readback_file(dir.path / "procs.txt"));
  // Each line holds a code, an advance and then all drawing operators joined by spaces, so one
  // getline takes one whole procedure. Code 65 (A), for example, carries the outline and advance
  // of N.
  for (std::string line; std::getline(procs, line);) {
    std::istringstream fields(line);
    int code = 0, width = 0;
    fields >> code >> width;
    std::string ops;
    // The rest of the line keeps the space that follows the width. A glyph without an outline,
    // such as the space character, therefore gives a single blank, not an empty string.
    std::getline(fields, ops);
    fonts.procedures[static_cast<char>(code)] = ops;
    fonts.procedure_widths[static_cast<char>(code)] = width;
  }
  // Catches outputs that are missing or empty even though the script exited with 0, since
  // readback_file reports nothing itself.
  EXPECT_FALSE(fonts.truetype.empty() || fonts.one_letter.empty() || fonts.one_digit.empty() || fonts.cff.empty() ||
               fonts.type1.empty() || fonts.procedures.empty());
  return fonts;
}

}  // namespace

// The local static is initialised on the first call, so any failure while building is reported in
// whichever test calls first, and later tests get the same result without a retry. The reference
// stays valid until the program ends.
const ReadbackFonts& readback_fonts() {
  static const ReadbackFonts fonts = make_readback_fonts();
  return fonts;
}

std::string identity_to_unicode() {
  // The range maps code 20 hex to U+0020 and counts up from there, so 57 hex extracts as W
  // although the swapped fonts draw J for it. The codespace makes every code one byte long; codes
  // outside 20 to 7E have no mapping.
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Same def 1 begincodespacerange "
         "<00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange endcmap CMapName currentdict "
         "/CMap defineresource pop end end";
}

}  // namespace veskar::check_any_testing
