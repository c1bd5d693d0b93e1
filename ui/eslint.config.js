// ESLint for the interface: the language's and TypeScript's recommended
// rules and React's rules of hooks, over src/, tests/ and bench/. Formatting
// is Prettier's (.prettierrc.json), not a lint rule.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', '.dist-next/'] },
  // A disable comment that no longer sits above what it excuses (one a
  // reformatting moved, or a fault since mended) fails.
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    // The rules of hooks; the plugin's newer rules advise for React's
    // compiler, which this build does not use.
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      // A leading underscore marks a parameter kept for its position, as
      // TypeScript's own noUnusedParameters allows.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // A default before a try that may fail is the value kept when it does.
      'no-useless-assignment': 'off',
    },
  },
  {
    // The fixture makers' callback is named "use", which is not React's.
    files: ['src/**/testPdfs.ts'],
    rules: { 'react-hooks/rules-of-hooks': 'off' },
  },
  {
    // A test gives RegExp an invalid pattern on purpose.
    files: ['src/find/search.test.ts'],
    rules: { 'no-invalid-regexp': 'off' },
  },
);
