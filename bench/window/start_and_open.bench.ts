// Two figures of the real window (not a timed test: it prints, it asserts
// nothing about speed): from the program's process start to an interactive
// start screen, and from openPdf of a 500-page PDF to its first page drawn.
// Run by scripts/bench-window, which builds a Release program that WebKit's
// WebDriver may drive and prepares the display.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ProgramWindow, workDir } from '../../ui/tests/window/window';

const starts = Number(process.env['VESKAR_BENCH_STARTS'] ?? 5);
const opens = Number(process.env['VESKAR_BENCH_OPENS'] ?? 5);
const pages = 500;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

function figures(name: string, values: number[]): string {
  const rounded = values.map((v) => Math.round(v));
  return `${name}: median ${Math.round(median(values))} ms, min ${Math.min(...rounded)} ms, max ${Math.max(...rounded)} ms (${values.length} runs: ${rounded.join(', ')})`;
}

// The epoch milliseconds at which |pid| started (/proc, in clock ticks of 10 ms since boot).
function processStart(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const boot = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))![1]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
  return boot * 1000 + (ticks * 1000) / hz;
}

// A text page per page, made by Ghostscript.
function makePdf(dir: string): string {
  const ps = join(dir, 'pages.ps');
  const pdf = join(dir, 'pages.pdf');
  writeFileSync(
    ps,
    `%!PS
/Helvetica findfont 11 scalefont setfont
1 1 ${pages} { /n exch def
  72 740 moveto (Page ) show n 10 string cvs show
  0 1 40 { /l exch def 72 720 l 16 mul sub moveto
    (The quick brown fox jumps over the lazy dog; line ) show l 10 string cvs show } for
  showpage } for
`,
  );
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

describe('the real window', () => {
  it('starts to an interactive start screen', async () => {
    const times: number[] = [];
    for (let i = 0; i < starts; ++i) {
      const window = await ProgramWindow.open();
      try {
        const [pid] = window.driver.children();
        // The start screen's button is drawn at the first contentful paint
        // (or later, if it was not there yet).
        const shown = await window.session.run<number>(`
          const button = () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open a document');
          if (!button()) await new Promise((resolve) => {
            const observer = new MutationObserver(() => { if (button()) (observer.disconnect(), resolve()); });
            observer.observe(document.body, { childList: true, subtree: true });
          });
          const paint = performance.getEntriesByName('first-contentful-paint')[0];
          return performance.timeOrigin + (paint ? paint.startTime : performance.now());`);
        times.push(shown - processStart(pid!));
      } finally {
        await window.close('bench-start');
      }
    }
    console.log(figures('process start to interactive start screen', times));
  });

  it(`opens a ${pages}-page PDF and draws its first page`, async () => {
    const pdf = makePdf(workDir('bench-'));
    const window = await ProgramWindow.open();
    try {
      window.answerNext(`open ${pdf}`);
      const times = await window.session.run<number[]>(
        `const hook = window.__veskarTest;
        const path = await hook.bridge.pickDocumentPath();
        const bytes = await hook.bridge.readFileBytes(path);
        const times = [];
        for (let i = 0; i < ${opens}; ++i) {
          const start = performance.now();
          const doc = await hook.openPdfDocument(bytes);
          if (doc.numPages !== ${pages}) throw new Error('pages: ' + doc.numPages);
          const page = await doc.getPage(1);
          const viewport = page.getViewport({ scale: 1.5 });
          const canvas = document.createElement('canvas');
          canvas.width = Math.ceil(viewport.width);
          canvas.height = Math.ceil(viewport.height);
          await page.render({ canvasContext: canvas.getContext('2d'), viewport }).promise;
          times.push(performance.now() - start);
          await doc.destroy();
        }
        return times;`,
      );
      console.log(figures(`openPdf of a ${pages}-page PDF to its first page drawn`, times));
    } finally {
      await window.close('bench-open');
    }
  });
});
