import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The dev server plays the desktop shell: the in-memory native side is put in front of the page's
// own script. Only when serving; the production build has no route to it.
function plugFakeShell(): Plugin {
  return {
    name: 'sayo-plug-fake-shell',
    apply: 'serve',
    transformIndexHtml: {
      order: 'pre',
      handler: (html, context) =>
        context.path === '/index.html' || context.path === '/'
          ? [
              {
                tag: 'script',
                attrs: { type: 'module', src: '/src/dev/plugFake.ts' },
                injectTo: 'head',
              },
            ]
          : html,
    },
  };
}

// Unit tests run on a Moscow clock (UTC+3) unless told otherwise: dictation timestamps are local
// time, and a zone away from UTC is where "today" and "yesterday" can go wrong. The zone is
// process-wide, so it is set here, before the test workers start.
process.env.TZ ??= 'Europe/Moscow';

export default defineConfig({
  // Both windows load the bundle from the executable's own URI scheme, so asset URLs stay relative.
  base: './',
  plugins: [plugFakeShell()],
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
