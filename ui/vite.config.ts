import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vite';

const require = createRequire(import.meta.url);

// The OCR worker, its cores and the English model are served from "/ocr/"
// under fixed names: tesseract.js asks for them by name at run time, so they
// cannot carry content hashes. Only the LSTM cores are shipped (engine mode 1).
export const ocrFiles: ReadonlyArray<readonly [string, string]> = [
  ['worker.min.js', 'tesseract.js/dist/worker.min.js'],
  ['tesseract-core-lstm.wasm', 'tesseract.js-core/tesseract-core-lstm.wasm'],
  ['tesseract-core-lstm.wasm.js', 'tesseract.js-core/tesseract-core-lstm.wasm.js'],
  ['tesseract-core-simd-lstm.wasm', 'tesseract.js-core/tesseract-core-simd-lstm.wasm'],
  ['tesseract-core-simd-lstm.wasm.js', 'tesseract.js-core/tesseract-core-simd-lstm.wasm.js'],
  ['tesseract-core-relaxedsimd-lstm.wasm', 'tesseract.js-core/tesseract-core-relaxedsimd-lstm.wasm'],
  ['tesseract-core-relaxedsimd-lstm.wasm.js', 'tesseract.js-core/tesseract-core-relaxedsimd-lstm.wasm.js'],
  ['eng.traineddata.gz', '@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz'],
  ['tesseract.js-core.LICENSE', 'tesseract.js-core/LICENSE'],
];

function ocrAssets(): Plugin {
  let outDir = 'dist';
  return {
    name: 'veskar-ocr-assets',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle() {
      const target = join(outDir, 'ocr');
      mkdirSync(target, { recursive: true });
      for (const [name, source] of ocrFiles) {
        const pkg = source.split('/').slice(0, source.startsWith('@') ? 2 : 1).join('/');
        const root = dirname(require.resolve(`${pkg}/package.json`));
        copyFileSync(join(root, source.slice(pkg.length + 1)), join(target, name));
      }
    },
  };
}

// The fonts the interface embeds into PDFs (own free text, typed signatures),
// served from "/assets/" under fixed names with their licences: Liberation
// Sans from the system's font package, Dancing Script from its npm package
// (the Debian build lacks glyphs a typed name may use).
export const fontFiles: ReadonlyArray<readonly [string, string]> = [
  ['LiberationSans-Regular.ttf', '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf'],
  ['LiberationSans-copyright.txt', '/usr/share/doc/fonts-liberation/copyright'],
  ['DancingScript-Regular.woff2', 'node_modules/@fontsource/dancing-script/files/dancing-script-latin-400-normal.woff2'],
  ['DancingScript-LICENSE.txt', 'node_modules/@fontsource/dancing-script/LICENSE'],
];

function fontAssets(): Plugin {
  let outDir = 'dist';
  let root = '.';
  return {
    name: 'veskar-font-assets',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
      root = config.root;
    },
    writeBundle() {
      const target = resolve(root, outDir, 'assets');
      mkdirSync(target, { recursive: true });
      for (const [name, source] of fontFiles) copyFileSync(resolve(root, source), join(target, name));
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), ocrAssets(), fontAssets()],
  // The window serves the build from its own origin; nothing is fetched from
  // elsewhere, so no module preload polyfill (an inline script) is wanted.
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  worker: { format: 'es' },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
});
