// Shapes shared by the text model, search, OCR and region code.

/** PDF user space, y growing upwards; x, y is the lower-left corner. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SearchMatch {
  id: string;
  /** 0-based. */
  page: number;
  value: string;
  rects: Rect[];
  source: 'text' | 'ocr';
  /** Present and true only for an OCR match touching a word the user corrected. */
  corrected?: true;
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
