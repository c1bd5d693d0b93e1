// A redacted output holds the own annotations as page content. The engine
// strips every comment annotation from an output and its check proves none
// is left, so an own annotation kept as an annotation would either vanish or
// stand as an unproven comment; drawn into the page, it is what the person
// made, seen by every viewer and read by the output check like any other
// page content.
//
// Only what a region covers is left out, judged by what the annotation
// draws rather than by its box: a box's outline, not its inside; the
// stretch of a highlight over the removed words, not the whole line. What is
// left out is named, so the person learns it from the result.
//
// Nothing drawn here hides what lies under it: highlights, a note's icon and
// its card are tints (multiplied over the page, keeping at least half of
// the contrast under them in every colour), which the output check reads as
// such; strokes keep the widths the annotation rules allow.
import {
  BlendMode,
  LineCapStyle,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFOperator,
  PDFOperatorNames,
  PDFRef,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  type PDFPage,
} from 'pdf-lib';
import type { RegionInput } from '../find/reasonCodes';
import type { Rect } from '../find/model';
import type { Annotation, Point } from './annotations';
import { buildAnnotation, embedFreetextFont, pageBoxOf, removeOwnAnnotations, shiftInside, type Box, type FreetextFont } from './annotationPdf';
import { uprightFrame } from './signaturePdf';

export type { Box } from './annotationPdf';

/** What a drawing keeps clear of a region it stops at, so that the two never touch. */
const GAP = 1;

/** Whether the box meets a region of its page; touching edges count. */
export function meetsRegion(box: Box, page: number, regions: readonly RegionInput[]): boolean {
  return regions.some((r) => r.page === page && r.x <= box[2] && r.x + r.width >= box[0] && r.y <= box[3] && r.y + r.height >= box[1]);
}

/** The regions of |page| grown by |by| on every side. */
function cuttersOf(page: number, regions: readonly RegionInput[], by: number): Box[] {
  return regions.filter((r) => r.page === page).map((r) => [r.x - by, r.y - by, r.x + r.width + by, r.y + r.height + by]);
}

/** |rect| without the parts inside |cutter|: up to four rectangles. */
function rectWithout(rect: Rect, cutter: Box): Rect[] {
  const [x0, y0, x1, y1] = [rect.x, rect.y, rect.x + rect.width, rect.y + rect.height];
  if (cutter[0] >= x1 || cutter[2] <= x0 || cutter[1] >= y1 || cutter[3] <= y0) return [rect];
  const out: Rect[] = [];
  if (cutter[0] > x0) out.push({ x: x0, y: y0, width: cutter[0] - x0, height: y1 - y0 });
  if (cutter[2] < x1) out.push({ x: cutter[2], y: y0, width: x1 - cutter[2], height: y1 - y0 });
  const [mx0, mx1] = [Math.max(x0, cutter[0]), Math.min(x1, cutter[2])];
  if (cutter[1] > y0) out.push({ x: mx0, y: y0, width: mx1 - mx0, height: cutter[1] - y0 });
  if (cutter[3] < y1) out.push({ x: mx0, y: cutter[3], width: mx1 - mx0, height: y1 - cutter[3] });
  return out;
}

/** The rectangles left of |rects| outside every cutter; pieces thinner than a hundredth of a point are dropped. */
export function rectsOutside(rects: readonly Rect[], cutters: readonly Box[]): Rect[] {
  let pieces = [...rects];
  for (const cutter of cutters) pieces = pieces.flatMap((p) => rectWithout(p, cutter));
  return pieces.filter((p) => p.width > 0.01 && p.height > 0.01);
}

/** The stretch [t0, t1] of the segment a + t (b − a), 0 ≤ t ≤ 1, inside |box|, or null. */
function segmentInside(a: Point, b: Point, box: Box): [number, number] | null {
  let [t0, t1] = [0, 1];
  const d = [b[0] - a[0], b[1] - a[1]] as const;
  for (const [p, q] of [
    [-d[0], a[0] - box[0]],
    [d[0], box[2] - a[0]],
    [-d[1], a[1] - box[1]],
    [d[1], box[3] - a[1]],
  ] as const) {
    if (p === 0) {
      if (q < 0) return null;
      continue;
    }
    const t = q / p;
    if (p < 0) t0 = Math.max(t0, t);
    else t1 = Math.min(t1, t);
    if (t0 > t1) return null;
  }
  return [t0, t1];
}

/** The stretches [t0, t1] of one segment outside every cutter; [[0, 1]] when none reaches it. */
function keptStretches(a: Point, b: Point, cutters: readonly Box[]): Array<[number, number]> {
  let kept: Array<[number, number]> = [[0, 1]];
  for (const cutter of cutters) {
    const inside = segmentInside(a, b, cutter);
    if (inside === null) continue;
    kept = kept.flatMap(([s, e]) => {
      const out: Array<[number, number]> = [];
      if (inside[0] > s) out.push([s, Math.min(e, inside[0])]);
      if (inside[1] < e) out.push([Math.max(s, inside[1]), e]);
      return out.filter(([p, q]) => q > p);
    });
  }
  return kept;
}

/** The segments a shape or an ink stroke draws, in page space. */
export function strokeSegments(a: Annotation & { kind: 'shape' | 'ink' }): Array<[Point, Point]> {
  const chain = (points: readonly Point[], closed: boolean): Array<[Point, Point]> => {
    const out: Array<[Point, Point]> = [];
    for (let i = 0; i + 1 < points.length; i++) out.push([points[i]!, points[i + 1]!]);
    if (closed && points.length > 2) out.push([points.at(-1)!, points[0]!]);
    return out;
  };
  if (a.kind === 'ink') return chain(a.points, false);
  const [minX, maxX] = [Math.min(a.a[0], a.b[0]), Math.max(a.a[0], a.b[0])];
  const [minY, maxY] = [Math.min(a.a[1], a.b[1]), Math.max(a.a[1], a.b[1])];
  switch (a.shape) {
    case 'rect':
      return chain(
        [
          [minX, minY],
          [maxX, minY],
          [maxX, maxY],
          [minX, maxY],
        ],
        true,
      );
    case 'ellipse': {
      const [cx, cy, rx, ry] = [(minX + maxX) / 2, (minY + maxY) / 2, (maxX - minX) / 2, (maxY - minY) / 2];
      const points = Array.from({ length: 72 }, (_, i): Point => [cx + rx * Math.cos((i * Math.PI) / 36), cy + ry * Math.sin((i * Math.PI) / 36)]);
      return chain(points, true);
    }
    case 'line':
      return [[a.a, a.b]];
    case 'arrow': {
      const head = Math.max(8, 4 * a.width);
      let [ux, uy] = [a.b[0] - a.a[0], a.b[1] - a.a[1]];
      const len = Math.hypot(ux, uy);
      [ux, uy] = len < 0.01 ? [1, 0] : [ux / len, uy / len];
      const barb = (deg: number): Point => {
        const t = (deg * Math.PI) / 180;
        return [a.b[0] + head * (ux * Math.cos(t) - uy * Math.sin(t)), a.b[1] + head * (ux * Math.sin(t) + uy * Math.cos(t))];
      };
      return [
        [a.a, a.b],
        [barb(150), a.b],
        [a.b, barb(-150)],
      ];
    }
  }
}

function rectOf(dict: PDFDict): Box | null {
  const rect = dict.lookup(PDFName.of('Rect'));
  if (!(rect instanceof PDFArray) || rect.size() !== 4) return null;
  const n = rect.asArray().map((v) => (v instanceof PDFNumber ? v.asNumber() : NaN));
  if (!n.every(Number.isFinite)) return null;
  return [Math.min(n[0]!, n[2]!), Math.min(n[1]!, n[3]!), Math.max(n[0]!, n[2]!), Math.max(n[1]!, n[3]!)];
}

/** Draws an appearance stream built for an annotation at its rectangle's lower-left corner. */
function drawAppearance(page: PDFPage, dict: PDFDict, box: Box): void {
  const ap = dict.lookup(PDFName.of('AP'));
  const normal = ap instanceof PDFDict ? ap.get(PDFName.of('N')) : undefined;
  if (!(normal instanceof PDFRef)) return;
  const name = page.node.newXObject('Annot', normal);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(1, 0, 0, 1, box[0], box[1]), drawObject(name), popGraphicsState());
}

type Markup = Annotation & { kind: 'highlight' | 'underline' | 'strikeout' | 'squiggly' };

/** Text markup as viewers draw it: a translucent fill for highlights, a line for the others. */
function drawMarkup(page: PDFPage, a: Markup, quads: readonly Rect[]): void {
  const color = rgb(a.color.r, a.color.g, a.color.b);
  for (const q of quads) {
    if (a.kind === 'highlight') {
      page.drawRectangle({ x: q.x, y: q.y, width: q.width, height: q.height, color, opacity: 0.4, blendMode: BlendMode.Multiply });
      continue;
    }
    const thickness = Math.max(0.5, q.height / 14);
    if (a.kind === 'squiggly') {
      const step = Math.max(1, q.height / 6);
      const y = q.y + thickness;
      let path = `M ${q.x} ${-y}`;
      for (let x = q.x, up = true; x < q.x + q.width; x += step, up = !up) path += ` L ${Math.min(x + step, q.x + q.width)} ${-(y + (up ? step / 2 : 0))}`;
      page.drawSvgPath(path, { x: 0, y: 0, borderColor: color, borderWidth: thickness });
      continue;
    }
    const y = a.kind === 'underline' ? q.y + thickness / 2 : q.y + q.height / 2;
    page.drawLine({ start: { x: q.x, y }, end: { x: q.x + q.width, y }, thickness, color });
  }
}

/** What is left of a shape or an ink stroke, drawn as round-capped pieces, as its own appearance draws them. */
function drawStrokePieces(page: PDFPage, a: Annotation & { kind: 'shape' | 'ink' }, pieces: ReadonlyArray<[Point, Point]>): void {
  const color = rgb(a.color.r, a.color.g, a.color.b);
  for (const [s, e] of pieces)
    page.drawLine({ start: { x: s[0], y: s[1] }, end: { x: e[0], y: e[1] }, thickness: a.width, color, lineCap: LineCapStyle.Round });
}

const NOTE_SIZE = 9;
const NOTE_ICON = 20;

/** The card beside a note that carries its text, as a free-text annotation of the program's own. */
function noteCard(a: Annotation & { kind: 'note' }, x: number, top: number): Annotation {
  return { kind: 'freetext', id: a.id, page: a.page, x, y: top, text: a.text, size: NOTE_SIZE, color: { r: 0, g: 0, b: 0 } };
}

/** A note drawn into a page: its icon inside the page, and its card beside it, on the side where the card fits. */
interface NoteLayout {
  icon: Box;
  card: Annotation | null;
}

/**
 * A note is a closed pop-up in a viewer; drawn into a page it becomes its
 * icon with its text beside it on a note-coloured card, so its words are
 * neither lost nor hidden from the person who receives the file. The card
 * goes right of the icon, or left of it when only that side has the room,
 * and the card itself is kept inside the page (broken into lines when wider).
 */
function noteLayout(scratch: PDFDocument, a: Annotation & { kind: 'note' }, font: FreetextFont | null, page: Box): NoteLayout {
  const [dx, dy] = shiftInside([a.x, a.y - NOTE_ICON, a.x + NOTE_ICON, a.y], page);
  const icon: Box = [a.x + dx, a.y + dy - NOTE_ICON, a.x + dx + NOTE_ICON, a.y + dy];
  if (font === null || a.text === '') return { icon, card: null };
  const natural = rectOf(buildAnnotation(scratch, noteCard(a, 0, icon[3]), font));
  const width = natural === null ? 0 : natural[2] - natural[0];
  const fitsLeft = icon[0] - 2 - width >= page[0] + 4;
  const fitsRight = icon[2] + 2 + width <= page[2] - 4;
  const x = !fitsRight && fitsLeft ? icon[0] - 2 - width : icon[2] + 2;
  return { icon, card: noteCard(a, x, icon[3]) };
}

/** Multiplied over the page: a tint keeps what lies under it showing. */
const TINT = { blendMode: BlendMode.Multiply } as const;

function drawNote(page: PDFPage, doc: PDFDocument, font: FreetextFont | null, layout: NoteLayout, box: Box): void {
  const { icon, card } = layout;
  page.drawRectangle({
    x: icon[0],
    y: icon[1],
    width: icon[2] - icon[0],
    height: icon[3] - icon[1],
    color: rgb(1, 0.85, 0.2),
    opacity: 0.6,
    ...TINT,
    borderColor: rgb(0.55, 0.45, 0.05),
    borderWidth: 0.5,
  });
  if (card === null || font === null) return;
  const built = buildAnnotation(doc, card, font, box);
  const at = rectOf(built);
  if (at === null) return;
  page.drawRectangle({ x: at[0], y: at[1], width: at[2] - at[0], height: at[3] - at[1], color: rgb(1, 0.97, 0.75), ...TINT });
  drawAppearance(page, built, at);
}

/** An own annotation of which a region's cover took some or all. */
export interface LeftOut {
  id: string;
  page: number;
  /** What the person knows it as: "highlight", "box", "note", … */
  what: string;
  /** Only the part a region covers was left out. */
  part: boolean;
}

export interface DrawnAnnotations {
  bytes: Uint8Array;
  leftOut: LeftOut[];
}

const NAMES: Record<string, string> = {
  highlight: 'highlight',
  underline: 'underline',
  strikeout: 'strikethrough',
  squiggly: 'squiggly underline',
  rect: 'box',
  ellipse: 'ellipse',
  line: 'line',
  arrow: 'arrow',
  ink: 'ink stroke',
  freetext: 'text box',
  note: 'note',
};

function nameOf(a: Annotation): string {
  return NAMES[a.kind === 'shape' ? a.shape : a.kind] ?? a.kind;
}

/** The sentence the result shows for what of the person's own markup the output left out; null when nothing was. */
export function leftOutNote(leftOut: readonly LeftOut[]): string | null {
  if (leftOut.length === 0) return null;
  const items = [...leftOut]
    .sort((p, q) => p.page - q.page)
    .map((l) => `${l.part ? 'part of a' : 'a'} ${l.what} on page ${l.page + 1}`.replace(/^a ([aeiou])/, 'an $1').replace(/of a ([aeiou])/, 'of an $1'));
  return `Your own markup was left out of the output where a region covers it: ${items.join(', ')}.`;
}

/** A page as it is shown: its visible box with the origin at the lower-left corner shown, and the matrix from there to its user space. */
interface ShownPage {
  box: Box;
  matrix: Matrix;
}

type Matrix = [number, number, number, number, number, number];

function shownPage(box: Box, rotation: number): ShownPage {
  const { matrix, width, height } = uprightFrame({ x: box[0], y: box[1], width: box[2] - box[0], height: box[3] - box[1] }, rotation);
  return { box: [0, 0, width, height], matrix };
}

/** A point of user space where the page shows it. */
function toShown([a, b, c, d, e, f]: Matrix, [x, y]: Point): Point {
  return [a * (x - e) + b * (y - f), c * (x - e) + d * (y - f)];
}

/** A box of the page as shown, in user space. */
function toUser([a, b, c, d, e, f]: Matrix, box: Box): Box {
  const corners = [
    [box[0], box[1]],
    [box[2], box[3]],
  ].map(([u, v]) => [a * u! + c * v! + e, b * u! + d * v! + f]);
  const xs = corners.map((p) => p[0]!);
  const ys = corners.map((p) => p[1]!);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}

/** How one annotation goes into its page (|box|: the page's). */
type Plan =
  | { draw: 'whole'; a: Annotation; note?: NoteLayout & { shown: Matrix }; box: Box }
  | { draw: 'markup'; a: Markup; quads: Rect[] }
  | { draw: 'strokes'; a: Annotation & { kind: 'shape' | 'ink' }; pieces: Array<[Point, Point]> };

/**
 * Decides, for each annotation, what of it is drawn: measured in a scratch
 * document, so that what is built there to measure (appearances, glyphs
 * taken into a font subset) never reaches the output, and one left out
 * leaves nothing behind.
 */
async function plan(
  annotations: readonly Annotation[],
  pages: readonly Box[],
  rotations: readonly number[],
  regions: readonly RegionInput[],
  fontBytes: Uint8Array | null,
): Promise<{ plans: Plan[]; leftOut: LeftOut[] }> {
  const scratch = await PDFDocument.create();
  const font = fontBytes === null ? null : await embedFreetextFont(scratch, fontBytes);
  const plans: Plan[] = [];
  const leftOut: LeftOut[] = [];
  const out = (a: Annotation, part: boolean) => leftOut.push({ id: a.id, page: a.page, what: nameOf(a), part });
  for (const a of annotations) {
    const box = pages[a.page];
    if (box === undefined) continue;
    switch (a.kind) {
      case 'highlight':
      case 'underline':
      case 'strikeout':
      case 'squiggly': {
        const quads = rectsOutside(a.quads, cuttersOf(a.page, regions, GAP));
        const whole = quads.length === a.quads.length && quads.every((q, i) => q === a.quads[i]);
        if (!whole) out(a, quads.length > 0);
        if (quads.length > 0) plans.push({ draw: 'markup', a, quads });
        break;
      }
      case 'shape':
      case 'ink': {
        const cutters = cuttersOf(a.page, regions, a.width / 2 + GAP);
        const segments = strokeSegments(a).map(([s, e]) => ({ s, e, kept: keptStretches(s, e, cutters) }));
        if (segments.every(({ kept }) => kept.length === 1 && kept[0]![0] === 0 && kept[0]![1] === 1)) {
          plans.push({ draw: 'whole', a, box });
          break;
        }
        const at = (s: Point, e: Point, t: number): Point => [s[0] + t * (e[0] - s[0]), s[1] + t * (e[1] - s[1])];
        const pieces = segments.flatMap(({ s, e, kept }) => kept.map(([t0, t1]): [Point, Point] => [at(s, e, t0), at(s, e, t1)]));
        out(a, pieces.length > 0);
        if (pieces.length > 0) plans.push({ draw: 'strokes', a, pieces });
        break;
      }
      case 'freetext': {
        if (font === null) break;
        const at = rectOf(buildAnnotation(scratch, a, font, box));
        if (at === null) break;
        if (meetsRegion(at, a.page, regions)) out(a, false);
        else plans.push({ draw: 'whole', a, box });
        break;
      }
      case 'note': {
        // Laid out on the page as it is shown, as the window shows the note: upright on a turned page too.
        const shown = shownPage(box, rotations[a.page] ?? 0);
        const [x, y] = toShown(shown.matrix, [a.x, a.y]);
        const layout = noteLayout(scratch, { ...a, x, y }, font, shown.box);
        const card = layout.card === null || font === null ? null : rectOf(buildAnnotation(scratch, layout.card, font, shown.box));
        const meets = (b: Box) => meetsRegion(toUser(shown.matrix, b), a.page, regions);
        if (meets(layout.icon) || (card !== null && meets(card))) out(a, false);
        else plans.push({ draw: 'whole', a, note: { ...layout, shown: shown.matrix }, box: shown.box });
        break;
      }
    }
  }
  return { plans, leftOut };
}

/**
 * The document with its own annotations drawn into the page content instead
 * of kept as annotations: every own annotation in the file is removed, and
 * each of |annotations| is drawn on its page but for what |regions| cover.
 * Annotations of other applications are left as they are.
 */
export async function drawAnnotationsIntoPages(
  bytes: Uint8Array,
  annotations: readonly Annotation[],
  regions: readonly RegionInput[],
  freetextFontBytes: Uint8Array | null,
): Promise<DrawnAnnotations> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  removeOwnAnnotations(doc);
  const pages = doc.getPages();
  const wantsFont = (a: Annotation) => a.kind === 'freetext' || (a.kind === 'note' && a.text !== '');
  const fontBytes = annotations.some(wantsFont) ? freetextFontBytes : null;
  const { plans, leftOut } = await plan(
    annotations,
    pages.map(pageBoxOf),
    pages.map((p) => p.getRotation().angle),
    regions,
    fontBytes,
  );
  const font = fontBytes !== null && plans.some((p) => wantsFont(p.a)) ? await embedFreetextFont(doc, fontBytes) : null;
  for (const p of plans) {
    const page = pages[p.a.page]!;
    // Every line drawn here joins and ends round: measured by its miter limit, it reaches no further than it draws.
    page.pushOperators(pushGraphicsState(), PDFOperator.of(PDFOperatorNames.SetLineMiterLimit, [PDFNumber.of(1)]));
    if (p.draw === 'markup') drawMarkup(page, p.a, p.quads);
    else if (p.draw === 'strokes') drawStrokePieces(page, p.a, p.pieces);
    else if (p.a.kind === 'note') {
      page.pushOperators(pushGraphicsState(), concatTransformationMatrix(...p.note!.shown));
      drawNote(page, doc, font, p.note!, p.box);
      page.pushOperators(popGraphicsState());
    } else {
      const built = buildAnnotation(doc, p.a, font, p.a.kind === 'freetext' ? p.box : undefined);
      const at = rectOf(built);
      if (at !== null) drawAppearance(page, built, at);
    }
    page.pushOperators(popGraphicsState());
  }
  return { bytes: await doc.save(), leftOut };
}
