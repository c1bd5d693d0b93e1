// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { editedCopyPath, freePngPath, pagePngPath, pagesCopyPath } from './names';

describe('copy names', () => {
  it.each([
    [editedCopyPath, '/d/Report.final.pdf', '/d/Report.final.edited.pdf'],
    [pagesCopyPath, '/d/Report.pdf', '/d/Report.pages.pdf'],
    [(p: string) => pagePngPath(p, 3), '/d/Report.pdf', '/d/Report-page-3.png'],
    [editedCopyPath, '/d/.hidden', '/d/.hidden.edited.pdf'],
  ])('%#: %s', (name, path, expected) => {
    expect(name(path)).toBe(expected);
  });

  it.each([
    [[], '/out/Report-page-2.png'],
    [['/out/Report-page-2.png'], '/out/Report-page-2 (2).png'],
    [['/out/Report-page-2.png', '/out/Report-page-2 (2).png'], '/out/Report-page-2 (3).png'],
  ])('a folder holding %j gets %s', async (taken, expected) => {
    const exists = async (path: string) => taken.includes(path);
    expect(await freePngPath('/out/', '/d/Report.pdf', 2, exists)).toBe(expected);
  });
});
