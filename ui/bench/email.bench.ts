// Benchmark, not a test: converting e-mails whose shape cost time quadratic
// in their length before — one long unbroken body line (pasted base64, a long
// link), an HTML body of unclosed <script> tags — at growing sizes, so the
// slope shows. Prints the time and heap growth per size; asserts nothing on time.
// Run: npx vitest run --config vitest.bench.config.ts bench/email.bench.ts
import { readFileSync } from 'node:fs';
import { it } from 'vitest';
import { LIBERATION_SANS } from '../src/edit/testPdfs';
import { htmlToText } from '../src/email/htmlToText';
import { parseEmail } from '../src/email/message';
import { emailToPdf } from '../src/email/toPdf';

const fontBytes = new Uint8Array(readFileSync(LIBERATION_SANS));

function message(body: string, type = 'text/plain'): Uint8Array {
  return new TextEncoder().encode(['From: a@example.org', 'To: b@example.org', 'Subject: long', `Content-Type: ${type}`, '', body].join('\r\n'));
}

async function measure(label: string, run: () => Promise<unknown> | unknown): Promise<void> {
  const heap = process.memoryUsage().heapUsed;
  const start = performance.now();
  await run();
  const ms = performance.now() - start;
  console.log(`${label}: ${ms.toFixed(0)} ms, heap +${((process.memoryUsage().heapUsed - heap) / 1048576).toFixed(0)} MB`);
}

it('converts long lines and unclosed scripts in time linear in their length', async () => {
  for (const size of [40_000, 400_000, 2_000_000]) {
    const line = 'QUJD'.repeat(size / 4);
    await measure(`one body line of ${size} characters`, async () => emailToPdf(await parseEmail(message(line)), fontBytes));
  }
  for (const count of [20_000, 200_000]) {
    const html = '<script>x'.repeat(count);
    await measure(`htmlToText of ${count} unclosed <script> tags`, () => htmlToText(html));
    await measure(`an HTML body of ${count} unclosed <script> tags`, async () => emailToPdf(await parseEmail(message(html, 'text/html')), fontBytes));
  }
}, 600_000);
