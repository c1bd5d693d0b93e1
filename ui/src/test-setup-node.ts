// Node has no page to start pdf.js's worker from: its build for Node (the
// node project's alias of pdfjs-dist) finds the worker's handler here and runs
// it in this thread.
import * as pdfjsWorker from 'pdfjs-dist/legacy/build/pdf.worker.mjs';

(globalThis as Record<string, unknown>).pdfjsWorker = pdfjsWorker;
