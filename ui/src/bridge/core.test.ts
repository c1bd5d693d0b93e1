import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import {
  decryptPdf,
  imageMime,
  pickDocumentPath,
  pickOpenPath,
  pickPdfPath,
  pickSaveDir,
  pickSavePath,
  pickSignatureImage,
  pickSourceDir,
  pickVerifyPath,
  printPdf,
  readFileBytes,
  setUnsavedState,
  WrongPasswordError,
} from './core';

afterEach(removeFakeBridge);

describe('pickers', () => {
  const pickers: Array<[string, string, () => Promise<string | null>]> = [
    ['pickOpenPath', 'pick_open_path', () => pickOpenPath([{ name: 'PDF', extensions: ['pdf'] }])],
    ['pickDocumentPath', 'pick_open_path', () => pickDocumentPath()],
    ['pickPdfPath', 'pick_open_path', () => pickPdfPath()],
    ['pickVerifyPath', 'pick_open_path', () => pickVerifyPath()],
    ['pickSaveDir', 'pick_save_dir', () => pickSaveDir()],
    ['pickSavePath', 'pick_save_path', () => pickSavePath('/x/a.pdf', { name: 'PDF', extensions: ['pdf'] })],
    ['pickSourceDir', 'pick_source_dir', () => pickSourceDir()],
  ];

  it.each(pickers)('%s answers null when the dialog is cancelled', async (_name, cmd, pick) => {
    installFakeBridge({ [cmd]: () => null });
    await expect(pick()).resolves.toBeNull();
  });

  it.each(pickers)('%s answers the chosen path', async (_name, cmd, pick) => {
    installFakeBridge({ [cmd]: () => '/home/a/chosen' });
    await expect(pick()).resolves.toBe('/home/a/chosen');
  });

  it.each(pickers)('%s passes a failure through unchanged', async (_name, cmd, pick) => {
    installFakeBridge({
      [cmd]: () => {
        throw new Error('resolve chosen path: gone');
      },
    });
    await expect(pick()).rejects.toThrow('resolve chosen path: gone');
  });

  it.each([
    [
      'pickDocumentPath',
      () => pickDocumentPath('/home/a'),
      [
        { name: 'Documents', extensions: ['pdf', 'eml'] },
        { name: 'PDF', extensions: ['pdf'] },
        { name: 'Email', extensions: ['eml'] },
      ],
      '/home/a',
    ],
    ['pickPdfPath', () => pickPdfPath(), [{ name: 'PDF', extensions: ['pdf'] }], null],
    [
      'pickVerifyPath',
      () => pickVerifyPath(),
      [
        { name: 'PDF or production manifest', extensions: ['pdf', 'json'] },
        { name: 'PDF', extensions: ['pdf'] },
        { name: 'Production manifest', extensions: ['json'] },
      ],
      null,
    ],
  ] as const)('%s asks with its filters', async (_name, pick, filters, defaultPath) => {
    const bridge = installFakeBridge({ pick_open_path: () => null });
    await pick();
    expect(bridge.callsOf('pick_open_path')).toEqual([{ filters, defaultPath }]);
  });

  it('pickSavePath sends the filter as name and extensions', async () => {
    const bridge = installFakeBridge({ pick_save_path: () => null });
    await pickSavePath('/x/a.edited.pdf', { name: 'PDF', extensions: ['pdf'] });
    expect(bridge.callsOf('pick_save_path')).toEqual([{ defaultPath: '/x/a.edited.pdf', filterName: 'PDF', filterExtensions: ['pdf'] }]);
  });
});

describe('pickSignatureImage', () => {
  it.each([
    ['/x/sig.png', 'image/png'],
    ['/x/sig.PNG', 'image/png'],
    ['/x/sig.Png', 'image/png'],
    ['/x/sig.jpg', 'image/jpeg'],
    ['/x/sig.JPEG', 'image/jpeg'],
    ['/x/png', 'image/jpeg'],
  ])('%s is %s', (path, mime) => {
    expect(imageMime(path)).toBe(mime);
  });

  it('reads the chosen image as bytes', async () => {
    const bridge = installFakeBridge({
      pick_open_path: () => '/x/sig.PNG',
      read_file_bytes: () => new Uint8Array([137, 80, 78, 71]).buffer,
    });
    const picked = await pickSignatureImage();
    expect(picked?.mime).toBe('image/png');
    expect(picked?.bytes).toBeInstanceOf(Uint8Array);
    expect([...(picked?.bytes ?? [])]).toEqual([137, 80, 78, 71]);
    expect(bridge.callsOf('pick_open_path')[0]?.filters).toEqual([{ name: 'Image', extensions: ['png', 'jpg', 'jpeg'] }]);
    expect(bridge.callsOf('read_file_bytes')).toEqual([{ path: '/x/sig.PNG' }]);
  });

  it('reads nothing when the dialog is cancelled', async () => {
    const bridge = installFakeBridge({ pick_open_path: () => null });
    await expect(pickSignatureImage()).resolves.toBeNull();
    expect(bridge.callsOf('read_file_bytes')).toEqual([]);
  });
});

describe('byte answers', () => {
  it.each([
    ['an ArrayBuffer', () => new Uint8Array([0, 1, 254]).buffer],
    ['an array of numbers', () => [0, 1, 254]],
  ])('readFileBytes turns %s into a Uint8Array', async (_name, answer) => {
    installFakeBridge({ read_file_bytes: answer });
    const bytes = await readFileBytes('/x/a.pdf');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([0, 1, 254]);
  });

  it('decryptPdf sends the input as bytes and answers bytes', async () => {
    const bridge = installFakeBridge({ decrypt_pdf: () => new Uint8Array([37, 80]).buffer });
    const input = new Uint8Array([1, 2, 3]);
    const out = await decryptPdf(input, 'secret');
    expect(out).toBeInstanceOf(Uint8Array);
    expect(bridge.callsOf('decrypt_pdf')).toEqual([{ input, password: 'secret' }]);
  });
});

describe('decryptPdf errors', () => {
  it.each([
    ['exactly the mark', 'WRONG_PASSWORD', true],
    ['the mark among other words', 'qpdf said: WRONG_PASSWORD (attempt 2)', true],
    ['another failure', 'decrypt failed: not a PDF', false],
    ['the mark in other case', 'wrong_password', false],
  ])('%s', async (_name, text, wrong) => {
    installFakeBridge({
      decrypt_pdf: () => {
        throw new Error(text);
      },
    });
    const failure = await decryptPdf(new Uint8Array([1]), 'x').catch((e: unknown) => e);
    if (wrong) {
      expect(failure).toBeInstanceOf(WrongPasswordError);
      expect((failure as Error).name).toBe('WrongPasswordError');
      expect((failure as Error).message).toBe('incorrect password');
    } else {
      expect(failure).not.toBeInstanceOf(WrongPasswordError);
      expect((failure as Error).message).toBe(text);
    }
  });
});

describe('answers read from the core', () => {
  it('printPdf takes native and the stripped-evidence flag', async () => {
    installFakeBridge({ print_pdf: () => ({ native: false, stripped_veskar_evidence: true }) });
    await expect(printPdf(new Uint8Array([1]))).resolves.toEqual({ native: false, strippedEvidence: true });
  });

  it('setUnsavedState swallows a failure', async () => {
    const bridge = installFakeBridge({
      set_unsaved_state: () => {
        throw new Error('gone');
      },
    });
    await expect(setUnsavedState(true)).resolves.toBeUndefined();
    expect(bridge.callsOf('set_unsaved_state')).toEqual([{ unsaved: true }]);
  });
});
