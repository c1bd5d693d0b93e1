// Bounds the pdf.js worker cannot be given as options, written into its
// source when the build emits it. pdf.js refuses an image past its size option
// but leaves the page silently without it, and has no bound at all on a mesh
// shading's patches or on a page's operator list: a few hundred kilobytes of
// patches or operators fill the window's memory for minutes. Each edit below
// either stops that work with an error pdf.js already handles (the picture
// or the rest of the page is left out) or tells the window, by a message of
// its own on the worker's port, which page was shown without what.
//
// The edits are matched against the exact text of the pinned pdf.js build;
// a different build fails the interface's build rather than ship unbounded.

import { leftOutKey, type LeftOut } from './pdfLeftOut';

/**
 * Coordinates one mesh shading may declare. A page-wide gradient mesh from a
 * drawing program holds a few thousand; the hostile file holds millions.
 */
export const maxMeshCoordinates = 250_000;
/** Points the worker may build while subdividing one mesh's patches (each patch becomes up to 21×21). */
export const maxMeshPoints = 1_000_000;
/** Drawing operators one page may hand the window: a detailed map or plan stays well within. */
export const maxPageOperators = 1_000_000;

const meshMessage = 'Mesh shading is too large to draw safely.';
const operatorsMessage = 'Page has too many drawing operators to draw safely.';

const notify = (what: LeftOut) => `globalThis.postMessage({${leftOutKey}:{page:this.pageIndex,what:"${what}"}});`;

interface Edit {
  what: string;
  find: string;
  replace: string;
}

const edits: readonly Edit[] = [
  {
    what: 'image size',
    find: 'const e="Image exceeded maximum allowed size and was removed.";if(this.options.ignoreErrors){warn(e);return}',
    replace: `const e="Image exceeded maximum allowed size and was removed.";if(this.options.ignoreErrors){warn(e);${notify('image')}return}`,
  },
  {
    what: 'mesh coordinates',
    find: 'readCoordinate(){',
    replace: `readCoordinate(){if((this.veskarRead=(this.veskarRead||0)+1)>${maxMeshCoordinates})throw new Error(${JSON.stringify(meshMessage)});`,
  },
  {
    what: 'mesh points',
    find: '_buildFigureFromPatch(e){',
    replace: `_buildFigureFromPatch(e){if(this.coords.length>${maxMeshPoints})throw new Error(${JSON.stringify(meshMessage)});`,
  },
  {
    // pdf.js turns any failure to read a shading into an empty one; the
    // bound's own failure goes on to where the page is known.
    what: 'shading failure',
    find: 'catch(e){if(e instanceof MissingDataException)throw e;warn(e);return new DummyShading}',
    replace: `catch(e){if(e instanceof MissingDataException||String(e).includes(${JSON.stringify(meshMessage)}))throw e;warn(e);return new DummyShading}`,
  },
  {
    what: 'left-out shading',
    find: 'if(this.options.ignoreErrors){warn(`parseShading - ignoring shading: "${t}".`);',
    replace: `if(this.options.ignoreErrors){if(String(t).includes(${JSON.stringify(meshMessage)}))${notify('shading')}warn(\`parseShading - ignoring shading: "\${t}".\`);`,
  },
  {
    // Checked where a page's operators go to the window, a thousand at a
    // time: past the bound the page's operators stop there (the window
    // takes a failed list as ended) and the window is told so.
    what: 'page operators',
    find: 'flush(e=!1,t=null){',
    replace: `flush(e=!1,t=null){if(this._totalLength+this.length>${maxPageOperators})throw new Error(${JSON.stringify(operatorsMessage)});`,
  },
  {
    what: 'left-out operators',
    find: 'if(!this.options.ignoreErrors)throw e;warn(`getOperatorList - ignoring errors during "${t.name}" task: "${e}".`);',
    replace: `if(!this.options.ignoreErrors)throw e;if(String(e).includes(${JSON.stringify(operatorsMessage)}))${notify('operators')}warn(\`getOperatorList - ignoring errors during "\${t.name}" task: "\${e}".\`);`,
  },
];

/** The worker's source with every bound written in; throws when an edit does not match exactly once. */
export function boundWorkerSource(source: string): string {
  let out = source;
  for (const edit of edits) {
    const at = out.indexOf(edit.find);
    if (at < 0 || out.indexOf(edit.find, at + 1) >= 0) {
      throw new Error(`pdf.js worker: the ${edit.what} bound does not match this pdf.js build`);
    }
    out = out.slice(0, at) + edit.replace + out.slice(at + edit.find.length);
  }
  return out;
}
