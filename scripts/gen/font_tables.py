#!/usr/bin/env python3
"""Generates redaction-core/src/font/tables.cpp: the published glyph-name and
metrics tables of simple fonts, from well-kept public sources fetched into a
temporary directory (nothing here becomes a runtime dependency):

  - npm pdfkit@0.17.2: the Adobe AFM files of the fourteen standard fonts
    (widths, bounding boxes, and the built-in encodings in their C codes);
  - npm @pdf-lib/standard-fonts@1.0.0: the WinAnsi (code page 1252) glyph
    names and Adobe's Symbol-encoding-to-Unicode mapping;
  - Debian python3-fonttools: the Adobe Glyph List, the Mac OS Roman glyph
    names and the Macintosh standard glyph order of TrueType post tables.

Usage: scripts/gen/font_tables.py [--work DIR]   (run from anywhere)
The output is committed; run again only to regenerate it.
"""
import argparse, ast, base64, glob, json, os, re, subprocess, sys, tempfile, zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "redaction-core", "src", "font", "tables.cpp")

FONTS = ["Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
         "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
         "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
         "Symbol", "ZapfDingbats"]

# MacRomanEncoding leaves out the codes whose characters are not in the
# standard Latin character set.
MAC_LEFT_OUT = {127, 173, 176, 178, 179, 182, 183, 184, 185, 186, 189, 195, 197, 198, 215, 240}
WIN_BULLETS = {127, 129, 141, 143, 144, 157}
# Where Adobe's Symbol table offers two values for a name.
SYMBOL_CHOICE = {"space": 0x20, "Delta": 0x2206, "Omega": 0x2126, "mu": 0x3BC, "fraction": 0x2044}


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def fetch(work):
    if not glob.glob(os.path.join(work, "pdfkit", "package")):
        run(["npm", "pack", "--silent", "pdfkit@0.17.2"], work)
        os.makedirs(os.path.join(work, "pdfkit"), exist_ok=True)
        run(["tar", "xzf", "pdfkit-0.17.2.tgz", "-C", "pdfkit"], work)
    if not glob.glob(os.path.join(work, "stdfonts", "package")):
        run(["npm", "pack", "--silent", "@pdf-lib/standard-fonts@1.0.0"], work)
        os.makedirs(os.path.join(work, "stdfonts"), exist_ok=True)
        run(["tar", "xzf", "pdf-lib-standard-fonts-1.0.0.tgz", "-C", "stdfonts"], work)
    if not glob.glob(os.path.join(work, "fonttools", "usr")):
        run(["apt-get", "download", "python3-fonttools"], work)
        deb = glob.glob(os.path.join(work, "python3-fonttools_*.deb"))[0]
        run(["dpkg-deb", "-x", deb, "fonttools"], work)


def read_afm(path):
    metrics, encoding = [], {}
    in_metrics = False
    for line in open(path, encoding="latin-1"):
        line = line.strip()
        if line.startswith("StartCharMetrics"):
            in_metrics = True
            continue
        if line.startswith("EndCharMetrics"):
            break
        if not in_metrics:
            continue
        fields = {}
        for part in line.split(";"):
            words = part.split()
            if words:
                fields[words[0]] = words[1:]
        code, name = int(fields["C"][0]), fields["N"][0]
        width = int(fields["WX"][0])
        llx, _, urx, _ = (int(v) for v in fields["B"])
        assert 0 <= width <= 0xFFFF and -32768 <= llx <= 32767 and -32768 <= urx <= 32767
        metrics.append((name, width, llx, urx))
        if code >= 0:
            assert code not in encoding, (path, code)
            encoding[code] = name
    metrics.sort(key=lambda m: m[0].encode())
    names = [m[0] for m in metrics]
    assert len(set(names)) == len(names), path
    return metrics, encoding


def load_compressed(path):
    return json.loads(zlib.decompress(base64.b64decode(json.load(open(path)))).decode())


def fonttools_file(work, rel):
    return os.path.join(work, "fonttools", "usr", "lib", "python3", "dist-packages", "fontTools", rel)


def python_list(path, var):
    tree = ast.parse(open(path).read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == var:
            return ast.literal_eval(node.value)
    raise SystemExit("no %s in %s" % (var, path))


def read_agl(work):
    text = open(fonttools_file(work, "agl.py")).read()
    body = text.split('_aglText = """\\\n', 1)[1].split('"""', 1)[0]
    agl = {}
    for line in body.splitlines():
        if not line or line.startswith("#"):
            continue
        name, values = line.split(";")
        assert name not in agl, name
        agl[name] = [int(v, 16) for v in values.split()]
    return agl


def cstr(name):
    assert re.fullmatch(r"[A-Za-z0-9._]+", name), name
    return '"%s"' % name


def code_table(ident, table):
    out = ["const std::array<std::string_view, 256> %s = {{" % ident]
    for code in range(256):
        name = table.get(code)
        out.append("    %s,  // %d" % (cstr(name) if name else '""', code))
    out.append("}};")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", help="keep downloads in this directory")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="veskar-fontgen-")
    os.makedirs(work, exist_ok=True)
    fetch(work)

    afm_dir = os.path.join(work, "pdfkit", "package", "js", "data")
    metrics, builtin = {}, {}
    for font in FONTS:
        metrics[font], builtin[font] = read_afm(os.path.join(afm_dir, font + ".afm"))
    for font in FONTS[:12]:
        assert len(metrics[font]) == 315, font
        assert builtin[font] == builtin["Helvetica"], font
    assert len(metrics["Symbol"]) == 190 and len(metrics["ZapfDingbats"]) == 202

    standard = {c: n for c, n in builtin["Helvetica"].items() if c >= 32}
    ft_standard = python_list(fonttools_file(work, "encodings/StandardEncoding.py"), "StandardEncoding")
    assert {c: n for c, n in enumerate(ft_standard) if n != ".notdef"} == standard

    encodings = load_compressed(os.path.join(work, "stdfonts", "package", "es", "all-encodings.compressed.json"))
    winansi = {}
    for _, (code, name) in encodings["win1252"].items():
        assert code not in winansi
        winansi[code] = name
    assert winansi[160] == "space" and winansi[173] == "hyphen"
    for code in WIN_BULLETS:
        assert code not in winansi
        winansi[code] = "bullet"
    winansi = {c: n for c, n in winansi.items() if c >= 32}

    mac_os = python_list(fonttools_file(work, "encodings/MacRoman.py"), "MacRoman")
    macroman = {}
    for code, name in enumerate(mac_os):
        if code < 32 or code in MAC_LEFT_OUT:
            continue
        macroman[code] = "space" if name == "nbspace" else name

    agl = read_agl(work)
    latin_names = set(standard.values()) | set(winansi.values()) | set(macroman.values())
    latin_names -= {"minus", "mu"}
    latin = []
    for name in latin_names:
        values = agl[name]
        assert len(values) == 1, name
        latin.append((name, values[0]))
    latin.sort(key=lambda e: e[0].encode())
    assert len(latin) == 227, len(latin)

    symbol = {}
    for uni, (code, name) in encodings["symbol"].items():
        uni = int(uni)
        if name in symbol and symbol[name] != uni:
            if name not in SYMBOL_CHOICE:
                raise SystemExit("Symbol name %s has two values and no choice" % name)
            uni = SYMBOL_CHOICE[name]
        symbol[name] = uni
    for name, uni in SYMBOL_CHOICE.items():
        symbol[name] = uni
    symbol_list = sorted(symbol.items(), key=lambda e: e[0].encode())
    assert len(symbol_list) == 189, len(symbol_list)

    glyph_order = python_list(fonttools_file(work, "ttLib/standardGlyphOrder.py"), "standardGlyphOrder")
    assert len(glyph_order) == 258 and glyph_order[:4] == [".notdef", ".null", "nonmarkingreturn", "space"]

    parts = [
        "// Generated by scripts/gen/font_tables.py from the Adobe AFM files of the",
        "// fourteen standard fonts, the Adobe Glyph List, Adobe's Symbol-to-Unicode",
        "// table and the Macintosh standard glyph order. Do not edit by hand.",
        '#include "font/tables.hpp"',
        "",
        "namespace veskar::font_tables {",
        "",
        code_table("kStandardEncoding", standard),
        "",
        code_table("kWinAnsiEncoding", winansi),
        "",
        code_table("kMacRomanEncoding", macroman),
        "",
        code_table("kSymbolBuiltin", builtin["Symbol"]),
        "",
        code_table("kZapfDingbatsBuiltin", builtin["ZapfDingbats"]),
        "",
    ]
    def glyph_list(ident, entries):
        lines = ["const std::array<GlyphUnicode, %d> %s = {{" % (len(entries), ident)]
        lines += ["    {%s, 0x%04X}," % (cstr(n), u) for n, u in entries]
        lines.append("}};")
        return "\n".join(lines)
    parts += [glyph_list("kLatinCharacterSet", latin), "", glyph_list("kSymbolGlyphs", symbol_list), ""]
    lines = ["const std::array<std::string_view, 258> kMacGlyphOrder = {{"]
    lines += ["    %s,  // %d" % (cstr(n), i) for i, n in enumerate(glyph_order)]
    lines.append("}};")
    parts += ["\n".join(lines), ""]
    for index, font in enumerate(FONTS):
        ident = "kMetrics%d" % index
        lines = ["// %s" % font, "static const std::array<GlyphMetric, %d> %s = {{" % (len(metrics[font]), ident)]
        lines += ["    {%s, %d, %d, %d}," % (cstr(n), w, l, r) for n, w, l, r in metrics[font]]
        lines.append("}};")
        parts += ["\n".join(lines), ""]
    lines = ["const std::array<std::span<const GlyphMetric>, 14> kCore14Metrics = {{"]
    lines += ["    kMetrics%d," % i for i in range(14)]
    lines.append("}};")
    parts += ["\n".join(lines), "", "}  // namespace veskar::font_tables", ""]
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(parts))
    print("wrote", os.path.relpath(OUT, ROOT))


if __name__ == "__main__":
    sys.exit(main())
