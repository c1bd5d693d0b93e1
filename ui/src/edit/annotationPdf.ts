// Own annotations as real PDF annotations with appearance streams built here,
// so every viewer draws them alike and they read back as the records they
// came from. Annotations of other applications are never touched.

import fontkit from '@pdf-lib/fontkit';
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFRef,
  PDFStream,
  PDFString,
  type PDFContext,
  type PDFFont,
  type PDFPage,
} from 'pdf-lib';
import { normaliseAnnotation, ownIdOf, OWN_PREFIX, MARKUP_KINDS, type Annotation, type MarkupKind, type Point } from './annotations';
import type { Colour } from './colours';

/** A number for a content stream: at most 3 decimals, trailing zeros dropped. */
export function num(n: number): string {
  const r = Math.round(n * 1000) / 1000;
  return r === 0 ? '0' : String(r);
}

const MARKUP_SUBTYPES: Record<MarkupKind, string> = {
  highlight: 'Highlight',
  underline: 'Underline',
  strikeout: 'StrikeOut',
  squiggly: 'Squiggly',
};

// ---------------------------------------------------------------- strings

const PLAIN_ASCII = /^[\x20-\x7e\r\n\t]*$/;

/** A literal string when the text is plain ASCII (escaped for the PDF syntax), else UTF-16. */
export function textString(text: string): PDFString | PDFHexString {
  if (!PLAIN_ASCII.test(text)) return PDFHexString.fromText(text);
  return PDFString.of(
    text
      .replace(/[\\()]/g, (c) => `\\${c}`)
      .replace(/\r/g, '\\r')
      .replace(/\n/g, '\\n'),
  );
}

function textOf(obj: PDFObject | undefined): string | null {
  return obj instanceof PDFString || obj instanceof PDFHexString ? obj.decodeText() : null;
}

/** The id of an own annotation dictionary, or null for another application's. */
export function ownAnnotationId(dict: PDFDict): string | null {
  const nm = textOf(dict.lookup(PDFName.of('NM')));
  return nm === null ? null : ownIdOf(nm);
}

// ---------------------------------------------------------------- the page's room

/** A box in a page's user space: x0, y0, x1, y1 with x0 ≤ x1 and y0 ≤ y1. */
export type Box = [number, number, number, number];

/** What an own annotation keeps clear of the page's edges. */
export const PAGE_MARGIN = 4;

/** The visible area of a page (its crop box, which pdf-lib answers as the media box when there is none). */
export function pageBoxOf(page: PDFPage): Box {
  const { x, y, width, height } = page.getCropBox();
  return [Math.min(x, x + width), Math.min(y, y + height), Math.max(x, x + width), Math.max(y, y + height)];
}

/**
 * How far |box| moves to lie inside |page|, |margin| from its edges: the
 * least move that does it, and a box larger than the room keeps its top-left
 * corner inside, where reading starts.
 */
export function shiftInside(box: Box, page: Box, margin = PAGE_MARGIN): [number, number] {
  const [left, bottom, right, top] = [page[0] + margin, page[1] + margin, page[2] - margin, page[3] - margin];
  let dx = 0;
  if (box[2] > right) dx = right - box[2];
  if (box[0] + dx < left) dx = left - box[0];
  let dy = 0;
  if (box[1] < bottom) dy = bottom - box[1];
  if (box[3] + dy > top) dy = top - box[3];
  return [dx, dy];
}

/**
 * The lines broken so that none is wider than |room| as |measure| measures
 * it: at spaces, and a word wider than the room alone between its characters.
 */
export function wrapToWidth(lines: readonly string[], room: number, measure: (text: string) => number): string[] {
  const out: string[] = [];
  for (const line of lines) {
    if (measure(line) <= room) {
      out.push(line);
      continue;
    }
    let current = '';
    for (const word of line.split(' ')) {
      const tried = current === '' ? word : `${current} ${word}`;
      if (measure(tried) <= room) {
        current = tried;
        continue;
      }
      if (current !== '') out.push(current);
      current = '';
      for (const ch of word) {
        if (current !== '' && measure(current + ch) > room) {
          out.push(current);
          current = '';
        }
        current += ch;
      }
    }
    out.push(current);
  }
  return out;
}

// ---------------------------------------------------------------- building

export interface FreetextFont {
  font: PDFFont;
  /** Whether the font can draw the character. */
  hasGlyph(char: string): boolean;
}

function bbox(points: readonly Point[]) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  return { minX: Math.min(...xs), minY: Math.min(...ys), maxX: Math.max(...xs), maxY: Math.max(...ys) };
}

const colourArray = (c: Colour) => [c.r, c.g, c.b];
const rg = (c: Colour) => `${num(c.r)} ${num(c.g)} ${num(c.b)}`;

function appearance(ctx: PDFContext, content: string, box: [number, number], resources?: PDFDict): PDFRef {
  const dict: Record<string, unknown> = {
    Type: 'XObject',
    Subtype: 'Form',
    BBox: [0, 0, Number(num(box[0])), Number(num(box[1]))],
  };
  if (resources !== undefined) dict.Resources = resources;
  return ctx.register(ctx.stream(content, dict as never));
}

/**
 * A stroke joins and ends round, so it reaches half its width past its path;
 * its miter limit of 1, which changes nothing round joins draw, says so to a
 * reader that measures a stroke's reach by that limit whatever its joins (at
 * the default of 10, five widths: the redaction engine left a box drawn a few
 * points off a region out of the output whole).
 */
export const STROKE_STATE = '1 J 1 j 1 M';

function strokeStream(width: number, colour: Colour, path: string): string {
  return `q ${num(width)} w ${STROKE_STATE} ${rg(colour)} RG ${path} S Q`;
}

/** The shape's path in coordinates where the bounding box's lower-left corner sits at (d, d). */
function shapePath(a: Annotation & { kind: 'shape' }, d: number): string {
  const { minX, minY, maxX, maxY } = bbox([a.a, a.b]);
  const tx = (x: number) => x - minX + d;
  const ty = (y: number) => y - minY + d;
  const w = maxX - minX;
  const h = maxY - minY;
  switch (a.shape) {
    case 'rect':
      return `${num(d)} ${num(d)} ${num(w)} ${num(h)} re`;
    case 'ellipse': {
      const cx = d + w / 2;
      const cy = d + h / 2;
      const rx = w / 2;
      const ry = h / 2;
      const k = 0.5523;
      const p = (x: number, y: number) => `${num(x)} ${num(y)}`;
      return [
        `${p(cx + rx, cy)} m`,
        `${p(cx + rx, cy + k * ry)} ${p(cx + k * rx, cy + ry)} ${p(cx, cy + ry)} c`,
        `${p(cx - k * rx, cy + ry)} ${p(cx - rx, cy + k * ry)} ${p(cx - rx, cy)} c`,
        `${p(cx - rx, cy - k * ry)} ${p(cx - k * rx, cy - ry)} ${p(cx, cy - ry)} c`,
        `${p(cx + k * rx, cy - ry)} ${p(cx + rx, cy - k * ry)} ${p(cx + rx, cy)} c`,
      ].join(' ');
    }
    default: {
      const line = `${num(tx(a.a[0]))} ${num(ty(a.a[1]))} m ${num(tx(a.b[0]))} ${num(ty(a.b[1]))} l`;
      if (a.shape === 'line') return line;
      const head = Math.max(8, 4 * a.width);
      let ux = a.b[0] - a.a[0];
      let uy = a.b[1] - a.a[1];
      const len = Math.hypot(ux, uy);
      if (len < 0.01) [ux, uy] = [1, 0];
      else [ux, uy] = [ux / len, uy / len];
      const barb = (deg: number) => {
        const t = (deg * Math.PI) / 180;
        const x = a.b[0] + head * (ux * Math.cos(t) - uy * Math.sin(t));
        const y = a.b[1] + head * (ux * Math.sin(t) + uy * Math.cos(t));
        return `${num(tx(x))} ${num(ty(y))}`;
      };
      return `${line} ${barb(150)} m ${num(tx(a.b[0]))} ${num(ty(a.b[1]))} l ${barb(-150)} l`;
    }
  }
}

/**
 * The annotation dictionary of one own annotation. With the page's box, a
 * note's icon and a free text are placed wholly inside it: moved the least,
 * and a free text wider than the page broken into lines that fit.
 */
export function buildAnnotation(doc: PDFDocument, a: Annotation, font: FreetextFont | null, page?: Box): PDFDict {
  const ctx = doc.context;
  const common: Record<string, unknown> = { Type: 'Annot', F: 4 };
  const dict = (fields: Record<string, unknown>): PDFDict => {
    const built = ctx.obj({ ...common, ...fields } as never) as unknown as PDFDict;
    built.set(PDFName.of('NM'), PDFString.of(`${OWN_PREFIX}${a.id}`));
    return built;
  };
  switch (a.kind) {
    case 'note': {
      const [dx, dy] = page === undefined ? [0, 0] : shiftInside([a.x, a.y - 20, a.x + 20, a.y], page);
      const [x, y] = [a.x + dx, a.y + dy];
      const d = dict({ Subtype: 'Text', Rect: [x, y - 20, x + 20, y], C: [1, 0.85, 0.2], Name: 'Note', Open: false });
      d.set(PDFName.of('Contents'), textString(a.text));
      return d;
    }
    case 'shape': {
      const d = a.width + (a.shape === 'arrow' ? Math.max(8, 4 * a.width) : 0);
      const { minX, minY, maxX, maxY } = bbox([a.a, a.b]);
      const ap = appearance(ctx, strokeStream(a.width, a.color, shapePath(a, d)), [maxX - minX + 2 * d, maxY - minY + 2 * d]);
      const subtype = a.shape === 'rect' ? 'Square' : a.shape === 'ellipse' ? 'Circle' : 'Line';
      const fields: Record<string, unknown> = {
        Subtype: subtype,
        Rect: [minX - d, minY - d, maxX + d, maxY + d],
        C: colourArray(a.color),
        BS: { W: a.width, S: 'S' },
        AP: { N: ap },
      };
      if (subtype !== 'Line') fields.RD = [d, d, d, d];
      else fields.L = [a.a[0], a.a[1], a.b[0], a.b[1]];
      if (a.shape === 'arrow') fields.LE = ['None', 'OpenArrow'];
      return dict(fields);
    }
    case 'ink': {
      const c = a.width;
      const { minX, minY, maxX, maxY } = bbox(a.points);
      const path = a.points.map((p, i) => `${num(p[0] - minX + c)} ${num(p[1] - minY + c)} ${i === 0 ? 'm' : 'l'}`).join(' ');
      const ap = appearance(ctx, strokeStream(a.width, a.color, path), [maxX - minX + 2 * c, maxY - minY + 2 * c]);
      return dict({
        Subtype: 'Ink',
        Rect: [minX - c, minY - c, maxX + c, maxY + c],
        InkList: [a.points.flat()],
        C: colourArray(a.color),
        BS: { W: a.width, S: 'S' },
        AP: { N: ap },
      });
    }
    case 'freetext': {
      if (font === null) throw new Error('freetext annotation without an embedded font');
      const measure = (l: string) => font.font.widthOfTextAtSize(l, a.size);
      let lines = a.text.split('\n').map((line) => [...line].map((ch) => (font.hasGlyph(ch) ? ch : '?')).join(''));
      if (page !== undefined) lines = wrapToWidth(lines, page[2] - page[0] - 2 * PAGE_MARGIN - 6, measure);
      const leading = 1.117 * a.size;
      const ascent = 0.905 * a.size;
      const width = Math.max(1, ...lines.map(measure)) + 6;
      const height = leading * lines.length + 6;
      const [dx, dy] = page === undefined ? [0, 0] : shiftInside([a.x, a.y - height, a.x + width, a.y], page);
      const [x, y] = [a.x + dx, a.y + dy];
      const shown = lines.map((l) => `${font.font.encodeText(l).toString()} Tj`).join(' T* ');
      const content = `q BT ${rg(a.color)} rg /F0 ${num(a.size)} Tf ${num(leading)} TL ` + `1 0 0 1 3 ${num(height - 3 - ascent)} Tm ${shown} ET Q`;
      const resources = ctx.obj({ Font: { F0: font.font.ref } } as never) as unknown as PDFDict;
      const ap = appearance(ctx, content, [width, height], resources);
      const d = dict({ Subtype: 'FreeText', Rect: [x, y - height, x + width, y], AP: { N: ap }, BS: { W: 0 } });
      d.set(PDFName.of('Contents'), textString(a.text));
      d.set(PDFName.of('DA'), PDFString.of(`${rg(a.color)} rg /Helv ${num(a.size)} Tf`));
      return d;
    }
    default: {
      const quadPoints = a.quads.flatMap((q) => [q.x, q.y + q.height, q.x + q.width, q.y + q.height, q.x, q.y, q.x + q.width, q.y]);
      const minX = Math.min(...a.quads.map((q) => q.x));
      const minY = Math.min(...a.quads.map((q) => q.y));
      const maxX = Math.max(...a.quads.map((q) => q.x + q.width));
      const maxY = Math.max(...a.quads.map((q) => q.y + q.height));
      const fields: Record<string, unknown> = {
        Subtype: MARKUP_SUBTYPES[a.kind],
        QuadPoints: quadPoints,
        Rect: [minX, minY, maxX, maxY],
        C: colourArray(a.color),
      };
      if (a.kind === 'highlight') fields.CA = 0.4;
      return dict(fields);
    }
  }
}

// ---------------------------------------------------------------- reading

function numbers(obj: PDFObject | undefined): number[] | null {
  if (!(obj instanceof PDFArray)) return null;
  const out: number[] = [];
  for (let i = 0; i < obj.size(); i++) {
    const item = obj.lookup(i);
    if (!(item instanceof PDFNumber)) return null;
    out.push(item.asNumber());
  }
  return out;
}

function colourOf(dict: PDFDict): Colour {
  const c = numbers(dict.lookup(PDFName.of('C'))) ?? [];
  return { r: c[0] ?? 0, g: c[1] ?? 0, b: c[2] ?? 0 };
}

function borderWidth(dict: PDFDict): number {
  const bs = dict.lookup(PDFName.of('BS'));
  const w = bs instanceof PDFDict ? bs.lookup(PDFName.of('W')) : undefined;
  return w instanceof PDFNumber ? w.asNumber() : 2;
}

function numbersBefore(da: string, operator: string, count: number): number[] | null {
  const tokens = da.trim().split(/\s+/);
  const at = tokens.lastIndexOf(operator);
  if (at < count) return null;
  const found = tokens.slice(at - count, at).map(Number);
  return found.every(Number.isFinite) ? found : null;
}

/** The record an own annotation dictionary holds, before its limits are applied; null when it holds none. */
export function parseOwnAnnotation(dict: PDFDict, page: number): Record<string, unknown> | null {
  const id = ownAnnotationId(dict);
  if (id === null) return null;
  const subtype = dict.lookup(PDFName.of('Subtype'));
  const name = subtype instanceof PDFName ? subtype.decodeText() : '';
  const rect = numbers(dict.lookup(PDFName.of('Rect')));
  const base = { id, page };
  const markup = MARKUP_KINDS.find((k) => MARKUP_SUBTYPES[k] === name);
  if (markup !== undefined) {
    const qp = numbers(dict.lookup(PDFName.of('QuadPoints'))) ?? [];
    const quads = [];
    for (let i = 0; i + 8 <= qp.length; i += 8) {
      const xs = [qp[i]!, qp[i + 2]!, qp[i + 4]!, qp[i + 6]!];
      const ys = [qp[i + 1]!, qp[i + 3]!, qp[i + 5]!, qp[i + 7]!];
      const x = Math.min(...xs);
      const y = Math.min(...ys);
      quads.push({ x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y });
    }
    if (quads.length === 0) return null;
    return { ...base, kind: markup, quads, color: colourOf(dict) };
  }
  switch (name) {
    case 'Line': {
      const l = numbers(dict.lookup(PDFName.of('L')));
      if (l === null || l.length !== 4) return null;
      const le = dict.lookup(PDFName.of('LE'));
      const ends = le instanceof PDFArray ? le.asArray() : le !== undefined ? [le] : [];
      const arrow = ends.some((e) => e instanceof PDFName && e.decodeText().includes('Arrow'));
      const a: Point = [l[0]!, l[1]!];
      const b: Point = [l[2]!, l[3]!];
      return { ...base, kind: 'shape', shape: arrow ? 'arrow' : 'line', a, b, color: colourOf(dict), width: borderWidth(dict) };
    }
    case 'Square':
    case 'Circle': {
      if (rect === null || rect.length !== 4) return null;
      const rd = numbers(dict.lookup(PDFName.of('RD')));
      const inset = rd !== null && rd.length === 4 ? rd[0]! : borderWidth(dict);
      const a: Point = [Math.min(rect[0]!, rect[2]!) + inset, Math.min(rect[1]!, rect[3]!) + inset];
      const b: Point = [Math.max(rect[0]!, rect[2]!) - inset, Math.max(rect[1]!, rect[3]!) - inset];
      const shape = name === 'Square' ? 'rect' : 'ellipse';
      return { ...base, kind: 'shape', shape, a, b, color: colourOf(dict), width: inset };
    }
    case 'FreeText': {
      if (rect === null || rect.length !== 4) return null;
      const da = textOf(dict.lookup(PDFName.of('DA'))) ?? '';
      const size = numbersBefore(da, 'Tf', 1)?.[0] ?? 14;
      const c = numbersBefore(da, 'rg', 3) ?? [0, 0, 0];
      const text = textOf(dict.lookup(PDFName.of('Contents'))) ?? '';
      return { ...base, kind: 'freetext', x: rect[0], y: Math.max(rect[1]!, rect[3]!), text, size, color: { r: c[0], g: c[1], b: c[2] } };
    }
    case 'Ink': {
      const list = dict.lookup(PDFName.of('InkList'));
      const first = numbers(list instanceof PDFArray && list.size() > 0 ? list.lookup(0) : undefined);
      if (first === null || first.length < 4) return null;
      const points: Point[] = [];
      for (let i = 0; i + 1 < first.length; i += 2) points.push([first[i]!, first[i + 1]!]);
      return { ...base, kind: 'ink', points, color: colourOf(dict), width: borderWidth(dict) };
    }
    case 'Text': {
      if (rect === null || rect.length !== 4) return null;
      return { ...base, kind: 'note', x: rect[0], y: rect[3], text: textOf(dict.lookup(PDFName.of('Contents'))) ?? '' };
    }
    default:
      return null;
  }
}

export function annotsOf(page: PDFPage): PDFArray | undefined {
  const annots = page.node.lookup(PDFName.of('Annots'));
  return annots instanceof PDFArray ? annots : undefined;
}

// Not the page's own addAnnot: that also wraps the page's content in a new
// q … Q pair on every write, one more object each time.
function addAnnot(page: PDFPage, ref: PDFRef): void {
  let annots = annotsOf(page);
  if (annots === undefined) {
    annots = page.doc.context.obj([]);
    page.node.set(PDFName.of('Annots'), annots);
  }
  annots.push(ref);
}

/** Each own annotation that reads as a record, with its entry in the page's /Annots. */
function forEachOwnAnnotation(doc: PDFDocument, visit: (annotation: Annotation, entry: PDFObject) => void): void {
  doc.getPages().forEach((page, index) => {
    const annots = annotsOf(page);
    if (annots === undefined) return;
    for (let i = 0; i < annots.size(); i++) {
      const dict = annots.lookup(i);
      if (!(dict instanceof PDFDict)) continue;
      const normalised = normaliseAnnotation(parseOwnAnnotation(dict, index));
      if (normalised !== null) visit(normalised, annots.get(i));
    }
  });
}

export async function readOwnAnnotations(bytes: Uint8Array): Promise<Annotation[]> {
  const found: Annotation[] = [];
  forEachOwnAnnotation(await PDFDocument.load(bytes, { updateMetadata: false }), (a) => found.push(a));
  return found;
}

/**
 * The pdf.js ids ("12R", "12R1" with a generation) of the own annotations
 * that read as records: the page view draws those from the records, so the
 * canvas leaves them out. One that is not an indirect object has no id
 * pdf.js would share and is not listed.
 */
export async function ownAnnotationRefs(bytes: Uint8Array): Promise<string[]> {
  const ids: string[] = [];
  forEachOwnAnnotation(await PDFDocument.load(bytes, { updateMetadata: false }), (_, entry) => {
    if (entry instanceof PDFRef) ids.push(`${entry.objectNumber}R${entry.generationNumber === 0 ? '' : entry.generationNumber}`);
  });
  return ids;
}

export async function hasOwnAnnotations(bytes: Uint8Array): Promise<boolean> {
  return (await readOwnAnnotations(bytes)).length > 0;
}

// ---------------------------------------------------------------- writing

/** Every reference reachable from |start|. */
function reachable(ctx: PDFContext, start: readonly PDFObject[]): Set<string> {
  const seen = new Set<string>();
  const stack: PDFObject[] = [...start];
  while (stack.length > 0) {
    const obj = stack.pop()!;
    if (obj instanceof PDFRef) {
      const key = obj.toString();
      if (seen.has(key)) continue;
      seen.add(key);
      const target = ctx.lookup(obj);
      if (target !== undefined) stack.push(target);
    } else if (obj instanceof PDFDict) {
      stack.push(...obj.values());
    } else if (obj instanceof PDFArray) {
      stack.push(...obj.asArray());
    } else if (obj instanceof PDFStream) {
      stack.push(obj.dict);
    }
  }
  return seen;
}

/** The references a removed own annotation brought with it: itself, its appearance and the appearance's fonts. */
function ownObjects(ctx: PDFContext, entry: PDFObject, into: PDFRef[]): void {
  if (entry instanceof PDFRef) into.push(entry);
  const dict = ctx.lookup(entry);
  if (!(dict instanceof PDFDict)) return;
  const apRaw = dict.get(PDFName.of('AP'));
  if (apRaw instanceof PDFRef) into.push(apRaw);
  const ap = ctx.lookup(apRaw);
  if (!(ap instanceof PDFDict)) return;
  const nRaw = ap.get(PDFName.of('N'));
  if (!(nRaw instanceof PDFRef)) return;
  into.push(nRaw);
  const stream = ctx.lookup(nRaw);
  if (!(stream instanceof PDFStream)) return;
  const resources = stream.dict.lookup(PDFName.of('Resources'));
  const fonts = resources instanceof PDFDict ? resources.get(PDFName.of('Font')) : undefined;
  if (fonts === undefined) return;
  for (const key of reachable(ctx, [fonts])) {
    const [n, g] = key.split(' ');
    into.push(PDFRef.of(Number(n), Number(g)));
  }
}

/** Whether an annotation entry is one the next write replaces: an own annotation, not another application's comment. */
export function replaced(ctx: PDFContext, entry: PDFObject, page: number): boolean {
  const dict = ctx.lookup(entry);
  if (!(dict instanceof PDFDict) || ownAnnotationId(dict) === null) return false;
  // One that reads as an own kind but breaks the limits stays, shown among other comments.
  const parsed = parseOwnAnnotation(dict, page);
  return parsed === null || normaliseAnnotation(parsed) !== null;
}

export function removeOwnAnnotations(doc: PDFDocument): void {
  const ctx = doc.context;
  const dropped: PDFRef[] = [];
  doc.getPages().forEach((page, index) => {
    const annots = annotsOf(page);
    if (annots === undefined) return;
    for (let i = annots.size() - 1; i >= 0; i--) {
      const entry = annots.get(i);
      if (!replaced(ctx, entry, index)) continue;
      ownObjects(ctx, entry, dropped);
      annots.remove(i);
    }
  });
  if (dropped.length === 0) return;
  // Only what nothing else in the document still uses: another annotation may
  // share an appearance or a font with the removed one.
  const trailer = ctx.trailerInfo;
  const roots = [trailer.Root, trailer.Info, trailer.Encrypt].filter((o): o is PDFObject => o !== undefined);
  const alive = reachable(ctx, roots);
  for (const ref of dropped) if (!alive.has(ref.toString())) ctx.delete(ref);
}

export interface WriteOptions {
  freetextFontBytes?: Uint8Array | null;
}

export async function embedFreetextFont(doc: PDFDocument, bytes: Uint8Array): Promise<FreetextFont> {
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(bytes, { subset: true });
  const face = (font as unknown as { embedder: { font: { hasGlyphForCodePoint(cp: number): boolean } } }).embedder.font;
  return { font, hasGlyph: (ch) => face.hasGlyphForCodePoint(ch.codePointAt(0)!) };
}

/** Writes the document's own annotations: the ones in the file are replaced by |annotations|. */
export async function writeAnnotations(bytes: Uint8Array, annotations: readonly Annotation[], options: WriteOptions = {}): Promise<Uint8Array> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  removeOwnAnnotations(doc);
  let font: FreetextFont | null = null;
  if (annotations.some((a) => a.kind === 'freetext') && options.freetextFontBytes) font = await embedFreetextFont(doc, options.freetextFontBytes);
  const pages = doc.getPages();
  for (const a of annotations) {
    const page = pages[a.page];
    if (page === undefined) continue;
    addAnnot(page, doc.context.register(buildAnnotation(doc, a, font, pageBoxOf(page))));
  }
  return doc.save();
}
