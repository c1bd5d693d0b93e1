// @vitest-environment jsdom
// Benchmark, not a test: 10,000 comments of another application, read from
// the PDF (parsed with pdf-lib, links and form fields among them left out,
// texts cleaned, ordered) and listed in the Comments panel (React into jsdom),
// once spread over 100 pages and once all on one page. Prints medians;
// asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/comments.bench.ts
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { it } from 'vitest';
import { CommentsPanel } from '../src/comments/CommentsPanel';
import { readComments } from '../src/comments/readComments';
import { withAnnotations, type ForeignAnnot } from '../src/comments/testPdfs';

const RUNS = 3;
const COMMENTS = 10_000;

function annotations(pages: number): ForeignAnnot[] {
  const kinds = ['Text', 'Highlight', 'FreeText', 'Square'];
  const annots: ForeignAnnot[] = [];
  for (let i = 0; i < COMMENTS; i++)
    annots.push({
      page: i % pages,
      subtype: kinds[i % kinds.length]!,
      rect: [10 + (i % 7) * 30, 20 + (i % 331), 40 + (i % 7) * 30, 30 + (i % 331)],
      author: `Reviewer ${i % 40}`,
      contents: `Comment ${i}: please check the figure in this paragraph against the appendix.\nSecond line.`,
      modified: `D:2026${String(1 + (i % 12)).padStart(2, '0')}15093000Z`,
    });
  // What the list leaves out, one in ten.
  for (let i = 0; i < COMMENTS / 10; i++) annots.push({ page: i % pages, subtype: i % 2 === 0 ? 'Link' : 'Widget', rect: [0, 0, 10, 10] });
  return annots;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const figures = (values: number[]) => `median ${median(values).toFixed(0)} ms (${values.map((t) => t.toFixed(0)).join(', ')})`;

for (const pages of [100, 1]) {
  it(`10,000 comments on ${pages === 1 ? 'one page' : `${pages} pages`}`, async () => {
    const bytes = await withAnnotations(pages, annotations(pages));
    const read: number[] = [];
    const listed: number[] = [];
    let shown = 0;
    for (let run = 0; run < RUNS; run++) {
      let started = performance.now();
      const comments = await readComments(bytes);
      read.push(performance.now() - started);
      const host = document.createElement('div');
      document.body.append(host);
      const root = createRoot(host);
      started = performance.now();
      flushSync(() => root.render(createElement(CommentsPanel, { comments, onJump: () => {} })));
      listed.push(performance.now() - started);
      shown = host.querySelectorAll('li').length;
      root.unmount();
      host.remove();
    }
    console.log(`${pages} pages, read: ${figures(read)}; listed: ${figures(listed)}; ${shown} listed`);
  }, 600_000);
}
