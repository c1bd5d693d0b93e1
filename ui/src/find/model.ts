// Shapes shared by the text model, search, OCR and region code.
import type { Rect } from '../model/shapes';

export type { Rect };

export interface SearchMatch {
  id: string;
  /** 0-based. */
  page: number;
  value: string;
  rects: Rect[];
  source: 'text' | 'ocr';
  /** Present and true only for an OCR match touching a word the user corrected. */
  corrected?: true;
  /**
   * Present and true for a match in text drawn invisible over a picture (a
   * scan's searchable layer): its boxes follow the picture's ink, and its
   * removal is proven by reading the picture again, not the text alone.
   */
  picture?: true;
}

export interface OcrWord {
  id: string;
  page: number;
  text: string;
  confidence: number;
  rect: Rect;
  corrected?: boolean;
  machineText?: string;
}

export type PageRotation = 0 | 90 | 180 | 270;

export interface PageGeometry {
  rotation: PageRotation;
  /** The view box [x0, y0, x1, y1] at recognition time. */
  box: [number, number, number, number];
}

export interface OcrPage {
  words: OcrWord[];
  geometry: PageGeometry;
}

export type OcrIndex = Map<number, OcrPage>;
