import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Unit tests run on a Moscow clock (UTC+3) unless told otherwise: dictation timestamps are local
// time, and a zone away from UTC is where "today" and "yesterday" can go wrong. The zone is
// process-wide, so it is set here, before the test workers start.
process.env.TZ ??= 'Europe/Moscow';

export default defineConfig({
  // Both windows load the bundle from the executable's own URI scheme, so asset URLs stay relative.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: { index: resolve(import.meta.dirname, 'index.html') },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./vitest.setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    pool: 'threads',
    maxWorkers: 2,
    restoreMocks: true,
  },
});
