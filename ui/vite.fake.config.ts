import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The in-memory native side as one classic script for the browser tests, which inject it into
// each page before the production bundle runs. Kept apart from dist/, which ships.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: 'dist-fake',
    emptyOutDir: true,
    target: 'es2022',
    lib: {
      entry: resolve(import.meta.dirname, 'src/dev/plugFake.ts'),
      formats: ['iife'],
      name: 'sayoFakeShell',
      fileName: () => 'fake-shell.js',
    },
  },
});
