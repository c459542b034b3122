import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fakeReady, launch, openApp, type BrowserSession } from './browser';
import type { Page } from 'playwright-core';

const ui = resolve(import.meta.dirname, '..');

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)],
  );
}

let session: BrowserSession;

beforeAll(async () => {
  session = await launch();
});

afterAll(async () => {
  await session?.close();
});

describe('the shipped bundle', () => {
  it('carries no in-memory native side', () => {
    // Texts only the fake says; its own build has them, so the search can find them.
    const markers = ['Transcribed again.', '__sayoFakeSetup'];
    const fake = readFileSync(join(ui, 'dist-fake', 'fake-shell.js'), 'utf8');
    for (const m of markers) expect(fake).toContain(m);
    const shipped = files(join(ui, 'dist'));
    expect(shipped.length).toBeGreaterThan(2);
    for (const file of shipped) {
      const text = readFileSync(file, 'latin1');
      for (const m of markers) expect(text.includes(m), `${m} in ${file}`).toBe(false);
    }
  });

  it('outside the desktop shell says there is no native side instead of playing one', async () => {
    const page = await openApp(session, { fragment: '#capsule', fake: false });
    // The capsule reads the configuration at once and logs why it could not.
    const message = await page.waitForEvent('console', {
      predicate: (m) =>
        m.type() === 'error' && m.text().includes('Failed to load config in capsule'),
    });
    expect(message.text()).toContain('Not running inside the Sayo desktop application');
    expect(await page.evaluate(() => window.__sayoFake === undefined)).toBe(true);
    await page.context().close();
  });

  it('each window loads only its own view, and the capsule less than the main window', async () => {
    // Every script and style sheet the page fetched, by its file name in the bundle.
    const loaded = (page: Page) =>
      page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((e) => new URL(e.name).pathname.replace(/^.*\//, ''))
          .filter((f) => /\.(js|css)$/.test(f)),
      );
    const size = (names: string[]) =>
      names.reduce((sum, f) => sum + statSync(join(ui, 'dist', 'assets', f)).size, 0);

    const capsule = await openApp(session, { fragment: '#capsule', width: 244, height: 244 });
    await fakeReady(capsule);
    await capsule.waitForSelector('[data-testid="capsule-pill"]');
    const capsuleFiles = await loaded(capsule);
    await capsule.context().close();

    const main = await openApp(session, {
      fragment: '#/',
      setup: { store: { onboarding_completed: true } },
    });
    await main.getByRole('navigation').waitFor();
    const mainFiles = await loaded(main);
    await main.context().close();

    const mainOnly = mainFiles.filter((f) => f.endsWith('.js') && !capsuleFiles.includes(f));
    const capsuleOnly = capsuleFiles.filter((f) => f.endsWith('.js') && !mainFiles.includes(f));
    expect(mainOnly, `capsule ${capsuleFiles.join(', ')}`).not.toEqual([]);
    expect(capsuleOnly, `main ${mainFiles.join(', ')}`).not.toEqual([]);
    const js = (names: string[]) => names.filter((f) => f.endsWith('.js'));
    expect(size(js(capsuleFiles))).toBeLessThan(size(js(mainFiles)));
  });
});
