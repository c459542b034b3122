// Every screen of the main window in both languages and both themes, at the window's usual size.
// The pictures land in test-output/ for a human to look at; the checks here catch what a picture
// would show as broken: text running out of its box or the page scrolling sideways.
import type { Page } from 'playwright-core';
import type { DoctorCheck } from '../src/native/commands';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  axeFindings,
  expectNoOverflow,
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

const SIZE = { width: 900, height: 700 };

/** A local calendar day (history timestamps are local time), `offsetDays` from today. */
function localDay(offsetDays: number): string {
  const now = new Date();
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offsetDays, 12);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${p(day.getMonth() + 1)}-${p(day.getDate())}`;
}

// Newest first. The release-to-text times give the home screen its figures and its line; the
// fourth row is from before the times were kept (none), as an upgraded installation has.
const times = [640, 910, 520, null, 700, 1180, 590, 830, 2400, 610, 760, 880, 540];
const history = [
  {
    id: 13,
    raw_text: 'raw',
    polished_text: 'Please send the quarterly report to the whole team by Friday afternoon.',
    app_name: 'Thunderbird',
    created_at: `${localDay(0)}T10:15:00`,
  },
  {
    id: 12,
    raw_text: 'raw',
    polished_text: 'Встреча переносится на четверг, 15:00.',
    app_name: 'Telegram',
    created_at: `${localDay(0)}T09:02:00`,
  },
  {
    id: 11,
    raw_text: 'raw',
    polished_text: 'git commit -m "fix the capsule position on the second monitor"',
    app_name: 'Code',
    created_at: `${localDay(-1)}T18:40:00`,
  },
  {
    id: 10,
    raw_text: 'raw',
    polished_text: 'Hello world.',
    app_name: 'Editor',
    created_at: '2025-03-01T09:00:00',
  },
  ...times.slice(4).map((_, i) => ({
    id: 9 - i,
    raw_text: 'raw',
    polished_text: i % 2 === 0 ? 'Проверка связи, раз, два, три.' : 'Notes for the standup.',
    app_name: 'Editor',
    created_at: `2025-02-${String(20 - i).padStart(2, '0')}T11:30:00`,
  })),
].map((row, i) => ({ ...row, release_to_text_ms: times[i] ?? null }));

// What the figures of those times are (nearest rank over the timed rows): 700 ms and 2400 ms.
const MEDIAN_MS = 700;
const P95_MS = 2400;

const dictionary = [
  { id: 1, word: 'Nolvik', pronunciation: 'nol-vik' },
  { id: 2, word: 'Kubernetes', pronunciation: null },
];

// What "Check setup" shows: one check of each verdict, the longest detail a real run gives.
const doctorRu: DoctorCheck[] = [
  { check: 'session', status: 'ok', detail: 'сеанс X11' },
  {
    check: 'microphone',
    status: 'failed',
    detail:
      'микрофон «Встроенное аудио Аналоговый стерео (alsa_input.pci-0000_00_1f.3.analog-stereo)» даёт только тишину: проверьте, не выключен ли он и выбран ли нужный (уровень -inf dBFS)',
  },
  {
    check: 'secret_store',
    status: 'warning',
    detail:
      'хранилище ключей недоступно или заперто: ключи остаются в файле настроек (только для вас); разблокируйте связку ключей',
  },
];
const doctorEn: DoctorCheck[] = [
  { check: 'session', status: 'ok', detail: 'X11 session' },
  {
    check: 'microphone',
    status: 'failed',
    detail:
      'the microphone «Built-in Audio Analog Stereo (alsa_input.pci-0000_00_1f.3.analog-stereo)» gives only silence: check that it is not muted and that the right one is chosen (level -inf dBFS)',
  },
  {
    check: 'secret_store',
    status: 'warning',
    detail:
      'the secret store is unreachable or locked: the keys stay in the settings file (yours alone); unlock the keyring',
  },
];

async function shoot(page: Page, name: string): Promise<void> {
  await page.waitForTimeout(350); // slides and fades settle
  await expectNoOverflow(page, name);
  await page.screenshot({ path: screenshotPath(`screen-${name}`) });
  expect.soft(await axeFindings(page), `accessibility of ${name}`).toEqual([]);
}

describe('screens', () => {
  for (const theme of ['light', 'dark'] as const) {
    for (const lang of ['ru', 'en'] as const) {
      const tag = `${theme}-${lang}`;

      it(`onboarding, ${tag}`, async () => {
        const page = await openApp(session, { fragment: '#/', ...SIZE, theme });
        await page.evaluate((l) => localStorage.setItem('ui_language', l), lang);
        await page.reload();
        const next = page.locator('.onboarding-footer .btn-primary');
        await next.waitFor();
        await shoot(page, `onboarding-0-${tag}`);

        await next.click();
        await page.locator('input[type="password"]').fill('nv-demo-key');
        await page.locator('.test-row .btn').click();
        await page.locator('.test-message.ok').waitFor();
        await shoot(page, `onboarding-1-${tag}`);

        await next.click();
        await page.locator('.step-demo[data-phase="recording"]').waitFor({ timeout: 5000 });
        await page.waitForTimeout(1200);
        await shoot(page, `onboarding-2-${tag}`);
        await page.locator('.step-demo[data-phase="transcribing"]').waitFor({ timeout: 5000 });
        await page.waitForTimeout(1400);
        await shoot(page, `onboarding-2b-${tag}`);

        await next.click();
        await page.locator('.step-done').waitFor();
        await shoot(page, `onboarding-3-${tag}`);
        expect(pageErrors(page)).toEqual([]);
        await page.context().close();
      });

      // Another program holds Ctrl+/: both screens say so, and choosing another from the home
      // screen's button ends it.
      it(`a shortcut another program holds, ${tag}`, async () => {
        const page = await openApp(session, {
          fragment: '#/',
          ...SIZE,
          theme,
          setup: {
            store: { onboarding_completed: true },
            config: { theme, ui_language: lang, stt_custom_api_key: 'nv-demo-key' },
            history,
            takenHotkeys: ['Ctrl+/'],
          },
        });
        const problem = page.getByTestId('hotkey-problem');
        await problem.waitFor();
        expect(await problem.textContent()).toContain('Ctrl+/');
        await shoot(page, `home-hotkey-taken-${tag}`);

        await page.evaluate(() => (window.location.hash = '#/settings'));
        await page.locator('.hotkey-button').waitFor();
        await problem.waitFor();
        await shoot(page, `settings-hotkey-taken-${tag}`);

        await page.evaluate(() => (window.location.hash = '#/'));
        await page.locator('.hotkey-problem .btn').click();
        const button = page.locator('.hotkey-button.listening');
        await button.waitFor();
        await page.keyboard.press('Control+Alt+KeyK');
        await button.click(); // commits the pending combination at once
        await page.locator('.hotkey-button:not(.listening)').waitFor();
        expect(await page.locator('.hotkey-button').textContent()).toBe('Ctrl+Alt+K');
        expect(await problem.count()).toBe(0);
        await page.evaluate(() => (window.location.hash = '#/'));
        await page
          .getByText(lang === 'ru' ? /Удерживайте Ctrl\+Alt\+K/ : /Hold Ctrl\+Alt\+K/)
          .waitFor();
        expect(await problem.count()).toBe(0);
        expect(pageErrors(page)).toEqual([]);
        await page.context().close();
      });

      it(`home, settings and history, ${tag}`, async () => {
        const page = await openApp(session, {
          fragment: '#/',
          ...SIZE,
          theme,
          setup: {
            store: { onboarding_completed: true },
            config: { theme, ui_language: lang, stt_custom_api_key: 'nv-demo-key' },
            history,
            dictionary,
            doctor: lang === 'ru' ? doctorRu : doctorEn,
          },
        });
        await page.getByRole('navigation').waitFor();
        const ms = lang === 'ru' ? 'мс' : 'ms';
        await expect
          .poll(() => page.getByTestId('latency-p50').textContent())
          .toBe(`${MEDIAN_MS} ${ms}`);
        expect(await page.getByTestId('latency-p95').textContent()).toBe(`${P95_MS} ${ms}`);
        // One point per timed row, the row from before left out.
        const points = await page
          .locator('[data-testid="latency-sparkline"] polyline')
          .getAttribute('points');
        expect(points?.trim().split(/\s+/)).toHaveLength(times.filter((t) => t !== null).length);
        await shoot(page, `home-${tag}`);

        await page.evaluate(() => (window.location.hash = '#/settings'));
        await page.locator('.hotkey-button').waitFor();
        await page.locator('.switch').first().click(); // launch at startup: the bar slides in
        await shoot(page, `settings-general-${tag}`);
        await page.locator('.unsaved-bar .btn').first().click();

        await page.getByRole('tab').nth(1).click();
        await page.locator('.dict-table').waitFor();
        await shoot(page, `settings-dictionary-${tag}`);

        await page.getByRole('tab').nth(2).click();
        await page.locator('.about-name').waitFor();
        await page
          .getByRole('button', { name: lang === 'ru' ? 'Проверить настройку' : 'Check setup' })
          .click();
        await page.locator('.setup-checks').waitFor();
        await shoot(page, `settings-about-${tag}`);

        await page.evaluate(() => (window.location.hash = '#/history'));
        await page.locator('.history-groups').waitFor();
        await page.locator('.history-entry').first().hover();
        await shoot(page, `history-${tag}`);
        expect(pageErrors(page)).toEqual([]);
        await page.context().close();
      });
    }
  }
});
