// A redacted output holds the own annotations as page content. The engine
// strips every comment annotation from an output and its check proves none
// is left, so an own annotation kept as an annotation would either vanish or
// stand as an unproven comment; drawn into the page, it is what the person
// made, seen by every viewer and read by the output check like any other
// page content. One that meets a region is left out, as the engine removes
// an annotation under a region.
import {
  BlendMode,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFRef,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  type PDFPage,
} from 'pdf-lib';
import type { RegionInput } from '../find/reasonCodes';
import type { Annotation } from './annotations';
import { buildAnnotation, embedFreetextFont, removeOwnAnnotations, type FreetextFont } from './annotationPdf';

/** x0, y0, x1, y1 with x0 ≤ x1 and y0 ≤ y1. */
export type Box = [number, number, number, number];

/** Whether the annotation's box meets a region of its page; touching edges count. */
export function meetsRegion(box: Box, page: number, regions: readonly RegionInput[]): boolean {
  return regions.some((r) => r.page === page && r.x <= box[2] && r.x + r.width >= box[0] && r.y <= box[3] && r.y + r.height >= box[1]);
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

/** Text markup as viewers draw it: a translucent fill for highlights, a line for the others. */
function drawMarkup(page: PDFPage, a: Annotation & { kind: 'highlight' | 'underline' | 'strikeout' | 'squiggly' }): void {
  const color = rgb(a.color.r, a.color.g, a.color.b);
  for (const q of a.quads) {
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

const NOTE_SIZE = 9;

/** The card beside a note that carries its text, as a free-text annotation of the program's own. */
function noteCard(a: Annotation & { kind: 'note' }, icon: Box): Annotation {
  return { kind: 'freetext', id: a.id, page: a.page, x: icon[2] + 2, y: icon[3], text: a.text, size: NOTE_SIZE, color: { r: 0, g: 0, b: 0 } };
}

/**
 * A note is a closed pop-up in a viewer; drawn into a page it becomes its
 * icon with its text beside it on a note-coloured card, so its words are
 * neither lost nor hidden from the person who receives the file.
 */
function drawNote(page: PDFPage, a: Annotation & { kind: 'note' }, font: FreetextFont | null, doc: PDFDocument, icon: Box): void {
  page.drawRectangle({
    x: icon[0],
    y: icon[1],
    width: icon[2] - icon[0],
    height: icon[3] - icon[1],
    color: rgb(1, 0.85, 0.2),
    borderColor: rgb(0.55, 0.45, 0.05),
    borderWidth: 0.5,
  });
  if (font === null || a.text === '') return;
  const card = buildAnnotation(doc, noteCard(a, icon), font);
  const box = rectOf(card);
  if (box === null) return;
  page.drawRectangle({ x: box[0], y: box[1], width: box[2] - box[0], height: box[3] - box[1], color: rgb(1, 0.97, 0.75) });
  drawAppearance(page, card, box);
}

export interface DrawnAnnotations {
  bytes: Uint8Array;
  /** Ids of the annotations left out because they meet a region. */
  underRegions: string[];
}

/**
 * Where each annotation will be drawn, measured in a scratch document: what
 * is built there (appearances, glyphs taken into a font subset) never
 * reaches the output, so one left out under a region leaves nothing behind.
 */
async function extents(annotations: readonly Annotation[], fontBytes: Uint8Array | null): Promise<Array<{ icon: Box; whole: Box } | null>> {
  const scratch = await PDFDocument.create();
  const font = fontBytes === null ? null : await embedFreetextFont(scratch, fontBytes);
  return annotations.map((a) => {
    const icon = rectOf(buildAnnotation(scratch, a, a.kind === 'note' ? null : font));
    if (icon === null) return null;
    if (a.kind !== 'note' || font === null || a.text === '') return { icon, whole: icon };
    const card = rectOf(buildAnnotation(scratch, noteCard(a, icon), font));
    return { icon, whole: card === null ? icon : [icon[0], Math.min(icon[1], card[1]), card[2], icon[3]] };
  });
}

/**
 * The document with its own annotations drawn into the page content instead
 * of kept as annotations: every own annotation in the file is removed, and
 * each of |annotations| whose box meets none of |regions| is drawn on its
 * page. Annotations of other applications are left as they are.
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
  const measured = await extents(annotations, fontBytes);
  const underRegions: string[] = [];
  const drawn: Array<{ a: Annotation; icon: Box }> = [];
  annotations.forEach((a, i) => {
    const at = measured[i];
    if (pages[a.page] === undefined || at === null || at === undefined) return;
    if (meetsRegion(at.whole, a.page, regions)) underRegions.push(a.id);
    else drawn.push({ a, icon: at.icon });
  });
  const font = fontBytes !== null && drawn.some(({ a }) => wantsFont(a)) ? await embedFreetextFont(doc, fontBytes) : null;
  for (const { a, icon } of drawn) {
    const page = pages[a.page]!;
    switch (a.kind) {
      case 'shape':
      case 'ink':
      case 'freetext':
        drawAppearance(page, buildAnnotation(doc, a, font), icon);
        break;
      case 'note':
        drawNote(page, a, font, doc, icon);
        break;
      default:
        drawMarkup(page, a);
    }
  }
  return { bytes: await doc.save(), underRegions };
}
