import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
});

// Waiting for the interface to settle may take long on a loaded machine; it never decides a result.
configure({ asyncUtilTimeout: 10_000 });
