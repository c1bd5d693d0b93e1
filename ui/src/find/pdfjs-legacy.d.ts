// pdf.js's worker for Node, loaded in-process by the Node-side tests.
declare module 'pdfjs-dist/legacy/build/pdf.worker.mjs';
