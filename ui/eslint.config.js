import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'dist-fake', 'node_modules', 'test-output'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.strict],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // Screens and stores reach the native side through src/native only (the plug that plays the
    // desktop shell for the dev server and the browser tests is the shell's side).
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/native/**', 'src/dev/plugFake.ts'],
    rules: {
      'no-restricted-properties': [
        'error',
        { object: 'window', property: 'webkit', message: 'Use src/native instead.' },
        { object: 'window', property: '__sayo_dispatch', message: 'Use src/native instead.' },
      ],
    },
  },
  {
    files: ['**/*.test.{ts,tsx}', 'e2e/**/*.ts'],
    rules: { '@typescript-eslint/no-non-null-assertion': 'off' },
  },
  {
    files: ['**/*.{js,mjs}'],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
