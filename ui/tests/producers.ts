// PDFs from real producers, made at test time by the producers themselves:
// pdfTeX (with hyperref's links and bookmarks), LibreOffice Writer,
// Ghostscript and Chromium's print to PDF, each at the tight leading real documents use, and scans of
// any of them rendered by pdftoppm and wrapped as image-only pages, or made searchable by tesseract. Tests
// hand in the lines; the producer decides where every glyph goes, as it
// would for a person's document.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

/** Lines of a letter: one paragraph each; a line of '' is an empty line. */
export type Lines = readonly string[];

export function texEscape(text: string): string {
  return text.replace(/[\\{}$&#%_^~]/g, (c) => (c === '\\' ? '\\textbackslash{}' : c === '~' ? '\\textasciitilde{}' : c === '^' ? '\\^{}' : `\\${c}`));
}

function xmlEscape(text: string): string {
  return text.replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]!);
}

function psEscape(text: string): string {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

/**
 * |name|.pdf in |dir| made by pdfTeX at 10 pt on 12 pt leading: a section
 * heading per group of lines (so the file has bookmarks), one external link
 * and one internal link, as every manual made with hyperref has. Each line
 * is a paragraph of its own, without indentation.
 */
export function pdftexDocument(dir: string, lines: Lines, name = 'pdftex', unshownBookmark?: string): string {
  const body = lines.map((line) => (line === '' ? '\\medskip' : `${texEscape(line)}\\par`)).join('\n');
  return pdftexSource(
    dir,
    [
      '\\documentclass[10pt]{article}',
      '\\usepackage[bookmarks=true,pdfborder={0 0 1}]{hyperref}',
      '\\setlength{\\parindent}{0pt}\\pagestyle{empty}',
      '\\begin{document}',
      ...(unshownBookmark === undefined ? [] : [`\\pdfbookmark[1]{${texEscape(unshownBookmark)}}{unshown}`]),
      '\\section{Record}\\label{record}',
      body,
      'See \\href{https://example.org/terms}{the terms} and Section~\\ref{notes}.\\par',
      '\\section{Notes}\\label{notes}',
      'End of the record.\\par',
      '\\end{document}',
      '',
    ].join('\n'),
    name,
  );
}

/** |name|.pdf in |dir| made by pdfLaTeX from the LaTeX source |tex|, run twice as a person's build would. */
export function pdftexSource(dir: string, tex: string, name = 'pdftex'): string {
  const work = mkdtempSync(join(dir, `${name}-tex-`));
  try {
    writeFileSync(join(work, `${name}.tex`), tex);
    // Twice, so that the internal reference is resolved as a person's build would.
    for (let pass = 0; pass < 2; pass++)
      execFileSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', `${name}.tex`], { cwd: work, stdio: 'ignore' });
    const out = join(dir, `${name}.pdf`);
    writeFileSync(out, readFileSync(join(work, `${name}.pdf`)));
    return out;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** How LibreOffice lays a document out beyond its font: automatic hyphenation of English text (justified) on pages |pageWidth| cm wide. */
export interface WriterLayout {
  hyphenate?: boolean;
  pageWidth?: number;
}

/**
 * |name|.pdf in |dir| exported by LibreOffice Writer from a flat ODF text:
 * Liberation Sans |size| pt on |leading| pt lines (10 on 11.3 by default,
 * single spacing), no space between paragraphs.
 */
export function libreOfficeDocument(
  dir: string,
  lines: Lines,
  name = 'writer',
  size = 10,
  leading = 11.3,
  table: readonly (readonly string[])[] = [],
  layout: WriterLayout = {},
): string {
  const paragraphs = lines.map((line) => `<text:p text:style-name="Standard">${xmlEscape(line)}</text:p>`).join('');
  const columns = Math.max(0, ...table.map((row) => row.length));
  const cells = table
    .map(
      (row) =>
        `<table:table-row>${row.map((cell) => `<table:table-cell office:value-type="string"><text:p text:style-name="Cell">${xmlEscape(cell)}</text:p></table:table-cell>`).join('')}</table:table-row>`,
    )
    .join('');
  const grid =
    table.length === 0 ? '' : `<table:table table:name="Rows"><table:table-column table:number-columns-repeated="${columns}"/>${cells}</table:table>`;
  const hyphenation =
    layout.hyphenate === true
      ? ' fo:language="en" fo:country="US" fo:hyphenate="true" fo:hyphenation-remain-char-count="2" fo:hyphenation-push-char-count="2"'
      : '';
  const justified = layout.hyphenate === true ? ' fo:text-align="justify"' : '';
  const page =
    layout.pageWidth === undefined
      ? ''
      : `<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="${layout.pageWidth}cm" fo:page-height="27.94cm" fo:margin-left="1cm" fo:margin-right="1cm" fo:margin-top="2cm" fo:margin-bottom="2cm"/></style:page-layout></office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>`;
  const fodt = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/></office:font-face-decls>
<office:styles><style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:line-height="${leading}pt" fo:margin-top="0pt" fo:margin-bottom="0pt"${justified}/><style:text-properties style:font-name="Liberation Sans" fo:font-size="${size}pt"${hyphenation}/></style:style><style:style style:name="Cell" style:family="paragraph"><style:paragraph-properties fo:margin-top="0pt" fo:margin-bottom="0pt"/><style:text-properties style:font-name="Liberation Sans" fo:font-size="9pt"/></style:style></office:styles>${page}
<office:body><office:text>${paragraphs}${grid}</office:text></office:body></office:document>
`;
  return writerExport(dir, name, 'fodt', fodt);
}

/** |name|.pdf in |dir|: the source |text|, written as |name|.|extension|, exported to PDF by LibreOffice Writer. */
function writerExport(dir: string, name: string, extension: string, text: string, filter: readonly string[] = []): string {
  const work = mkdtempSync(join(dir, `${name}-odf-`));
  try {
    writeFileSync(join(work, `${name}.${extension}`), text);
    // A profile of its own: two LibreOffice runs sharing one refuse each other.
    const profile = join(work, 'profile');
    mkdirSync(profile);
    execFileSync(
      'soffice',
      [`-env:UserInstallation=file://${profile}`, '--headless', ...filter, '--convert-to', 'pdf', '--outdir', work, join(work, `${name}.${extension}`)],
      { stdio: 'ignore' },
    );
    const out = join(dir, `${name}.pdf`);
    writeFileSync(out, readFileSync(join(work, `${name}.pdf`)));
    return out;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/** A text field of a LibreOffice form: its name, its width in characters, and its /MaxLen when it has one. */
export interface WriterField {
  name: string;
  size: number;
  maxLength?: number;
}

/**
 * |name|.pdf in |dir|: a form LibreOffice Writer exports, as a person's
 * document with fields does: a line of text, then one labelled text field a
 * line, drawn in the font its /DA names from the form's /DR (Helvetica as
 * "/He"), with /NeedAppearances set so that viewers draw what is typed.
 */
export function libreOfficeForm(dir: string, heading: string, fields: readonly WriterField[], name = 'writer-form'): string {
  const inputs = fields
    .map(
      (f) =>
        `<p>${xmlEscape(f.name)}: <input type="text" name="${xmlEscape(f.name)}" size="${f.size}"${f.maxLength === undefined ? '' : ` maxlength="${f.maxLength}"`}></p>`,
    )
    .join('');
  const html = `<html><body><p>${xmlEscape(heading)}</p><form>${inputs}</form></body></html>`;
  return writerExport(dir, name, 'html', html, ['--infilter=HTML (StarWriter)']);
}

/**
 * |name|.pdf in |dir| written by Ghostscript's pdfwrite from PostScript:
 * Times-Roman |size| pt on |leading| pt lines (12 on 14 by default), from
 * 72 pt below the top of a Letter page, a new page when one is full.
 */
export function ghostscriptDocument(dir: string, lines: Lines, name = 'ghostscript', size = 12, leading = 14): string {
  const perPage = Math.floor((792 - 144) / leading);
  const pages: string[] = [];
  for (let i = 0; i < lines.length; i += perPage) {
    const shown = lines
      .slice(i, i + perPage)
      .map((line, k) => `72 ${(720 - k * leading).toFixed(2)} moveto (${psEscape(line)}) show`)
      .join('\n');
    pages.push(`/Times-Roman findfont ${size} scalefont setfont\n${shown}\nshowpage`);
  }
  const ps = join(dir, `${name}.ps`);
  const out = join(dir, `${name}.pdf`);
  writeFileSync(ps, `%!PS\n${pages.join('\n')}\n`);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${out}`, ps]);
  return out;
}

/**
 * |name|.pdf in |dir| written by Ghostscript's pdfwrite with Times-Roman
 * |size| pt set as a typesetter sets it: the fi and fl ligature glyphs in
 * place of their letters, every pair of glyphs kerned a little closer and a
 * comma or an apostrophe pulled in tight against the letter before it.
 */
export function ghostscriptKernedDocument(dir: string, lines: Lines, name = 'gs-kerned', size = 12, leading = 14): string {
  const ligatures = (line: string) => psEscape(line).replace(/fi/g, '\\256').replace(/fl/g, '\\257');
  const shown = lines.map((line, k) => `72 ${(720 - k * leading).toFixed(2)} moveto {kern} (${ligatures(line)}) kshow`).join('\n');
  const kern = `/kern { exch pop dup 44 eq exch 39 eq or { -1.1 0 rmoveto } { -0.25 0 rmoveto } ifelse } bind def`;
  const ps = join(dir, `${name}.ps`);
  const out = join(dir, `${name}.pdf`);
  writeFileSync(ps, `%!PS\n${kern}\n/Times-Roman findfont ${size} scalefont setfont\n${shown}\nshowpage\n`);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${out}`, ps]);
  return out;
}

/** |name|.pdf in |dir| drawn by ReportLab's canvas: Helvetica |size| pt, one drawString a line. */
export function reportlabDocument(dir: string, lines: Lines, name = 'reportlab', size = 11, leading = 13): string {
  const out = join(dir, `${name}.pdf`);
  const script = [
    'import json, sys',
    'from reportlab.pdfgen import canvas',
    'c = canvas.Canvas(sys.argv[1], pagesize=(612, 792))',
    `c.setFont("Helvetica", ${size})`,
    'for k, line in enumerate(json.loads(sys.argv[2])):',
    `    c.drawString(72, 720 - k * ${leading}, line)`,
    'c.showPage()',
    'c.save()',
  ].join('\n');
  // Debian's Python, which has Debian's ReportLab.
  execFileSync('/usr/bin/python3', ['-c', script, out, JSON.stringify(lines)]);
  return out;
}

/**
 * |name|.pdf in |dir| printed by Debian's Chromium (VESKAR_CHROMIUM to use
 * another) from an HTML letter: Liberation Serif |size| pt on |leading| pt
 * lines, 72 pt margins on a Letter page, without the header and footer a
 * browser prints. Chromium writes each line in runs it chooses itself,
 * upside down in a flipped text matrix, as every page a person prints from
 * a browser is. It reads nothing but the file it is given.
 */
export function chromiumDocument(dir: string, lines: Lines, name = 'chromium', size = 12, leading = 14, columnWidth?: number): string {
  const paragraphs = lines.map((line) => `<p>${line === '' ? '<br>' : xmlEscape(line)}</p>`).join('\n');
  const html = `<!doctype html><html><head><meta charset="utf-8"><title>${xmlEscape(name)}</title><style>
@page { size: Letter; margin: 72pt; }
body { margin: 0; font: ${size}pt/${leading}pt "Liberation Serif", serif; }
p { margin: 0;${columnWidth === undefined ? '' : ` width: ${columnWidth}pt;`} }
</style></head><body>
${paragraphs}
</body></html>
`;
  const work = mkdtempSync(join(dir, `${name}-html-`));
  try {
    const page = join(work, `${name}.html`);
    writeFileSync(page, html);
    const out = join(dir, `${name}.pdf`);
    execFileSync(
      process.env.VESKAR_CHROMIUM ?? '/usr/bin/chromium',
      [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--proxy-server=http://127.0.0.1:9',
        `--user-data-dir=${join(work, 'profile')}`,
        '--no-pdf-header-footer',
        `--print-to-pdf=${out}`,
        `file://${page}`,
      ],
      { stdio: 'ignore' },
    );
    return out;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/**
 * A scan of |source|: each page rendered by pdftoppm at |dpi| in grey and
 * stored as one Flate-compressed image filling an image-only page of the
 * same size, with no text at all. |rotate| (0, 90, 180, 270) stores the
 * page sideways the way scanners do: the image is turned against the page
 * and /Rotate turns it back, so a reader shows it upright.
 */
export function scannedDocument(dir: string, source: string, dpi: number, rotate: 0 | 90 | 180 | 270 = 0, name = `scan-${dpi}-${rotate}`): string {
  const work = mkdtempSync(join(dir, `${name}-scan-`));
  try {
    execFileSync('pdftoppm', ['-r', String(dpi), '-gray', source, join(work, 'page')]);
    const files = execFileSync('ls', [work], { encoding: 'utf8' })
      .split('\n')
      .filter((f) => f.endsWith('.pgm'))
      .sort();
    const pages = files.map((file) => turn(readPgm(readFileSync(join(work, file))), rotate));
    const out = join(dir, `${name}.pdf`);
    writeFileSync(out, imagePdf(pages, dpi, rotate));
    return out;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

/**
 * |name|.pdf in |dir|: the first page of |source| scanned at |dpi| (pdftoppm,
 * grey) and made searchable by tesseract's own PDF output: the page image
 * with an invisible text layer over it, each word set where tesseract's
 * line model places it and squeezed, with the space after it, into its box.
 */
export function tesseractScan(dir: string, source: string, dpi: number, name = `tesseract-${dpi}`): string {
  const work = mkdtempSync(join(dir, `${name}-ocr-`));
  try {
    execFileSync('pdftoppm', ['-r', String(dpi), '-gray', '-png', '-f', '1', '-l', '1', '-singlefile', source, join(work, 'page')]);
    // One thread: on a busy machine tesseract's own threads only wait on each other.
    execFileSync('tesseract', [join(work, 'page.png'), join(work, 'page'), '-l', 'eng', '--dpi', String(dpi), 'pdf'], {
      stdio: 'ignore',
      env: { ...process.env, OMP_THREAD_LIMIT: '1' },
    });
    const out = join(dir, `${name}.pdf`);
    writeFileSync(out, readFileSync(join(work, 'page.pdf')));
    return out;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

interface Grey {
  width: number;
  height: number;
  pixels: Uint8Array;
}

function readPgm(bytes: Buffer): Grey {
  const header = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(bytes.subarray(0, 64).toString('latin1'));
  if (!header) throw new Error('pdftoppm did not write a binary PGM');
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, pixels: new Uint8Array(bytes.subarray(header[0].length, header[0].length + width * height)) };
}

// The image as a scanner that fed the page sideways stores it: turned by
// -|rotate| degrees, so that the page's /Rotate of |rotate| shows it upright.
function turn(image: Grey, rotate: 0 | 90 | 180 | 270): Grey {
  if (rotate === 0) return image;
  const { width, height, pixels } = image;
  const sideways = rotate !== 180;
  const out = new Uint8Array(width * height);
  const outWidth = sideways ? height : width;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let nx: number;
      let ny: number;
      if (rotate === 90) {
        // Turned 90° counter-clockwise.
        nx = y;
        ny = width - 1 - x;
      } else if (rotate === 270) {
        nx = height - 1 - y;
        ny = x;
      } else {
        nx = width - 1 - x;
        ny = height - 1 - y;
      }
      out[ny * outWidth + nx] = pixels[y * width + x]!;
    }
  return { width: outWidth, height: sideways ? width : height, pixels: out };
}

function imagePdf(pages: Grey[], dpi: number, rotate: number): Buffer {
  const objects: Buffer[] = [];
  const add = (body: Buffer | string): number => objects.push(typeof body === 'string' ? Buffer.from(body, 'latin1') : body);
  const catalog = add('');
  const tree = add('');
  const kids: number[] = [];
  for (const page of pages) {
    const w = (page.width * 72) / dpi;
    const h = (page.height * 72) / dpi;
    const data = deflateSync(page.pixels);
    const image = add(
      Buffer.concat([
        Buffer.from(
          `<< /Type /XObject /Subtype /Image /Width ${page.width} /Height ${page.height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n`,
          'latin1',
        ),
        data,
        Buffer.from('\nendstream', 'latin1'),
      ]),
    );
    const draw = `q ${w.toFixed(3)} 0 0 ${h.toFixed(3)} 0 0 cm /Im0 Do Q`;
    const content = add(`<< /Length ${draw.length} >>\nstream\n${draw}\nendstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${w.toFixed(3)} ${h.toFixed(3)}]${rotate ? ` /Rotate ${rotate}` : ''} /Resources << /XObject << /Im0 ${image} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = Buffer.from(`<< /Type /Catalog /Pages ${tree} 0 R >>`, 'latin1');
  objects[tree - 1] = Buffer.from(`<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`, 'latin1');
  const parts: Buffer[] = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  const offsets: number[] = [];
  let length = parts[0]!.length;
  objects.forEach((body, i) => {
    offsets.push(length);
    const object = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`, 'latin1'), body, Buffer.from('\nendobj\n', 'latin1')]);
    parts.push(object);
    length += object.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}
