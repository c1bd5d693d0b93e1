// Which occurrence a text selection on a page means. Replacing the wrong one
// would remove text the user never chose, so anything unclear refuses.
import type { Rect, SearchMatch } from '../find/model';
import { overlapRatio } from '../find/search';

export interface SelectionBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface SelectionInfo {
  /** 0-based. */
  page: number;
  text: string;
  /** Relative to the page's text layer, 0..1 from its top-left corner. */
  box: SelectionBox;
}

export const MIN_OVERLAP = 0.5;
export const MIN_LEAD = 0.15;

export const NO_SELECTION =
  "Select a word or line of the document's text first.\n\nReplace works on text you can select on the page, within a single line of a single page.";

export type Resolved = { ok: true; match: SearchMatch } | { ok: false; reason: string };

const clamp = (v: number) => Math.min(1, Math.max(0, v));

/** The window's selection as selection info, or null when it is not inside one page's text layer. */
export function selectionInfo(selection: Selection | null = window.getSelection()): SelectionInfo | null {
  if (selection === null || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const text = selection.toString();
  if (text.trim() === '') return null;
  const layerOf = (node: Node | null) =>
    (node instanceof Element ? node : (node?.parentElement ?? null))?.closest<HTMLElement>('.textLayer[data-page]') ?? null;
  const layer = layerOf(selection.anchorNode);
  if (layer === null || layerOf(selection.focusNode) !== layer) return null;
  const page = Number(layer.dataset.page);
  const frame = layer.getBoundingClientRect();
  if (!Number.isInteger(page) || page < 1 || !(frame.width > 0) || !(frame.height > 0)) return null;
  const rect = selection.getRangeAt(0).getBoundingClientRect();
  const left = clamp((rect.left - frame.left) / frame.width);
  const top = clamp((rect.top - frame.top) / frame.height);
  const right = clamp((rect.right - frame.left) / frame.width);
  const bottom = clamp((rect.bottom - frame.top) / frame.height);
  return { page: page - 1, text, box: { x: left, y: top, w: right - left, h: bottom - top } };
}

/** The selection's box in PDF space, for a page of view box [x0, y0, x1, y1]. */
export function selectionRect(box: SelectionBox, [x0, y0, x1, y1]: readonly [number, number, number, number]): Rect {
  const W = x1 - x0;
  const H = y1 - y0;
  return { x: x0 + box.x * W, y: y0 + (1 - (box.y + box.h)) * H, width: box.w * W, height: box.h * H };
}

export function resolveSelection(selection: SelectionInfo, matches: readonly SearchMatch[], viewBox: readonly [number, number, number, number]): Resolved {
  const text = selection.text.trim();
  if (text === '') return { ok: false, reason: 'Select some text on the page first.' };
  if (/[\r\n]/.test(text))
    return {
      ok: false,
      reason:
        'Replace works on a single word or line. Select text within one line \u2014 replacing across lines would need the paragraph to reflow, which Veskar deliberately does not do.',
    };
  const onPage = matches.filter((m) => m.page === selection.page);
  const texts = onPage.filter((m) => m.source === 'text');
  if (texts.length === 0)
    return {
      ok: false,
      reason: onPage.some((m) => m.source === 'ocr')
        ? `"${text}" is only present here as OCR-recovered text. OCR matches are search-only \u2014 they can't be removed through the verified engine, so they can't be replaced either.`
        : `Couldn't locate "${text}" in this page's text layer, so it can't be removed and verified.`,
    };
  const single = texts.filter((m) => m.rects.length === 1);
  if (single.length === 0)
    return {
      ok: false,
      reason:
        'That selection spans more than one text run. Select a single word or line \u2014 the replacement is stamped into one region and does not reflow.',
    };
  const rect = selectionRect(selection.box, viewBox);
  const scored = single.map((match) => ({ match, score: overlapRatio(rect, match.rects[0]!) })).sort((a, b) => b.score - a.score);
  const [best, second] = scored;
  if (best!.score < MIN_OVERLAP)
    return {
      ok: false,
      reason: `Couldn't tell which occurrence of "${text}" you selected. Select the word again (a double-click selects it cleanly) and retry.`,
    };
  if (second !== undefined && best!.score - second.score < MIN_LEAD)
    return { ok: false, reason: `The selection overlaps more than one occurrence of "${text}". Select just the one you want to replace.` };
  return { ok: true, match: best!.match };
}
