// The shapes every feature of the document shares: rectangles in PDF space,
// the regions marked for removal, the own annotations, placed signatures and
// measurements. Types only: what is done with them lives in the features.

/** PDF user space, y growing upwards; x, y is the lower-left corner. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PendingRegion {
  page: number;
  rect: Rect;
  source?: 'ocr';
  text?: string;
  userCode?: string | null;
  corrected?: boolean;
  machineText?: string;
  proposalId?: string;
  proposalReason?: string;
}

export interface Colour {
  r: number;
  g: number;
  b: number;
}

export type Point = [number, number];

export interface Quad {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type MarkupKind = 'highlight' | 'underline' | 'strikeout' | 'squiggly';
export type ShapeName = 'rect' | 'ellipse' | 'line' | 'arrow';

export interface Placed {
  id: string;
  /** 0-based. */
  page: number;
}

export type MarkupAnnotation = Placed & { kind: MarkupKind; quads: Quad[]; color: Colour };
export type ShapeAnnotation = Placed & { kind: 'shape'; shape: ShapeName; a: Point; b: Point; color: Colour; width: number };
export type InkAnnotation = Placed & { kind: 'ink'; points: Point[]; color: Colour; width: number };
/** x, y is the top-left corner; y is the top edge. */
export type FreeTextAnnotation = Placed & { kind: 'freetext'; x: number; y: number; text: string; size: number; color: Colour };
/** x, y is the icon's top-left corner. */
export type NoteAnnotation = Placed & { kind: 'note'; x: number; y: number; text: string };

export type Annotation = MarkupAnnotation | ShapeAnnotation | InkAnnotation | FreeTextAnnotation | NoteAnnotation;

export type InkColour = 'black' | 'blue';

interface SignatureBase {
  id: string;
  name: string;
  /** ISO 8601. */
  createdAt: string;
  /** Height ÷ width. */
  aspect: number;
}

/** Strokes are scaled to a drawing 1 unit wide, y downwards, origin top-left. */
export type DrawnSignature = SignatureBase & { kind: 'drawn'; strokes: Point[][]; color: InkColour };
export type TypedSignature = SignatureBase & { kind: 'typed'; text: string; color: InkColour };
export type ImageSignature = SignatureBase & { kind: 'image'; dataUrl: string };
export type VisibleSignature = DrawnSignature | TypedSignature | ImageSignature;

export interface PlacedSignature {
  id: string;
  /** A copy, so later library changes leave placed ones alone. */
  signature: VisibleSignature;
  /** 0-based. */
  page: number;
  rect: Rect;
}

export interface Measurement {
  id: string;
  page: number;
  mode: 'distance' | 'perimeter' | 'area';
  points: Array<[number, number]>;
}

export interface Calibration {
  pointsPerMeter: number;
  unit: 'in' | 'cm' | 'mm' | 'm' | 'ft';
}
