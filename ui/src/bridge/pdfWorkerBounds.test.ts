// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { leftOutNotice } from './pdfLeftOut';
import { boundWorkerSource, maxMeshCoordinates, maxMeshPoints, maxPageOperators } from './pdfWorkerBounds';

const shipped = readFileSync(createRequire(import.meta.url).resolve('pdfjs-dist/build/pdf.worker.min.mjs'), 'utf8');

describe('boundWorkerSource', () => {
  it('writes every bound into the worker this build ships, once each', () => {
    const bound = boundWorkerSource(shipped);
    for (const written of [
      `>${maxMeshCoordinates})throw`,
      `this.coords.length>${maxMeshPoints})throw`,
      `this._totalLength+this.length>${maxPageOperators})throw`,
      'globalThis.postMessage({veskarLeftOut:{page:this.pageIndex,what:"image"}})',
      'globalThis.postMessage({veskarLeftOut:{page:this.pageIndex,what:"shading"}})',
      'globalThis.postMessage({veskarLeftOut:{page:this.pageIndex,what:"operators"}})',
    ]) {
      expect(bound.split(written)).toHaveLength(2);
    }
    // Still a module the browser can parse.
    const dir = mkdtempSync(join(tmpdir(), 'veskar-worker-'));
    try {
      writeFileSync(join(dir, 'worker.mjs'), bound);
      expect(() => execFileSync(process.execPath, ['--check', join(dir, 'worker.mjs')], { stdio: 'pipe' })).not.toThrow();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it.each([
    ['image size', (s: string) => s.replace('"Image exceeded maximum allowed size and was removed."', '"Image too large."')],
    ['mesh coordinates', (s: string) => s.replace('readCoordinate(){', 'readCoordinate(x){')],
    ['page operators', (s: string) => s.replace('flush(e=!1,t=null){', 'flush(a=!1,b=null){')],
    ['mesh points', (s: string) => s.replace('_buildFigureFromPatch(e){', '_buildFigureFromPatch(e){}_buildFigureFromPatch(e){')],
    ['left-out operators', (s: string) => s.replace('getOperatorList - ignoring errors during', 'getOperatorList - ignoring errors in')],
    ['shading failure', (s: string) => s.replace('warn(e);return new DummyShading', 'return new DummyShading')],
  ])('refuses a worker whose %s code is not the one it knows', (what, change) => {
    expect(() => boundWorkerSource(change(shipped))).toThrow(`the ${what} bound does not match`);
  });
});

describe('leftOutNotice', () => {
  it.each([
    [{ veskarLeftOut: { page: 0, what: 'image' } }, { page: 1, what: 'image' }],
    [{ veskarLeftOut: { page: 4, what: 'shading' } }, { page: 5, what: 'shading' }],
    [{ veskarLeftOut: { page: 2, what: 'operators' } }, { page: 3, what: 'operators' }],
    [{ veskarLeftOut: { page: -1, what: 'image' } }, null],
    [{ veskarLeftOut: { page: 1.5, what: 'image' } }, null],
    [{ veskarLeftOut: { page: '0', what: 'image' } }, null],
    [{ veskarLeftOut: { page: 0, what: 'font' } }, null],
    [{ veskarLeftOut: null }, null],
    [{ targetName: 'd0', data: { page: 0 } }, null],
    ['veskarLeftOut', null],
    [null, null],
  ])('%j → %j', (data, expected) => {
    expect(leftOutNotice(data)).toEqual(expected);
  });
});
