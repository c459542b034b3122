import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  emit,
  fakeReady,
  launch,
  openApp,
  pageErrors,
  screenshotPath,
  type BrowserSession,
} from './browser';

let session: BrowserSession;

beforeAll(async () => {
  session = await launch();
});

afterAll(async () => {
  await session?.close();
});

const history = [
  {
    id: 2,
    raw_text: 'b',
    polished_text: 'Send the report by Friday.',
    app_name: 'Mail',
    created_at: '2025-03-02T10:15:00',
  },
  {
    id: 1,
    raw_text: 'a',
    polished_text: 'Hello world.',
    app_name: 'Editor',
    created_at: '2025-03-01T09:00:00',
  },
];

describe('main window', () => {
  for (const theme of ['light', 'dark'] as const) {
    for (const lang of ['en', 'ru'] as const) {
      it(`shell and routes, ${theme}, ${lang}`, async () => {
        const page = await openApp(session, {
          fragment: '#/',
          setup: {
            store: { onboarding_completed: true },
            config: { theme, ui_language: lang },
            history,
          },
        });
        await fakeReady(page);
        await page.getByRole('navigation').waitFor();
        const sidebar = await page.locator('.sidebar').boundingBox();
        expect(sidebar?.width).toBe(208);
        await page.screenshot({ path: screenshotPath(`main-${theme}-${lang}-home`) });

        await emit(page, 'tray:history');
        await page.waitForSelector('[data-testid="history-list"]');
        expect(await page.locator('[aria-current="page"]').getAttribute('href')).toBe('#/history');

        await emit(page, 'pipeline:warning', {
          code: 'output_fallback_clipboard',
          details: 'xdo: no display',
          retry_count: 0,
        });
        await page.locator('.toast').waitFor();
        await page.waitForTimeout(300); // the toast slides in
        await page.screenshot({ path: screenshotPath(`main-${theme}-${lang}-history-toast`) });
        expect(pageErrors(page)).toEqual([]);
        await page.context().close();
      });
    }
  }

  it('follows the system theme while the setting is "system"', async () => {
    const page = await openApp(session, {
      fragment: '#/',
      theme: 'dark',
      setup: { store: { onboarding_completed: true }, config: { theme: 'system' } },
    });
    await page.getByRole('navigation').waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
      .toBe('light');
    await page.context().close();
  });

  it('shows the onboarding until the flag is stored, and the error screen when data cannot load', async () => {
    const first = await openApp(session, {
      fragment: '#/',
      setup: { config: { ui_language: 'en' } },
    });
    await first.getByRole('button', { name: /Skip|Пропустить/ }).waitFor();
    await first.screenshot({ path: screenshotPath('main-onboarding') });
    await first.context().close();

    const broken = await openApp(session, {
      fragment: '#/',
      setup: {
        store: { onboarding_completed: true },
        failures: { get_history: 'database is locked' },
      },
    });
    await broken.evaluate(() => localStorage.setItem('ui_language', 'en'));
    await broken.reload();
    await broken.getByText('Failed to load application data.').waitFor();
    await broken.getByRole('button', { name: 'Retry' }).waitFor();
    await broken.context().close();
  });

  it('a fragment that merely starts with "#capsule" opens the main application', async () => {
    const page = await openApp(session, {
      fragment: '#capsulex',
      setup: { store: { onboarding_completed: true } },
    });
    await page.getByRole('navigation').waitFor();
    expect(await page.locator('[data-testid="capsule-pill"]').count()).toBe(0);
    await page.context().close();
  });
});
