// First use from the keyboard and the ways past the key step, end to end on the in-memory
// native side, with screenshots in both languages.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeSetup } from '../src/native/fake';
import {
  axeFindings,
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

async function openOnboarding(lang: 'en' | 'ru', setup: FakeSetup = {}): Promise<Page> {
  const page = await openApp(session, { fragment: '#/', ...SIZE, setup });
  await page.evaluate((l) => localStorage.setItem('ui_language', l), lang);
  await page.reload();
  await page.locator('.onboarding-footer .btn-primary').waitFor();
  return page;
}

async function close(page: Page): Promise<void> {
  expect(pageErrors(page)).toEqual([]);
  await page.context().close();
}

/** What has the keyboard focus: its tag and its text or label. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return 'body';
    const name = el.getAttribute('aria-label') ?? el.getAttribute('placeholder') ?? el.textContent;
    return `${el.tagName.toLowerCase()}: ${(name ?? '').trim()}`;
  });

const probes = (page: Page) => page.evaluate(() => window.__sayoFake!.probes.map((p) => p.cmd));

describe('onboarding from the keyboard', () => {
  it('Next puts the focus on the new step, Enter in the key field checks the key', async () => {
    const page = await openOnboarding('en');
    await page.getByRole('button', { name: 'Next' }).focus();
    await page.keyboard.press('Enter');
    // The key step: the focus is in its field, ready to type.
    await page.getByRole('heading', { name: 'Speech recognition' }).waitFor();
    expect(await focused(page)).toBe('input: Enter Nolvik API key');
    await page.screenshot({ path: screenshotPath('firstuse-key-step-focused-en') });
    await page.keyboard.type('nv-key-1');
    await page.keyboard.press('Enter');
    await page.locator('.test-message.ok', { hasText: 'Connected' }).waitFor();
    expect(await probes(page)).toEqual(['check_stt_connection']);
    expect(await page.getByRole('heading', { name: 'Speech recognition' }).count()).toBe(1);

    // Tab reaches the controls after the field; Next goes on, the focus lands on the heading.
    await page.getByRole('button', { name: 'Next' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'How it works' }).waitFor();
    expect(await focused(page)).toBe('h1: How it works');
    await page.keyboard.press('Tab');
    expect(await focused(page)).not.toBe('body');
    expect(await axeFindings(page)).toEqual([]);
    await close(page);
  });
});

/** The events of a real dictation into Sayo's own window, as the native side sends them. */
const ownWindowDictation = (words: string): [string, unknown][] => [
  ['pipeline:state', 'transcribing'],
  ['stt:final', words],
  ['pipeline:state', 'outputting'],
  ['pipeline:warning', { code: 'output_own_window', details: null, retry_count: 0 }],
  ['pipeline:target_app', 'sayo'],
  ['pipeline:state', 'idle'],
];

const sendAll = (page: Page, events: [string, unknown][]) =>
  page.evaluate((all) => {
    for (const [name, payload] of all) window.__sayoFake!.emit(name, payload);
  }, events);

describe('the test step runs a real dictation', () => {
  it.each([
    [
      'en',
      'How it works',
      'Listening… speak now',
      'You said',
      'It did not work',
      'Sayo heard no speech. Check the microphone and try again.',
    ],
    [
      'ru',
      'Как это работает',
      'Слушаю… говорите',
      'Вы сказали',
      'Не получилось',
      'Sayo не услышал речи. Проверьте микрофон и попробуйте ещё раз.',
    ],
  ] as const)(
    '%s: listening, the words said, a failure in a sentence; nothing else moves the step',
    async (lang, heading, listening, youSaid, failed, noSpeech) => {
      const page = await openOnboarding(lang, { refusedKeys: [] });
      await page.locator('.onboarding-footer .btn-primary').click();
      await page.locator('input.input').fill('nv-key-1');
      await page.locator('.onboarding-footer .btn-primary').click();
      await page.getByRole('heading', { name: heading }).waitFor();
      // The preview plays until the hotkey is pressed.
      expect(await page.getByTestId('live-dictation').count()).toBe(0);

      await sendAll(page, [['pipeline:state', 'recording']]);
      await page.getByTestId('demo-phase').getByText(listening).waitFor();
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`firstuse-test-listening-${lang}`) });

      const words = lang === 'ru' ? 'Проверка связи, раз два три' : 'Testing, one two three';
      await sendAll(page, ownWindowDictation(words));
      await page.getByText(youSaid).waitFor();
      expect(await page.getByTestId('live-result').textContent()).toBe(words);
      // During onboarding the step itself shows the words: no notice over it.
      expect(await page.locator('.toast-info').count()).toBe(0);
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`firstuse-test-result-${lang}`) });

      await sendAll(page, [
        ['pipeline:state', 'recording'],
        ['pipeline:state', 'transcribing'],
        ['pipeline:error', { code: 'stt_no_speech_detected', details: null, retry_count: 0 }],
        ['pipeline:state', 'idle'],
      ]);
      await page.getByTestId('demo-phase').getByText(failed).waitFor();
      expect(await page.getByRole('alert').textContent()).toContain(noSpeech);
      expect(await page.getByTestId('live-result').count()).toBe(0);
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`firstuse-test-failure-${lang}`) });
      expect(await page.getByRole('heading', { name: heading }).count()).toBe(1);
      await close(page);
    },
  );

  it("after onboarding, a dictation while Sayo's window is in front is told, the words behind Details", async () => {
    const page = await openApp(session, {
      fragment: '#/',
      ...SIZE,
      setup: { store: { onboarding_completed: true }, config: { ui_language: 'ru' } },
    });
    await page.getByRole('navigation').waitFor();
    await sendAll(page, [['pipeline:state', 'recording'], ...ownWindowDictation('Заметка')]);
    const notice = page.locator('.toast-info', {
      hasText: 'Текст не напечатан: активным было окно Sayo. Он сохранён в истории.',
    });
    await notice.waitFor();
    await notice.getByText('Подробнее').click();
    expect(await notice.getByText('Заметка').isVisible()).toBe(true);
    expect(await axeFindings(page)).toEqual([]);
    await page.screenshot({ path: screenshotPath('firstuse-own-window-notice-ru') });
    await close(page);
  });
});

describe('failures in plain words', () => {
  it.each([
    ['en', 'The speech service is having trouble on its side. Try again later.', 'Details'],
    ['ru', 'У службы распознавания сбой на её стороне. Попробуйте позже.', 'Подробнее'],
  ] as const)(
    '%s: a 500 from the service is told as such, its detail on request',
    async (lang, sentence, details) => {
      const page = await openApp(session, {
        fragment: '#/',
        ...SIZE,
        setup: { store: { onboarding_completed: true }, config: { ui_language: lang } },
      });
      await page.getByRole('navigation').waitFor();
      await page.evaluate(() =>
        window.__sayoFake!.emit('pipeline:error', {
          code: 'stt_failed',
          details: 'HTTP 500',
          retry_count: 0,
        }),
      );
      const notice = page.locator('.toast-error', { hasText: sentence });
      await notice.waitFor();
      expect(await notice.getByText('HTTP 500').isVisible()).toBe(false);
      await notice.getByText(details).click();
      expect(await notice.getByText('HTTP 500').isVisible()).toBe(true);
      await page.waitForTimeout(3500); // longer than a notice lasts: a failure stays until read
      expect(await notice.count()).toBe(1);
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`firstuse-failure-toast-${lang}`) });
      await close(page);
    },
  );
});

describe('the key step lets everyone go on', () => {
  it.each([
    ['en', 'Use my own server or a local model', 'Continue without a key', 'How it works'],
    ['ru', 'Свой сервер или локальная модель', 'Продолжить без ключа', 'Как это работает'],
  ] as const)(
    '%s: with the cloud unreachable, both other ways lead on',
    async (lang, own, later, next) => {
      // Every probe fails as when the cloud cannot be reached.
      const setup: FakeSetup = {
        failures: { check_stt_connection: 'network down', bench_stt_connection: 'network down' },
      };
      let page = await openOnboarding(lang, setup);
      await page.locator('.onboarding-footer .btn-primary').click();
      await page.getByTestId('other-ways').waitFor();
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`firstuse-key-other-ways-${lang}`) });
      await page.getByRole('button', { name: own }).click();
      await page.getByRole('heading', { name: next }).waitFor();
      expect(await page.evaluate(() => window.__sayoFake!.ownServices)).toBe(true);
      await close(page);

      page = await openOnboarding(lang, setup);
      await page.locator('.onboarding-footer .btn-primary').click();
      await page.getByRole('button', { name: later }).click();
      await page.getByRole('heading', { name: next }).waitFor();
      expect(await page.evaluate(() => window.__sayoFake!.ownServices)).toBe(false);
      await close(page);
    },
  );
});

describe('settings say how they save', () => {
  it.each([
    ['en', 'Dark', 'Closing the window keeps Sayo in the tray', 'Save', 'Settings'],
    ['ru', 'Тёмная', 'Закрытие окна оставляет Sayo в трее', 'Сохранить', 'Настройки'],
  ] as const)(
    '%s: theme and close-to-tray are saved with the bar, which covers nothing; the sidebar stays',
    async (lang, dark, tray, save, title) => {
      const page = await openApp(session, {
        fragment: '#/settings',
        width: 900,
        height: 600,
        setup: { store: { onboarding_completed: true }, config: { ui_language: lang } },
      });
      await page.getByRole('heading', { name: title, level: 1 }).waitFor();
      expect(await page.getByTestId('saving-rule').isVisible()).toBe(true);
      await page.getByRole('radio', { name: dark }).click();
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
      await page.getByRole('switch', { name: tray }).click();
      // Scrolled to the end, the last section ends above the bar and the sidebar is still there.
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await page.waitForTimeout(400);
      const layout = await page.evaluate(() => {
        const sections = [...document.querySelectorAll('.settings-section')];
        const last = sections.at(-1)!.getBoundingClientRect();
        const bar = document.querySelector('[data-testid="unsaved-bar"]')!.getBoundingClientRect();
        const brand = document.querySelector('.sidebar-brand')!.getBoundingClientRect();
        return { lastBottom: last.bottom, barTop: bar.top, brandTop: brand.top, scrolled: scrollY };
      });
      expect(layout.scrolled).toBeGreaterThan(0);
      expect(layout.lastBottom).toBeLessThanOrEqual(layout.barTop);
      expect(layout.brandTop).toBeGreaterThanOrEqual(0);
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`firstuse-settings-window-${lang}`) });
      await page.getByTestId('unsaved-bar').getByRole('button', { name: save }).click();
      await expect
        .poll(() => page.evaluate(() => window.__sayoFake!.config))
        .toMatchObject({ theme: 'dark', close_to_tray: false });
      await close(page);
    },
  );
});

describe('leaving unsaved settings', () => {
  it.each([
    ['en', 'Home', 'Cancel', 'Save', 'Launch at login', 'Welcome to Sayo by Nolvik'],
    [
      'ru',
      'Главная',
      'Отмена',
      'Сохранить',
      'Запускать при входе в систему',
      'Добро пожаловать в Sayo от Nolvik',
    ],
  ] as const)(
    '%s: asks; Cancel stays with the edit, Save stores it and goes on',
    async (lang, home, cancel, save, autostart, welcome) => {
      const page = await openApp(session, {
        fragment: '#/settings',
        ...SIZE,
        setup: { store: { onboarding_completed: true }, config: { ui_language: lang } },
      });
      await page.getByRole('switch', { name: autostart }).click();
      await page.getByRole('navigation').getByText(home).click();
      const dialog = page.getByRole('alertdialog');
      await dialog.waitFor();
      await page.screenshot({ path: screenshotPath(`firstuse-leave-unsaved-${lang}`) });
      await dialog.getByRole('button', { name: cancel }).click();
      await dialog.waitFor({ state: 'detached' });
      expect(await page.evaluate(() => location.hash)).toBe('#/settings');
      expect(await page.getByRole('switch', { name: autostart }).isChecked()).toBe(true);

      await page.getByRole('navigation').getByText(home).click();
      await dialog.getByRole('button', { name: save }).click();
      await page.getByText(welcome).waitFor();
      expect(await page.evaluate(() => location.hash)).toBe('#/');
      expect(await page.evaluate(() => window.__sayoFake!.config.auto_start)).toBe(true);
      await close(page);
    },
  );
});
