// What a document holds before a folder run redacts it: which pages can be
// read, which are images, where the terms occur in page text, and how many
// hits hide on the surfaces outside the page content. A surface that could
// not be read to the end is reported unread, never clean.
import { PasswordResponses } from 'pdfjs-dist';
import { openPdf } from '../bridge/pdf';
import type { SearchMatch } from '../find/model';
import { isRotatedPage, type TextPage } from '../find/pdfText';
import { searchDocument } from '../find/search';
import { buildMatcher, termListOptions, termsAlternation } from '../find/terms';
import { imageAreaRatio, pageArea, type OperatorList } from '../ocr/classify';
import { hasVisibleText, stripIgnorables } from './invisible';
import { foldedForReading } from '../find/fold';

export const DEPTH_LIMIT = 16;
export const IMAGE_PAGE_THRESHOLD = 0.1;

export type SurfaceName = 'annotations' | 'formFields' | 'metadata' | 'outline';

export interface Surfaces {
  annotations: number;
  formFields: number;
  metadata: number;
  outline: number;
  attachments: number;
  annotationAttachments: number;
  /** Surfaces holding strings nested deeper than could be read: their counts are not complete. */
  unread: SurfaceName[];
}

export interface DocumentAnalysis {
  pages: number;
  unreadablePages: number[];
  pagesWithoutText: number[];
  pagesWithImages: number[];
  textlessPagesWithImages: number[];
  surfaces: Surfaces;
  matches: SearchMatch[];
}

export class PasswordProtected extends Error {
  constructor() {
    super('password-protected');
    this.name = 'PasswordProtected';
  }
}

export function termPredicate(terms: readonly string[], options: { wholeWord: boolean; caseSensitive: boolean }): (s: string) => boolean {
  const kept = terms.filter((t) => t.trim() !== '');
  if (kept.length === 0) return () => false;
  const global = buildMatcher(termsAlternation(kept, options.wholeWord, options.caseSensitive), termListOptions(options));
  const pattern = new RegExp(global.source, global.flags.replace('g', ''));
  return (s) => pattern.test(foldedForReading(s, options.caseSensitive)) || pattern.test(foldedForReading(stripIgnorables(s), options.caseSensitive));
}

/**
 * Every string in a value of plain objects and arrays, not descending into the
 * skipped keys. Answers false when strings lay deeper than the limit.
 */
export function collectStrings(value: unknown, skip: ReadonlySet<string>, into: Set<string>, depth = 0): boolean {
  if (typeof value === 'string') {
    if (depth > DEPTH_LIMIT) return false;
    into.add(value);
    return true;
  }
  if (value === null || typeof value !== 'object') return true;
  if (depth >= DEPTH_LIMIT) return !holdsString(value);
  let complete = true;
  const children = Array.isArray(value)
    ? value
    : Object.entries(value as Record<string, unknown>)
        .filter(([key]) => !skip.has(key))
        .map(([, v]) => v);
  for (const child of children) complete = collectStrings(child, skip, into, depth + 1) && complete;
  return complete;
}

function holdsString(value: unknown, seen = new Set<unknown>()): boolean {
  if (typeof value === 'string') return true;
  if (value === null || typeof value !== 'object' || seen.has(value)) return false;
  seen.add(value);
  return Object.values(value as Record<string, unknown>).some((v) => holdsString(v, seen));
}

const ANNOTATION_SKIP = new Set([
  'id',
  'subtype',
  'name',
  'fieldType',
  'dir',
  'state',
  'stateModel',
  'popupRef',
  'inReplyTo',
  'replyType',
  'modificationDate',
  'creationDate',
  'parentId',
  'attributes',
  'file',
]);
const FIELD_SKIP = new Set(['id', 'type', 'kidIds']);

/** The raw XMP packet as text: tags become spaces and the common entities are decoded. */
export function xmpTextForm(raw: string): string {
  return raw.replace(/<[^>]*>/g, ' ').replace(/&#x([0-9a-f]+);|&#(\d+);|&(amp|lt|gt|quot|apos);/gi, (whole, hex?: string, dec?: string, name?: string) => {
    const cp = hex !== undefined ? parseInt(hex, 16) : dec !== undefined ? Number(dec) : null;
    if (cp !== null) return cp <= 0x10ffff ? String.fromCodePoint(cp) : whole;
    return { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }[name!.toLowerCase()] ?? whole;
  });
}

interface OutlineItem {
  title?: unknown;
  url?: unknown;
  unsafeUrl?: unknown;
  items?: OutlineItem[];
}

/** The part of a pdf.js document the surface scan reads. */
export interface SurfaceDocument {
  getFieldObjects(): Promise<Record<string, unknown[]> | null>;
  getMetadata(): Promise<{ info?: unknown; metadata?: { getRaw(): string } | null }>;
  getOutline(): Promise<OutlineItem[] | null>;
  getAttachments(): Promise<Record<string, unknown> | null>;
}

export async function scanSurfaces(doc: SurfaceDocument, annotationsPerPage: readonly unknown[][], test: (s: string) => boolean): Promise<Surfaces> {
  const sets = { annotations: new Set<string>(), formFields: new Set<string>(), metadata: new Set<string>(), outline: new Set<string>() };
  const unread = new Set<SurfaceName>();
  const surfaces: Surfaces = { annotations: 0, formFields: 0, metadata: 0, outline: 0, attachments: 0, annotationAttachments: 0, unread: [] };
  for (const annotations of annotationsPerPage)
    for (const annotation of annotations) {
      const a = annotation as { subtype?: unknown; file?: unknown };
      if (a.subtype === 'FileAttachment' || a.file !== undefined) {
        surfaces.attachments += 1;
        surfaces.annotationAttachments += 1;
      }
      const into = a.subtype === 'Widget' ? 'formFields' : 'annotations';
      if (!collectStrings(annotation, ANNOTATION_SKIP, sets[into])) unread.add(into);
    }
  for (const objects of Object.values((await doc.getFieldObjects()) ?? {})) if (!collectStrings(objects, FIELD_SKIP, sets.formFields)) unread.add('formFields');
  const { info, metadata } = await doc.getMetadata();
  if (!collectStrings(info ?? null, new Set(), sets.metadata)) unread.add('metadata');
  const raw = metadata?.getRaw();
  let xmpHit = 0;
  if (typeof raw === 'string' && (test(raw) || test(xmpTextForm(raw)))) xmpHit = 1;
  const walk = (items: readonly OutlineItem[], depth: number) => {
    for (const item of items) {
      if (depth > DEPTH_LIMIT) {
        unread.add('outline');
        return;
      }
      for (const s of [item.title, item.url, item.unsafeUrl]) if (typeof s === 'string') sets.outline.add(s);
      if (Array.isArray(item.items)) walk(item.items, depth + 1);
    }
  };
  walk((await doc.getOutline()) ?? [], 1);
  surfaces.attachments += Object.keys((await doc.getAttachments()) ?? {}).length;
  const hits = (set: Set<string>) => [...set].filter(test).length;
  surfaces.annotations = hits(sets.annotations);
  surfaces.formFields = hits(sets.formFields);
  surfaces.metadata = hits(sets.metadata) + xmpHit;
  surfaces.outline = hits(sets.outline);
  surfaces.unread = [...unread];
  return surfaces;
}

interface AnalysedPage extends TextPage {
  view: number[];
  getAnnotations(params: { intent: string }): Promise<unknown[]>;
  getOperatorList(): Promise<OperatorList & { fnArray: number[]; argsArray: unknown[] }>;
}

const isPasswordError = (error: unknown) =>
  (error as { name?: unknown } | null)?.name === 'PasswordException' ||
  [PasswordResponses.NEED_PASSWORD, PasswordResponses.INCORRECT_PASSWORD].includes((error as { code?: number } | null)?.code ?? -1);

export async function analyse(bytes: Uint8Array, terms: readonly string[], options: { wholeWord: boolean; caseSensitive: boolean }): Promise<DocumentAnalysis> {
  let pdf: Awaited<ReturnType<typeof openPdf>>;
  try {
    pdf = await openPdf(bytes);
  } catch (error) {
    if (isPasswordError(error)) throw new PasswordProtected();
    throw error;
  }
  const result: DocumentAnalysis = {
    pages: pdf.numPages,
    unreadablePages: [],
    pagesWithoutText: [],
    pagesWithImages: [],
    textlessPagesWithImages: [],
    surfaces: { annotations: 0, formFields: 0, metadata: 0, outline: 0, attachments: 0, annotationAttachments: 0, unread: [] },
    matches: [],
  };
  try {
    const annotations: unknown[][] = [];
    for (let index = 0; index < pdf.numPages; index++) {
      const page = (await pdf.getPage(index + 1)) as unknown as AnalysedPage;
      const ratio = async (): Promise<number | null> => {
        const area = pageArea(page.view);
        if (area === 0) return null;
        try {
          return imageAreaRatio(await page.getOperatorList(), area);
        } catch {
          return null;
        }
      };
      if (isRotatedPage(page)) result.unreadablePages.push(index);
      else {
        const text = ((await page.getTextContent()).items as Array<{ str?: unknown }>).map((i) => (typeof i.str === 'string' ? i.str : '')).join('');
        if (hasVisibleText(text)) {
          const r = await ratio();
          if (r === null) result.unreadablePages.push(index);
          else if (r >= IMAGE_PAGE_THRESHOLD) result.pagesWithImages.push(index);
        } else {
          result.pagesWithoutText.push(index);
          const r = await ratio();
          if (r === null || r >= IMAGE_PAGE_THRESHOLD) result.textlessPagesWithImages.push(index);
        }
      }
      annotations.push(await page.getAnnotations({ intent: 'any' }));
    }
    result.surfaces = await scanSurfaces(pdf as unknown as SurfaceDocument, annotations, termPredicate(terms, options));
  } finally {
    await pdf.destroy();
  }
  const search = await searchDocument(
    bytes,
    termsAlternation(
      terms.filter((t) => t.trim() !== ''),
      options.wholeWord,
      options.caseSensitive,
    ),
    termListOptions(options),
  );
  if (search.error !== undefined) throw new Error(search.error);
  result.matches = search.matches;
  return result;
}
