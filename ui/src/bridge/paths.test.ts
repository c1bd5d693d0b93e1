import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { baseName, saveAsCopy, stripExtension } from './paths';

afterEach(removeFakeBridge);

describe('stripExtension', () => {
  it.each([
    ['/x/report.final.pdf', '/x/report.final'],
    ['/x/.hidden', '/x/.hidden'],
    ['C:\\dir\\a.pdf', 'C:\\dir\\a'],
    ['a/.profile', 'a/.profile'],
    ['a/b', 'a/b'],
    ['a/b.pdf', 'a/b'],
    ['a.d/b', 'a.d/b'],
    ['report.pdf', 'report'],
    ['.profile', '.profile'],
  ])('%s → %s', (path, stripped) => {
    expect(stripExtension(path)).toBe(stripped);
  });
});

describe('baseName', () => {
  it.each([
    ['/x/report.pdf', 'report.pdf'],
    ['C:\\dir\\a.pdf', 'a.pdf'],
    ['mixed/dir\\a.pdf', 'a.pdf'],
    ['plain.pdf', 'plain.pdf'],
    ['/x/dir/', ''],
    ['C:\\dir\\', ''],
  ])('%s → "%s"', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe('saveAsCopy', () => {
  it('asks the save dialog beside the source, then writes there', async () => {
    const bridge = installFakeBridge({
      pick_save_path: () => '/out/report.edited.pdf',
      write_file_bytes: () => ({ stripped_veskar_evidence: true }),
    });
    const bytes = new Uint8Array([1, 2]);
    await expect(saveAsCopy(bytes, '/x/report.pdf')).resolves.toEqual({
      path: '/out/report.edited.pdf',
      strippedEvidence: true,
    });
    expect(bridge.callsOf('pick_save_path')).toEqual([{ defaultPath: '/x/report.edited.pdf', filterName: 'PDF', filterExtensions: ['pdf'] }]);
    expect(bridge.callsOf('write_file_bytes')).toEqual([{ path: '/out/report.edited.pdf', contents: bytes }]);
  });

  it('writes nothing when the dialog is cancelled', async () => {
    const bridge = installFakeBridge({ pick_save_path: () => null });
    await expect(saveAsCopy(new Uint8Array([1]), '/x/report.pdf', '.flat.pdf')).resolves.toBeNull();
    expect(bridge.callsOf('pick_save_path')[0]?.defaultPath).toBe('/x/report.flat.pdf');
    expect(bridge.callsOf('write_file_bytes')).toEqual([]);
  });
});
