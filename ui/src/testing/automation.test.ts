import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('pdfjs-dist', () => ({ GlobalWorkerOptions: { workerSrc: '' }, getDocument: vi.fn() }));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs?url', () => ({ default: '/assets/pdf.worker.min.mjs' }));

const { installAutomationHook } = await import('./automation');

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the automation hook', () => {
  // Installed for good once: the installing case comes last.
  it.each([
    [false, false],
    [undefined, false],
    [true, true],
  ])('navigator.webdriver %s: installed %s', (webdriver, installed) => {
    vi.stubGlobal('navigator', { ...navigator, webdriver });
    installAutomationHook();
    expect(window.__veskarTest !== undefined).toBe(installed);
  });
});
