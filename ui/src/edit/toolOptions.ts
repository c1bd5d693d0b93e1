// The options of the page tools, per window and never stored (the Redact
// bar's stored choices live in the settings stores).
import { DEFAULT_COLOUR, type Colour } from './colours';

export type MarkupStyle = 'highlight' | 'underline' | 'strikeout' | 'squiggly';
export type ShapeKind = 'rect' | 'ellipse' | 'line' | 'arrow';
export type MeasureMode = 'distance' | 'perimeter' | 'area' | 'calibrate';
export type DisplayUnit = 'pt' | 'in' | 'cm' | 'mm' | 'm' | 'ft';
export type RedactionLook = 'black' | 'blank';

export interface ToolOptions {
  markupStyle: MarkupStyle;
  shapeKind: ShapeKind;
  colour: Colour;
  strokeWidth: number;
  measureMode: MeasureMode;
  displayUnit: DisplayUnit;
  look: RedactionLook;
  timestampServer: string;
  passwordProtect: boolean;
  exportPassword: string;
  removeBookmarks: boolean;
  defaultCode: string | null;
  signatureWidth: number;
}

export const initialToolOptions: ToolOptions = {
  markupStyle: 'highlight',
  shapeKind: 'rect',
  colour: DEFAULT_COLOUR,
  strokeWidth: 2,
  measureMode: 'distance',
  displayUnit: 'cm',
  look: 'black',
  timestampServer: 'https://timestamp.digicert.com',
  passwordProtect: false,
  exportPassword: '',
  removeBookmarks: false,
  defaultCode: null,
  signatureWidth: 180,
};
