// The recogniser: tesseract.js in its worker, every file from the program's
// own "/ocr/" assets. Nothing is cached outside them and nothing is fetched
// from anywhere else.
import { createWorker } from 'tesseract.js';

export const OCR_ENGINE = 'tesseract.js';
export const OCR_VERSION = '7.0.0';
export const OCR_LANG = 'eng';
export const RENDER_SCALE = 3;
export const DEFAULT_MIN_CONFIDENCE = 60;

export interface RawWord {
  text?: string;
  confidence?: number;
  bbox?: { x0: number; y0: number; x1: number; y1: number };
}

export interface RecognisedPage {
  words?: RawWord[] | null;
  blocks?: Array<{ paragraphs?: Array<{ lines?: Array<{ words?: RawWord[] }> }> }> | null;
}

export interface Recogniser {
  recognise(canvas: HTMLCanvasElement): Promise<RecognisedPage>;
  terminate(): Promise<void>;
}

export async function startRecogniser(): Promise<Recogniser> {
  const worker = await createWorker(OCR_LANG, 1, {
    workerPath: '/ocr/worker.min.js',
    corePath: '/ocr/',
    langPath: '/ocr/',
    workerBlobURL: false,
    cacheMethod: 'none',
    gzip: true,
  });
  return {
    async recognise(canvas) {
      const { data } = await worker.recognize(canvas, {}, { blocks: true, text: false });
      return data as unknown as RecognisedPage;
    },
    terminate: async () => {
      await worker.terminate();
    },
  };
}
