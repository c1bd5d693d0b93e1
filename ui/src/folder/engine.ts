// What a folder run learns about one PDF before and after it is redacted:
// which pages a term search can see, where the terms sit in the page text,
// and how many hits hide on the surfaces outside it (comments, form fields,
// properties, bookmarks, attachments). Anything it cannot measure counts
// against the file, so a doubt always ends in "needs you", never in a pass.
import * as pdfjs from 'pdfjs-dist';
import { openPdf, type PdfDocument } from '../bridge/pdf';
import { composeReasonCode, validateSubstitute, type RegionInput } from '../find/reasonCodes';
import { isRotatedPage, type TextPage } from '../find/pdfText';
import { searchDocument } from '../find/search';
import { buildMatcher, termOfMatch, termsAlternation } from '../find/terms';
import type { Stamp } from '../delivery/runRemoval';
import type { DocumentAnalysis, NameListInput, NameListPlan, Surfaces, TermOptions } from './deps';

/** The share of a page an image must cover before a term search cannot be trusted there. */
export const IMAGE_AREA_RATIO = 0.1;

export class PasswordProtected extends Error {
  constructor() {
    super('password-protected');
    this.name = 'PasswordProtected';
  }
}

async function open(bytes: Uint8Array): Promise<PdfDocument> {
  try {
    return await openPdf(bytes);
  } catch (error) {
    if (error instanceof Error && error.name === 'PasswordException') throw new PasswordProtected();
    throw error;
  }
}

type Matrix = [number, number, number, number, number, number];
const multiply = (m: Matrix, n: Matrix): Matrix => [
  m[0] * n[0] + m[2] * n[1],
  m[1] * n[0] + m[3] * n[1],
  m[0] * n[2] + m[2] * n[3],
  m[1] * n[2] + m[3] * n[3],
  m[0] * n[4] + m[2] * n[5] + m[4],
  m[1] * n[4] + m[3] * n[5] + m[5],
];
// Read when a page is measured, not when the module loads.
const imageOps = () => {
  const OPS = pdfjs.OPS;
  return new Set<number>([
    OPS.paintImageXObject,
    OPS.paintInlineImageXObject,
    OPS.paintImageMaskXObject,
    OPS.paintImageXObjectRepeat,
    OPS.paintInlineImageXObjectGroup,
    OPS.paintImageMaskXObjectGroup,
    OPS.paintImageMaskXObjectRepeat,
    OPS.paintSolidColorImageMask,
  ]);
};

/** The largest share of the page one image covers (its unit square through the CTM). */
async function imageRatio(page: { getOperatorList(): Promise<{ fnArray: number[]; argsArray: unknown[] }> }, area: number): Promise<number> {
  const list = await page.getOperatorList();
  const OPS = pdfjs.OPS;
  const images = imageOps();
  const stack: Matrix[] = [];
  let ctm: Matrix = [1, 0, 0, 1, 0, 0];
  let largest = 0;
  list.fnArray.forEach((fn, i) => {
    const args = list.argsArray[i] as unknown[] | null;
    if (fn === OPS.save) stack.push(ctm);
    else if (fn === OPS.restore) ctm = stack.pop() ?? ctm;
    else if (fn === OPS.transform && args !== null) ctm = multiply(ctm, args as Matrix);
    else if (fn === OPS.paintFormXObjectBegin) {
      stack.push(ctm);
      const m = args?.[0];
      if (Array.isArray(m) && m.length === 6) ctm = multiply(ctm, m as Matrix);
    } else if (fn === OPS.paintFormXObjectEnd) ctm = stack.pop() ?? ctm;
    else if (images.has(fn)) {
      // A repeated or grouped image is counted as covering the whole page: it cannot be placed cheaply.
      const covered = fn === OPS.paintImageXObject || fn === OPS.paintInlineImageXObject || fn === OPS.paintImageMaskXObject ? Math.abs(ctm[0] * ctm[3] - ctm[1] * ctm[2]) : area;
      largest = Math.max(largest, covered / area);
    }
  });
  return largest;
}

const SKIPPED_KEYS = new Set([
  'id', 'subtype', 'name', 'fieldType', 'dir', 'state', 'stateModel', 'popupRef', 'inReplyTo', 'replyType',
  'modificationDate', 'creationDate', 'parentId', 'attributes', 'file',
]);

function collectStrings(value: unknown, into: Set<string>, depth = 0): void {
  if (depth > 16 || value === null || value === undefined) return;
  if (typeof value === 'string') {
    if (value.trim() !== '') into.add(value);
    return;
  }
  if (Array.isArray(value)) {
    for (const v of value) collectStrings(v, into, depth + 1);
    return;
  }
  if (typeof value === 'object' && !ArrayBuffer.isView(value))
    for (const [key, v] of Object.entries(value as Record<string, unknown>)) if (!SKIPPED_KEYS.has(key)) collectStrings(v, into, depth + 1);
}

interface OutlineItem {
  title?: string;
  url?: string | null;
  unsafeUrl?: string;
  items?: OutlineItem[];
}

function outlineStrings(items: readonly OutlineItem[] | null, into: Set<string>, depth = 0): void {
  if (items === null || depth >= 16) return;
  for (const item of items) {
    for (const text of [item.title, item.url, item.unsafeUrl]) if (typeof text === 'string' && text.trim() !== '') into.add(text);
    outlineStrings(item.items ?? [], into, depth + 1);
  }
}

// Characters that hide inside a word without showing.
const INVISIBLE = /[\u200b-\u200f\u2060\ufeff\u00ad]/g;

function termPredicate(terms: readonly string[], options: TermOptions): (text: string) => boolean {
  const wanted = terms.filter((t) => t.trim() !== '');
  if (wanted.length === 0) return () => false;
  const pattern = buildMatcher(termsAlternation(wanted), { ...options, regex: true });
  return (text) => {
    pattern.lastIndex = 0;
    return pattern.test(text.normalize('NFKC').replace(INVISIBLE, ''));
  };
}

export async function analyse(bytes: Uint8Array, terms: readonly string[], options: TermOptions): Promise<DocumentAnalysis> {
  const pdf = await open(bytes);
  const analysis: DocumentAnalysis = {
    pages: pdf.numPages,
    unreadablePages: [],
    pagesWithoutText: [],
    pagesWithImages: [],
    textlessPagesWithImages: [],
    surfaces: { annotations: 0, formFields: 0, metadata: 0, outline: 0, attachments: 0, annotationAttachments: 0 },
    matches: [],
  };
  const annotationTexts = new Set<string>();
  const fieldTexts = new Set<string>();
  try {
    for (let index = 0; index < pdf.numPages; index++) {
      const page = await pdf.getPage(index + 1);
      for (const a of (await page.getAnnotations({ intent: 'any' })) as Record<string, unknown>[]) {
        if (a.subtype === 'FileAttachment' || a.file !== undefined) {
          analysis.surfaces.attachments += 1;
          analysis.surfaces.annotationAttachments += 1;
        }
        collectStrings(a, a.subtype === 'Widget' ? fieldTexts : annotationTexts);
      }
      if (isRotatedPage(page as unknown as TextPage)) {
        analysis.unreadablePages.push(index);
        continue;
      }
      const content = await page.getTextContent();
      const visible = content.items.some((item) => 'str' in item && item.str.trim() !== '');
      const [x0, y0, x1, y1] = page.view as [number, number, number, number];
      const area = Math.abs((x1 - x0) * (y1 - y0));
      let ratio: number | null = null;
      if (area > 0) {
        try {
          ratio = await imageRatio(page, area);
        } catch {
          ratio = null;
        }
      }
      if (visible) {
        if (area === 0 || ratio === null) analysis.unreadablePages.push(index);
        else if (ratio >= IMAGE_AREA_RATIO) analysis.pagesWithImages.push(index);
      } else {
        analysis.pagesWithoutText.push(index);
        if (ratio === null || ratio >= IMAGE_AREA_RATIO) analysis.textlessPagesWithImages?.push(index);
      }
    }
    const hit = termPredicate(terms, options);
    const count = (set: Set<string>) => [...set].filter(hit).length;
    const meta = new Set<string>();
    const { info, metadata } = await pdf.getMetadata();
    collectStrings(info, meta);
    if (metadata !== null) collectStrings(metadata.getAll(), meta);
    const outline = new Set<string>();
    outlineStrings((await pdf.getOutline()) as OutlineItem[] | null, outline);
    const attachments = (await pdf.getAttachments()) as Record<string, unknown> | null;
    const surfaces: Surfaces = analysis.surfaces;
    surfaces.attachments += attachments === null ? 0 : Object.keys(attachments).length;
    surfaces.annotations = count(annotationTexts);
    surfaces.formFields = count(fieldTexts);
    surfaces.metadata = count(meta);
    surfaces.outline = count(outline);
  } finally {
    await pdf.destroy();
  }
  const wanted = terms.filter((t) => t.trim() !== '');
  if (wanted.length > 0) {
    const found = await searchDocument(bytes, termsAlternation(wanted), { ...options, regex: true });
    if (found.error !== undefined) throw new Error(found.error);
    analysis.matches = found.matches;
  }
  return analysis;
}

const squash = (text: string) => text.normalize('NFKC').replace(INVISIBLE, '').replace(/\s+/g, ' ').toLowerCase();

/** The terms whose text still appears anywhere in the page text, however it was split. */
export async function findRemainingStrings(bytes: Uint8Array, terms: readonly string[]): Promise<string[]> {
  const wanted = terms.filter((t) => t.trim() !== '');
  if (wanted.length === 0) return [];
  const pdf = await open(bytes);
  const texts: string[] = [];
  try {
    for (let index = 1; index <= pdf.numPages; index++) {
      const content = await (await pdf.getPage(index)).getTextContent();
      const parts = content.items.map((item) => ('str' in item ? item.str : ''));
      texts.push(squash(parts.join(' ')), squash(parts.join('')));
    }
  } finally {
    await pdf.destroy();
  }
  return wanted.filter((term) => {
    const t = squash(term);
    const joined = t.replace(/ /g, '');
    return texts.some((text) => text.includes(t) || text.replace(/ /g, '').includes(joined));
  });
}

/** Every text match becomes regions; a labelled term is stamped once per occurrence, or the plan is blocked. */
export function planNameList(input: NameListInput): NameListPlan {
  const blockers: string[] = [];
  const labels = new Map<string, string>();
  for (const term of input.terms) {
    const label = input.replacements.get(term)?.trim() ?? '';
    if (label === '') continue;
    const checked = validateSubstitute(label);
    if (!checked.valid) {
      blockers.push(`\u201c${term}\u201d -> \u201c${label}\u201d: ${checked.reason}`);
      continue;
    }
    const other = input.terms.find((t) => t.trim() !== '' && label.toLowerCase().includes(t.toLowerCase()));
    if (other !== undefined) {
      blockers.push(`\u201c${term}\u201d -> \u201c${label}\u201d: the replacement contains the supplied term \u201c${other}\u201d, so it would put back the text it is meant to hide.`);
      continue;
    }
    labels.set(term, label);
  }
  const regions: RegionInput[] = [];
  const stamps: Stamp[] = [];
  for (const match of input.matches) {
    if (match.source !== 'text') continue;
    const term = termOfMatch(input.terms, match.value, input.caseSensitive);
    const label = term === null ? undefined : labels.get(term);
    if (labels.size > 0 && term === null)
      blockers.push(`A match (\u201c${match.value}\u201d) could not be attributed to any supplied term, so it cannot be labelled consistently.`);
    const reason = composeReasonCode('NAME_LIST', null, label ?? null);
    for (const r of match.rects) regions.push({ page: match.page, x: r.x, y: r.y, width: r.width, height: r.height, reason_code: reason });
    if (label === undefined) continue;
    const [only, ...rest] = match.rects;
    if (only === undefined) blockers.push(`An occurrence of \u201c${term}\u201d has no measurable position on page ${match.page + 1}, so \u201c${label}\u201d cannot be drawn over it.`);
    else if (rest.length > 0)
      blockers.push(`An occurrence of \u201c${term}\u201d on page ${match.page + 1} is split across ${match.rects.length} lines; a substitute label cannot be placed on it cleanly.`);
    else stamps.push({ page: match.page, rect: only, text: label, fit: 'shrink' });
  }
  return { regions, stamps, substituted: stamps.length, blockers: [...new Set(blockers)] };
}
