import { afterEach } from 'vitest';

// Files of pure logic run in the node environment; Testing Library (and the
// React DOM it brings) is loaded only where there is a document to render in.
if (typeof document !== 'undefined') {
  const { cleanup, configure } = await import('@testing-library/react');
  afterEach(() => {
    cleanup();
    // Most files share one jsdom (vitest.config.ts): no test's settings reach another.
    localStorage.clear();
  });
  // Waiting for the interface to settle may take long on a loaded machine; it never decides a result.
  configure({ asyncUtilTimeout: 10_000 });
}
