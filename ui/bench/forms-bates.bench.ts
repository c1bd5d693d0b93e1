// Benchmark, not a test: filling and flattening a form of 200 text fields,
// one multi-line answer of 5,000 and 10,000 characters, and Bates numbering
// of 1,000 pages, with pdf-lib as the window runs them.
// Prints medians; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/forms-bates.bench.ts
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { expect, it } from 'vitest';
import { DEFAULT_BATES, stampBates } from '../src/bates/bates';
import { fillForm } from '../src/forms/forms';

const RUNS = 3;

function median(values: number[]): number {
  return [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
}

async function timed(run: () => Promise<void>): Promise<string> {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const started = performance.now();
    await run();
    times.push(performance.now() - started);
  }
  return `median ${median(times).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(', ')})`;
}

it('fills and flattens 200 fields; stamps 1,000 pages', async () => {
  const form = await PDFDocument.create();
  for (let p = 0; p < 10; p++) {
    const page = form.addPage([612, 792]);
    for (let i = 0; i < 20; i++)
      form
        .getForm()
        .createTextField(`f${p}-${i}`)
        .addToPage(page, { x: 50, y: 740 - 35 * i, width: 300, height: 22 });
  }
  const formBytes = await form.save();
  const values = Object.fromEntries(
    form
      .getForm()
      .getFields()
      .map((f, i) => [f.getName(), `Value ${i}`]),
  );
  console.log(`fill and flatten 200 fields: ${await timed(async () => expect((await fillForm(formBytes, values, true)).flattened).toBe(true))}`);

  // A long answer in one multi-line field of automatic size: its layout is one pass over the text.
  const notes = await PDFDocument.create();
  const field = notes.getForm().createTextField('notes');
  field.enableMultiline();
  field.addToPage(notes.addPage([612, 792]), { x: 50, y: 100, width: 500, height: 600 });
  for (const owner of [field.acroField, ...field.acroField.getWidgets()]) owner.setDefaultAppearance('0 g\n/Helvetica 0 Tf');
  const notesBytes = await notes.save({ updateFieldAppearances: false });
  for (const length of [5_000, 10_000]) {
    const answer = 'The witness said that the meeting ran late. '.repeat(Math.ceil(length / 44)).slice(0, length);
    console.log(
      `fill one multi-line field of ${length} characters: ${await timed(async () => expect((await fillForm(notesBytes, { notes: answer }, false)).unencodable).toEqual([]))}`,
    );
  }

  const pages = await PDFDocument.create();
  const font = await pages.embedFont(StandardFonts.Helvetica);
  for (let p = 0; p < 1000; p++) pages.addPage([612, 792]).drawText(`Page ${p + 1}`, { x: 50, y: 700, size: 12, font });
  const pageBytes = await pages.save();
  const all = Array.from({ length: 1000 }, (_, i) => i);
  console.log(
    `Bates on 1,000 pages: ${await timed(async () => expect((await stampBates(pageBytes, { ...DEFAULT_BATES, prefix: 'ABC' }, all)).labels).toHaveLength(1000))}`,
  );
}, 600_000);
