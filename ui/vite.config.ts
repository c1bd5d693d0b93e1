import { execFileSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig, type Plugin } from 'vite';
import { boundWorkerSource } from './src/bridge/pdfWorkerBounds';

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

// A build step that copies files into the output folder once the bundle is written.
function copiedAfterBuild(name: string, copy: (outDir: string) => void): Plugin {
  let outDir = 'dist';
  return {
    name,
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle() {
      copy(outDir);
    },
  };
}

function ocrAssets(): Plugin {
  return copiedAfterBuild('veskar-ocr-assets', (outDir) => {
    const target = join(outDir, 'ocr');
    mkdirSync(target, { recursive: true });
    for (const [name, source] of ocrFiles) {
      const pkg = source
        .split('/')
        .slice(0, source.startsWith('@') ? 2 : 1)
        .join('/');
      const root = dirname(require.resolve(`${pkg}/package.json`));
      copyFileSync(join(root, source.slice(pkg.length + 1)), join(target, name));
    }
  });
}

// The character maps and standard fonts pdf.js reads text and glyphs of
// fonts with a predefined CMap (CJK documents) or without embedded data by,
// served from "/pdfjs/" under the names pdf.js asks for at run time.
const pdfjsDataFolders = ['cmaps', 'standard_fonts'] as const;

function pdfjsData(): Plugin {
  return copiedAfterBuild('veskar-pdfjs-data', (outDir) => {
    const root = dirname(require.resolve('pdfjs-dist/package.json'));
    for (const folder of pdfjsDataFolders) cpSync(join(root, folder), join(outDir, 'pdfjs', folder), { recursive: true });
  });
}

// pdf.js's worker as the build emits it: its own file with the window's
// bounds written in (src/bridge/pdfWorkerBounds.ts), in place of the file as
// the package ships it.
function boundPdfWorker(): Plugin {
  const suffix = '?url';
  return {
    name: 'veskar-pdfjs-worker',
    apply: 'build',
    enforce: 'pre',
    load(id) {
      if (!id.endsWith(`pdfjs-dist/build/pdf.worker.min.mjs${suffix}`)) return null;
      const source = boundWorkerSource(readFileSync(id.slice(0, -suffix.length), 'utf8'));
      const ref = this.emitFile({ type: 'asset', name: 'pdf.worker.min.mjs', source });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}

// The fonts the interface embeds into PDFs (own free text, typed signatures),
// served from "/assets/" under fixed names with their licences: Liberation
// Sans from the system's font package, Dancing Script from its npm package
// (the Debian build lacks glyphs a typed name may use) in its WOFF form, not
// WOFF2: fontkit rebuilds a WOFF2 font's transformed glyph table wrongly, so
// a subset embedded from it drew nothing in any viewer.
export const fontFiles: ReadonlyArray<readonly [string, string]> = [
  ['LiberationSans-Regular.ttf', '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf'],
  ['LiberationSans-copyright.txt', '/usr/share/doc/fonts-liberation/copyright'],
  ['DancingScript-Regular.woff', 'node_modules/@fontsource/dancing-script/files/dancing-script-latin-400-normal.woff'],
  ['DancingScript-LICENSE.txt', 'node_modules/@fontsource/dancing-script/LICENSE'],
];

function fontAssets(): Plugin {
  return {
    name: 'veskar-font-assets',
    // Copied into a public folder of the build's own, which Vite serves and
    // copies as it is: the stylesheet's url('/assets/…') then resolves when
    // the build reads it, and the fonts keep their fixed names. That folder
    // takes the place of "public/", so what "public/" holds (the help pages)
    // is copied in too, afresh each time.
    config(config) {
      const root = resolve(config.root ?? '.');
      const publicDir = resolve(root, 'node_modules/.veskar-public');
      cpSync(resolve(root, 'public'), publicDir, { recursive: true });
      mkdirSync(join(publicDir, 'assets'), { recursive: true });
      for (const [name, source] of fontFiles) copyFileSync(resolve(root, source), join(publicDir, 'assets', name));
      return { publicDir };
    },
  };
}

function git(args: string[]): string {
  try {
    return execFileSync('git', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// The notices About shows: each runtime package of the interface with its
// version, licence and licence text, read from the installed packages.
function runtimeNotices(): string {
  const own = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { dependencies: Record<string, string> };
  return Object.keys(own.dependencies)
    .map((name) => {
      const root = dirname(require.resolve(`${name}/package.json`));
      const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')) as { version: string; license?: string };
      const file = ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'license', 'COPYING'].map((f) => join(root, f)).find((f) => existsSync(f));
      const text = file === undefined ? '' : `\n\n${readFileSync(file, 'utf8').trim()}`;
      return `${name} ${pkg.version} (${pkg.license ?? 'see package'})${text}`;
    })
    .join(`\n\n${'-'.repeat(72)}\n\n`);
}

// The commit and date of this build: as CMake records them, else from git.
const buildInfo = {
  commit: process.env.VESKAR_BUILD_COMMIT || git(['rev-parse', '--short=10', 'HEAD']) || 'unknown',
  date: process.env.VESKAR_BUILD_DATE || git(['log', '-1', '--format=%cs']) || 'unknown',
};

export default defineConfig(({ command }) => ({
  plugins: [tailwindcss(), boundPdfWorker(), ocrAssets(), pdfjsData(), fontAssets()],
  define: command === 'build' ? { __VESKAR_BUILD__: JSON.stringify(buildInfo), __VESKAR_NOTICES__: JSON.stringify(runtimeNotices()) } : {},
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
}));
