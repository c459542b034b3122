// What a first-time user with a Russian keyboard trips over: hotkey recording on any layout and
// from the keyboard alone, replies that arrive before or after an event, the local calendar day,
// the language choice, the capsule's fading contents and the texts of the first use.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { FakeSetup } from '../src/native/fake';
import {
  axeFindings,
  emit,
  expectNoOverflow,
  fakeReady,
  launch,
  openApp,
  pageErrors,
  screenshotPath,
  type BrowserSession,
  type PageOptions,
} from './browser';

let session: BrowserSession;

beforeAll(async () => {
  session = await launch();
});

afterAll(async () => {
  await session?.close();
});

const SIZE = { width: 900, height: 700 };
type Fake = NonNullable<Window['__sayoFake']>;

function fakeState<T>(page: Page, read: (fake: Fake) => T): Promise<T> {
  return page.evaluate(
    (body) => new Function('fake', `return (${body})(fake)`)(window.__sayoFake) as T,
    read.toString(),
  );
}

const argsOf = (page: Page, cmd: string) =>
  page.evaluate(
    (c) => window.__sayoFake!.sent({ cmd: c }).map((m) => (m.kind === 'invoke' ? m.args : null)),
    cmd,
  );

const release = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__sayoFake!.release(c), cmd);

const hold = (page: Page, cmd: string) => page.evaluate((c) => window.__sayoFake!.hold(c), cmd);

/** Waits until `count` replies of `cmd` are held back. */
async function waiting(page: Page, cmd: string, count = 1): Promise<void> {
  await page.waitForFunction(([c, n]) => window.__sayoFake!.waiting(c as string) >= (n as number), [
    cmd,
    count,
  ] as const);
}

async function openShell(
  setup: FakeSetup,
  fragment = '#/',
  extra: Partial<PageOptions> = {},
): Promise<Page> {
  const page = await openApp(session, {
    fragment,
    ...SIZE,
    ...extra,
    setup: { store: { onboarding_completed: true }, ...setup },
  });
  await page.getByRole('navigation').waitFor();
  return page;
}

async function close(page: Page): Promise<void> {
  expect(pageErrors(page)).toEqual([]);
  await page.context().close();
}

/** Sends a key the way a browser does under another layout: its character and its position. */
function pressLayoutKey(
  page: Page,
  init: { key: string; code: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean },
) {
  return page.evaluate((i) => {
    window.dispatchEvent(new KeyboardEvent('keydown', { ...i, bubbles: true, cancelable: true }));
    window.dispatchEvent(new KeyboardEvent('keyup', { ...i, bubbles: true, cancelable: true }));
  }, init);
}

/** Records, at every DOM change, whether a selector matches; for states that never get painted. */
async function watch(page: Page, selector: string): Promise<void> {
  await page.evaluate((sel) => {
    const w = window as unknown as { __seen: string[] };
    w.__seen = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(sel)) w.__seen.push(el.textContent ?? '');
    }).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  }, selector);
}

const seen = (page: Page) =>
  page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);

describe('recording a hotkey', () => {
  const setup: FakeSetup = { config: { ui_language: 'ru', hotkey: 'Ctrl+/' } };

  it('names keys by their position: Russian Ctrl+Q is "Ctrl+Q", Ctrl+Shift+1 is not "Ctrl+Shift+!"', async () => {
    const page = await openShell(setup, '#/settings');
    const recorder = page.getByTestId('hotkey-button');
    const cases: [() => Promise<void>, string][] = [
      [() => pressLayoutKey(page, { key: 'й', code: 'KeyQ', ctrlKey: true }), 'Ctrl+Q'],
      [() => page.keyboard.press('Control+Shift+Digit1'), 'Ctrl+Shift+1'],
      [() => pressLayoutKey(page, { key: '.', code: 'Slash', ctrlKey: true }), 'Ctrl+/'],
      [() => pressLayoutKey(page, { key: 'ё', code: 'Backquote', altKey: true }), 'Alt+`'],
    ];
    for (const [pressKey, expected] of cases) {
      await recorder.click();
      await page.getByText('Нажмите комбинацию клавиш...').waitFor();
      await pressKey();
      expect(await recorder.textContent()).toBe(expected);
      await recorder.click(); // confirm at once
      await expect.poll(() => fakeState(page, (f) => f.config.hotkey)).toBe(expected);
    }
    expect(await argsOf(page, 'update_hotkey')).toEqual(cases.map(([, hotkey]) => ({ hotkey })));
    await close(page);
  });

  it('Escape cancels, Tab moves on, Enter confirms; none of them becomes the hotkey', async () => {
    const page = await openShell(setup, '#/settings');
    const recorder = page.getByTestId('hotkey-button');
    const cmds = () =>
      fakeState(page, (f) =>
        f.sent({ kind: 'invoke' }).map((m) => (m.kind === 'invoke' ? m.cmd : '')),
      ).then((c) => c.filter((x) => !x.startsWith('get_')));

    // Keyboard only: focus the recorder, Enter starts listening, Escape cancels.
    await recorder.focus();
    await page.keyboard.press('Enter');
    await page.getByText('Нажмите комбинацию клавиш...').waitFor();
    await page.keyboard.press('Escape');
    expect(await recorder.textContent()).toBe('Ctrl+/');
    expect(await cmds()).toEqual(['pause_hotkey', 'resume_hotkey']);

    // Escape also throws away a pending combination.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+KeyK');
    expect(await recorder.textContent()).toBe('Ctrl+K');
    await page.keyboard.press('Escape');
    await page.waitForTimeout(1800); // past the commit delay
    expect(await recorder.textContent()).toBe('Ctrl+/');

    // Tab with nothing recorded leaves the recorder and moves the focus on.
    await recorder.focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    expect(await recorder.textContent()).toBe('Ctrl+/');
    expect(
      await page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? 'other'),
    ).toBe('other');

    // Bare Enter and Space are not hotkeys; Enter confirms what was recorded.
    await recorder.focus();
    await page.keyboard.press('Space');
    await page.getByText('Нажмите комбинацию клавиш...').waitFor();
    await page.keyboard.press('F7');
    await page.keyboard.press('Enter');
    await expect.poll(() => fakeState(page, (f) => f.config.hotkey)).toBe('F7');
    expect(await argsOf(page, 'update_hotkey')).toEqual([{ hotkey: 'F7' }]);
    expect(await fakeState(page, (f) => f.hotkeyPaused)).toBe(false);
    await close(page);
  });

  it('keys every program needs (Backspace, Delete, arrows, Home, Shift with a letter) never become the hotkey', async () => {
    const page = await openShell(setup, '#/settings');
    const recorder = page.getByTestId('hotkey-button');
    await recorder.click();
    await page.getByText('Нажмите комбинацию клавиш...').waitFor();
    for (const key of [
      'Backspace',
      'Delete',
      'ArrowDown',
      'Home',
      'PageUp',
      'Insert',
      'Shift+KeyA',
      'Shift+Digit1',
      'Shift+ArrowLeft',
    ]) {
      await page.keyboard.press(key);
      expect(await recorder.textContent()).toBe('Нажмите комбинацию клавиш...');
    }
    await page.waitForTimeout(1800); // past the commit delay
    await page.keyboard.press('Control+Backspace');
    expect(await recorder.textContent()).toBe('Ctrl+Backspace');
    await page.keyboard.press('Escape');
    expect(await recorder.textContent()).toBe('Ctrl+/');
    expect(await argsOf(page, 'update_hotkey')).toEqual([]);
    expect(await fakeState(page, (f) => f.config.hotkey)).toBe('Ctrl+/');
    await close(page);
  });

  it.each([
    ['ru', 'Не удалось назначить горячую клавишу: Invalid hotkey: Ctrl+K'],
    ['en', 'Could not set the hotkey: Invalid hotkey: Ctrl+K'],
  ])('a refused hotkey says in the page language what failed (%s)', async (lang, text) => {
    const page = await openShell(
      {
        config: { ui_language: lang, hotkey: 'Ctrl+/' },
        failures: { update_hotkey: 'Invalid hotkey: Ctrl+K' },
      },
      '#/settings',
    );
    const recorder = page.getByTestId('hotkey-button');
    await recorder.click();
    await page.keyboard.press('Control+KeyK');
    await recorder.click();
    await page.getByRole('alert').filter({ hasText: text }).waitFor();
    expect(await recorder.textContent()).toBe('Ctrl+/');
    await expectNoOverflow(page, `refused hotkey (${lang})`);
    expect(await axeFindings(page)).toEqual([]);
    await page.screenshot({ path: screenshotPath(`fault-hotkey-refused-${lang}`) });
    await close(page);
  });

  it.each([
    ['ru', 'Одна клавиша A не годится', 'Сохранится само через 1,5 с'],
    ['en', 'A alone cannot be the hotkey', 'Saved by itself in 1.5 s'],
  ])(
    'a bare key is refused with its reason and the hint says it saves by itself (%s)',
    async (lang, refused, hint) => {
      const page = await openShell(
        { config: { ui_language: lang, hotkey: 'Ctrl+/' } },
        '#/settings',
      );
      const recorder = page.getByTestId('hotkey-button');
      await recorder.click();
      await page.keyboard.press('KeyA');
      await page.getByRole('alert').filter({ hasText: refused }).waitFor();
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`fault-hotkey-bare-key-${lang}`) });
      await page.keyboard.press('Control+KeyJ');
      await page.getByRole('status').filter({ hasText: hint }).waitFor();
      expect(await page.getByRole('alert').filter({ hasText: refused }).count()).toBe(0);
      await page.screenshot({ path: screenshotPath(`fault-hotkey-pending-${lang}`) });
      // Nothing more to do: it is taken by itself.
      await expect
        .poll(() => argsOf(page, 'update_hotkey'), { timeout: 4000 })
        .toEqual([{ hotkey: 'Ctrl+J' }]);
      await close(page);
    },
  );

  it('a recorded hotkey counts as saved: no unsaved bar, Reset keeps it, Save keeps it', async () => {
    const page = await openShell(setup, '#/settings');
    const recorder = page.getByTestId('hotkey-button');
    await recorder.click();
    await page.keyboard.press('Control+Alt+KeyH');
    await recorder.click();
    await expect.poll(() => fakeState(page, (f) => f.config.hotkey)).toBe('Ctrl+Alt+H');
    await page.waitForTimeout(300);
    expect(await page.locator('.unsaved-bar.shown').count()).toBe(0);

    const bar = page.getByTestId('unsaved-bar');
    await page.getByRole('radio', { name: 'Нажать — начать, ещё раз — закончить' }).click();
    await page.locator('.unsaved-bar.shown').waitFor();
    await bar.getByRole('button', { name: 'Сбросить' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await recorder.textContent()).toBe('Ctrl+Alt+H');

    await page.getByRole('radio', { name: 'Нажать — начать, ещё раз — закончить' }).click();
    await bar.getByRole('button', { name: 'Сохранить' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    const stored = await argsOf(page, 'update_config');
    expect(stored.at(-1)).toMatchObject({
      config: { hotkey: 'Ctrl+Alt+H', hotkey_mode: 'toggle' },
    });
    expect(await fakeState(page, (f) => f.config.hotkey)).toBe('Ctrl+Alt+H');
    await close(page);
  });
});

describe('replies that arrive after an event', () => {
  it('a "config:patch" while start-up reads the configuration is kept', async () => {
    const page = await openApp(session, {
      fragment: '#/settings',
      ...SIZE,
      setup: {
        store: { onboarding_completed: true },
        config: { ui_language: 'ru', max_recording_seconds: 30 },
        hold: ['get_config'],
      },
    });
    await fakeReady(page);
    await waiting(page, 'get_config');
    await page.getByText('Загрузка...').waitFor(); // translated, like everything else
    // The read has been answered (30 s, Russian); the user changes both elsewhere before the
    // answer reaches the page.
    await page.evaluate(() => {
      const f = window.__sayoFake!;
      f.config = { ...f.config, max_recording_seconds: 120, ui_language: 'en' };
      f.emit('config:patch', { max_recording_seconds: 120, ui_language: 'en' });
    });
    await release(page, 'get_config');
    await page.getByRole('navigation').waitFor();
    expect(await page.getByTestId('max-seconds').textContent()).toBe('120s');
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    expect(await page.locator('.unsaved-bar.shown').count()).toBe(0);
    await close(page);
  });

  it('a history read in flight when Clear is pressed does not bring the old rows back', async () => {
    const page = await openShell(
      {
        config: { ui_language: 'en' },
        history: [
          {
            id: 1,
            raw_text: 'r',
            polished_text: 'Old row',
            app_name: 'Mail',
            created_at: '2025-03-01T09:00:00',
          },
        ],
      },
      '#/history',
    );
    await page.getByText('Old row').waitFor();
    await hold(page, 'get_history');
    await emit(page, 'pipeline:state', 'idle'); // a dictation ended: the list is read again
    await waiting(page, 'get_history');
    await page.getByRole('button', { name: 'Clear all history' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Clear' }).click();
    await page.getByText('No history yet.').waitFor();
    expect(await release(page, 'get_history')).toBe(1);
    await page.waitForTimeout(300);
    expect(await page.getByText('Old row').count()).toBe(0);
    expect(await page.getByText('No history yet.').count()).toBe(1);
    await close(page);
  });

  it('a fast double Enter adds a dictionary word once', async () => {
    const page = await openShell({ config: { ui_language: 'en' } }, '#/settings');
    await page.getByRole('tab', { name: 'Dictionary' }).click();
    await hold(page, 'add_dictionary_entry');
    const word = page.getByPlaceholder('Word', { exact: true });
    await word.fill('Kubernetes');
    await word.press('Enter');
    await waiting(page, 'add_dictionary_entry');
    await word.press('Enter');
    await page.waitForTimeout(200);
    await release(page, 'add_dictionary_entry');
    await page.getByRole('cell', { name: 'Kubernetes', exact: true }).waitFor();
    expect(await argsOf(page, 'add_dictionary_entry')).toEqual([
      { word: 'Kubernetes', pronunciation: null },
    ]);
    expect(await fakeState(page, (f) => f.dictionary.map((e) => e.word))).toEqual(['Kubernetes']);
    await close(page);
  });

  it('the key test answer for a key since edited does not count for the new key', async () => {
    const page = await openApp(session, {
      fragment: '#/',
      ...SIZE,
      setup: { hold: ['check_stt_connection'] },
    });
    await page.evaluate(() => localStorage.setItem('ui_language', 'en'));
    await page.reload();
    await page.getByRole('button', { name: 'Next' }).click();
    const field = page.getByPlaceholder('Enter Nolvik API key');
    await field.fill('old-key');
    await page.getByRole('button', { name: 'Test connection' }).click();
    await page.locator('.test-message.testing', { hasText: 'Testing...' }).waitFor();
    await waiting(page, 'check_stt_connection');
    await field.fill('new-key'); // the old test is still running
    await release(page, 'check_stt_connection'); // answers "accepted" for the old key
    await page.waitForTimeout(300);
    expect(await page.locator('.test-message.ok').count()).toBe(0);

    // Next therefore tests the new key before moving on.
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('How it works').waitFor();
    expect(await argsOf(page, 'check_stt_connection')).toMatchObject([
      { apiKey: 'old-key' },
      { apiKey: 'new-key' },
    ]);
    await page.context().close();
  });
});

describe('the key test says why it failed', () => {
  const failing = (code: string, details: string | null): FakeSetup => ({
    probeFailures: { 'nv-bad': { code, details } },
  });
  // One sentence per code in the UI's language; the raw text only behind "Details".
  it.each<[string, 'en' | 'ru', FakeSetup, string, string | null]>([
    [
      'refused',
      'en',
      { refusedKeys: ['nv-bad'] },
      'The key was refused. Check it and try again.',
      'HTTP 401: {"error":"invalid key"}',
    ],
    [
      'refused',
      'ru',
      { refusedKeys: ['nv-bad'] },
      'Ключ не принят. Проверьте его и попробуйте ещё раз.',
      'HTTP 401: {"error":"invalid key"}',
    ],
    [
      'connection-refused',
      'ru',
      failing('stt_connection_refused', 'Failed to connect to 127.0.0.1 port 9 after 0 ms'),
      'По адресу службы распознавания никто не отвечает. Проверьте адрес сервера и что сервер запущен.',
      'Failed to connect to 127.0.0.1 port 9 after 0 ms',
    ],
    [
      'host-not-found',
      'en',
      failing('stt_host_not_found', 'Could not resolve host: cloud.nolvik.invalid'),
      "The speech service's address was not found. Check that it is spelled right and your internet connection.",
      'Could not resolve host: cloud.nolvik.invalid',
    ],
    [
      'tls',
      'ru',
      failing('stt_tls_failed', 'SSL routines::wrong version number'),
      'Защищённое соединение со службой распознавания не установилось. Проверьте, что адрес начинается с нужного протокола: http:// или https://.',
      'SSL routines::wrong version number',
    ],
    [
      'timeout',
      'en',
      failing('stt_timeout', null),
      'The speech service did not answer in time. Try again.',
      null,
    ],
    [
      'rate-limited',
      'ru',
      failing('stt_rate_limited', 'HTTP 429'),
      'У службы распознавания сейчас слишком много запросов. Попробуйте через минуту.',
      'HTTP 429',
    ],
    [
      'server-error',
      'en',
      failing('stt_server_error', 'HTTP 500: Internal Server Error'),
      'The speech service is having trouble on its side. Try again later.',
      'HTTP 500: Internal Server Error',
    ],
    [
      'server-error',
      'ru',
      failing('stt_server_error', 'HTTP 500: Internal Server Error'),
      'У службы распознавания сбой на её стороне. Попробуйте позже.',
      'HTTP 500: Internal Server Error',
    ],
    [
      'bad-response',
      'en',
      failing('stt_bad_response', '<html><body>It works!</body></html>'),
      'The speech service sent an answer Sayo cannot read. Check the server address: another program may be running there.',
      '<html><body>It works!</body></html>',
    ],
  ])('%s (%s)', async (kind, lang, setup, sentence, details) => {
    const page = await openApp(session, { fragment: '#/', ...SIZE, setup });
    await page.evaluate((l) => localStorage.setItem('ui_language', l), lang);
    await page.reload();
    await page.locator('.onboarding-footer .btn-primary').click();
    await page.locator('input[type="password"]').fill('nv-bad');
    await page.locator('.test-row .btn').click();
    const note = page.getByTestId('key-test-result');
    await note.waitFor();
    expect(await note.locator('.failure-sentence').textContent()).toBe(sentence);
    const toast = page.locator('.toast-error .toast-text');
    await toast.waitFor();
    expect(await toast.textContent()).toBe(sentence);
    const summary = note.locator('summary');
    if (details === null) {
      expect(await summary.count()).toBe(0);
    } else {
      // Folded until asked for.
      expect(await note.locator('code').isVisible()).toBe(false);
      await summary.click();
      expect(await summary.textContent()).toBe(lang === 'ru' ? 'Подробнее' : 'Details');
      expect(await note.locator('code').textContent()).toBe(details);
    }
    // A test is asked of the check alone, once.
    expect((await argsOf(page, 'check_stt_connection')).length).toBe(1);
    expect(await argsOf(page, 'test_stt_connection')).toEqual([]);
    expect(await axeFindings(page)).toEqual([]);
    await page.screenshot({ path: screenshotPath(`fault-key-${kind}-${lang}`) });
    await page.context().close();
  });
});

describe("days in the user's own time zone", () => {
  it('at 01:30 in Moscow, rows of that night are "Today" and older days are written out', async () => {
    const history = [
      {
        id: 4,
        raw_text: 'r',
        polished_text: 'После полуночи',
        app_name: 'Telegram',
        created_at: '2026-03-11T01:10:00',
      },
      {
        id: 3,
        raw_text: 'r',
        polished_text: 'Вечером',
        app_name: 'Mail',
        created_at: '2026-03-10T23:40:00',
      },
      {
        id: 2,
        raw_text: 'r',
        polished_text: 'Позавчера',
        app_name: 'Mail',
        created_at: '2026-03-09T12:00:00',
      },
      {
        id: 1,
        raw_text: 'r',
        polished_text: 'Давно',
        app_name: 'Mail',
        created_at: '2025-03-01T09:00:00',
      },
    ];
    const page = await openShell({ config: { ui_language: 'ru' }, history }, '#/', {
      timezoneId: 'Europe/Moscow',
      fixedTime: '2026-03-10T22:30:00Z', // 01:30 on the 11th in Moscow
    });
    expect(await page.getByTestId('today-count').textContent()).toBe('1');
    await page.evaluate(() => (window.location.hash = '#/history'));
    await page.locator('.history-groups').waitFor();
    expect(await page.locator('.group-label').allTextContents()).toEqual([
      'Сегодня',
      'Вчера',
      '9 марта 2026 г.',
      '1 марта 2025 г.',
    ]);
    await close(page);
  });
});

describe('language', () => {
  it('General: the chosen language is stored at once, so Reset and the next start agree with the page', async () => {
    const page = await openShell({ config: { ui_language: 'ru' } }, '#/settings');
    await page.getByRole('tab', { name: 'Общие' }).click();
    await page.getByRole('button', { name: 'English' }).click();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await page.waitForTimeout(300);
    expect(await page.locator('.unsaved-bar.shown').count()).toBe(0);
    expect(await fakeState(page, (f) => f.config.ui_language)).toBe('en');

    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByRole('radio', { name: 'Press to start and stop' }).click();
    await page.getByTestId('unsaved-bar').getByRole('button', { name: 'Reset' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await page.getByRole('heading', { name: 'Settings' }).count()).toBe(1);

    // What the next start reads agrees with the page: the stored configuration and the local copy.
    expect(await page.evaluate(() => localStorage.getItem('ui_language'))).toBe('en');
    expect(await fakeState(page, (f) => f.config.ui_language)).toBe('en');
    await close(page);
  });

  for (const lang of ['ru', 'en'] as const) {
    it(`the language is chosen in General, and About leads there (${lang})`, async () => {
      const x = {
        ru: {
          general: 'Общие',
          about: 'О программе',
          heading: 'Язык интерфейса',
          open: 'Открыть «Общие»',
        },
        en: {
          general: 'General',
          about: 'About',
          heading: 'Interface language',
          open: 'Open General',
        },
      }[lang];
      const page = await openShell({ config: { ui_language: lang } }, '#/settings');
      const general = page.getByRole('tabpanel');
      await general.getByRole('heading', { name: x.heading }).waitFor();
      expect(
        await general.getByRole('button', { name: 'Русский' }).getAttribute('aria-pressed'),
      ).toBe(String(lang === 'ru'));
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`settings-general-language-${lang}`) });

      await page.getByRole('tab', { name: x.about }).click();
      expect(
        await page.getByRole('tabpanel').getByRole('button', { name: 'English' }).count(),
      ).toBe(0);
      await page.getByRole('button', { name: x.open }).click();
      await expect
        .poll(() => page.getByRole('tab', { name: x.general }).getAttribute('aria-selected'))
        .toBe('true');
      await page.getByRole('tabpanel').getByRole('heading', { name: x.heading }).waitFor();
      await close(page);
    });
  }

  it('a failed save of the language puts the previous one back and says so', async () => {
    const page = await openShell(
      { config: { ui_language: 'ru' }, failures: { update_config: 'disk full' } },
      '#/settings',
    );
    await page.getByRole('tab', { name: 'Общие' }).click();
    await page.getByRole('button', { name: 'English' }).click();
    await page
      .locator('.toast-error', { hasText: 'Не удалось сохранить настройки: disk full' })
      .waitFor();
    expect(await page.getByRole('heading', { name: 'Настройки', exact: true }).count()).toBe(1);
    expect(await fakeState(page, (f) => f.config.ui_language)).toBe('ru');
    await page.context().close();
  });

  it('onboarding saves the language on screen even when none was chosen', async () => {
    const page = await openApp(session, { fragment: '#/', ...SIZE });
    await page.evaluate(() => localStorage.setItem('ui_language', 'en'));
    await page.reload();
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.getByRole('navigation').waitFor();
    expect(await fakeState(page, (f) => f.config.ui_language)).toBe('en');
    await close(page);
  });
});

describe('settings screen', () => {
  it('edits left on an earlier visit are still unsaved when it opens again; with none the bar never flashes', async () => {
    const page = await openShell({ config: { ui_language: 'en' } }, '#/settings');
    await page.getByRole('radio', { name: 'Press to start and stop' }).click();
    await page.locator('.unsaved-bar.shown').waitFor();
    // Leaving asks first; Cancel stays with the edit, never stored, still offered for saving.
    await page.evaluate(() => (window.location.hash = '#/'));
    await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('hotkey-button').waitFor();
    expect(await page.evaluate(() => location.hash)).toBe('#/settings');
    // Reset shows what is stored.
    await page.locator('.unsaved-bar.shown').waitFor();
    expect(await fakeState(page, (f) => f.config.hotkey_mode)).toBe('hold');
    await page.getByTestId('unsaved-bar').getByRole('button', { name: 'Reset' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(
      await page.getByRole('radio', { name: 'Hold to talk' }).getAttribute('aria-checked'),
    ).toBe('true');

    await page.evaluate(() => (window.location.hash = '#/'));
    await page.getByTestId('today-count').waitFor();
    await watch(page, '.unsaved-bar.shown');
    await page.evaluate(() => (window.location.hash = '#/settings'));
    await page.getByTestId('hotkey-button').waitFor();
    await page.waitForTimeout(300);
    expect(await seen(page)).toEqual([]);
    await close(page);
  });

  it('"tray:about" opens the About pane, also when Settings is open on another pane', async () => {
    const page = await openShell({ config: { ui_language: 'en' } }, '#/settings');
    await page.getByRole('tab', { name: 'Dictionary' }).click();
    await emit(page, 'tray:about');
    await page.locator('.about-name').waitFor();
    expect(await page.getByRole('tab', { name: 'About' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    await page.evaluate(() => (window.location.hash = '#/history'));
    await page.getByRole('heading', { name: 'History' }).waitFor();
    await emit(page, 'tray:about');
    await page.locator('.about-name').waitFor();
    await close(page);
  });

  it('tabs follow the arrow keys', async () => {
    const page = await openShell({ config: { ui_language: 'en' } }, '#/settings');
    await page.getByRole('tab', { name: 'General' }).focus();
    await page.keyboard.press('ArrowRight');
    expect(await page.getByRole('tab', { name: 'Dictionary' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect(await page.getByRole('tab', { name: 'About' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('About');
    await page.keyboard.press('Home');
    expect(await page.getByRole('tab', { name: 'General' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    await close(page);
  });
});

describe('first use', () => {
  it.each([
    ['ru', 'Пропустить', 'Ключ ещё не задан', 'Введите API-ключ Nolvik'],
    ['en', 'Skip', 'No key is set yet', 'Enter Nolvik API key'],
  ])(
    'after skipping the onboarding, home says that no key is set (%s)',
    async (lang, skip, says, placeholder) => {
      const page = await openApp(session, { fragment: '#/', ...SIZE });
      await page.evaluate((l) => localStorage.setItem('ui_language', l), lang);
      await page.reload();
      await page.getByRole('button', { name: skip }).click();
      await page.getByRole('navigation').waitFor();
      const notice = page.getByTestId('key-missing');
      await notice.waitFor();
      expect(await notice.textContent()).toContain(says);
      await page.screenshot({ path: screenshotPath(`fault-home-no-key-${lang}`) });
      await page.getByPlaceholder(placeholder).fill('nv-key');
      await notice.waitFor({ state: 'detached' });
      await close(page);
    },
  );

  it("a failed start-up read and a failed save are in the user's language", async () => {
    const page = await openApp(session, {
      fragment: '#/',
      ...SIZE,
      setup: {
        store: { onboarding_completed: true },
        failures: { get_dictionary: 'database is locked' },
      },
    });
    await page.getByText('Не удалось загрузить данные приложения.').waitFor();
    await page.getByRole('button', { name: 'Повторить' }).waitFor();
    await page.screenshot({ path: screenshotPath('fault-load-failed-ru') });
    await page.context().close();

    const settings = await openShell(
      { config: { ui_language: 'ru' }, failures: { update_config: 'Permission denied' } },
      '#/settings',
    );
    await settings.getByRole('radio', { name: 'Нажать — начать, ещё раз — закончить' }).click();
    await settings.getByTestId('unsaved-bar').getByRole('button', { name: 'Сохранить' }).click();
    await settings
      .locator('.unsaved-bar.status-error', {
        hasText: 'Не удалось сохранить настройки: Permission denied',
      })
      .waitFor();
    await settings.screenshot({ path: screenshotPath('fault-save-failed-ru') });
    await settings.context().close();
  });

  it('toasts can be dismissed from the keyboard', async () => {
    const page = await openShell({ config: { ui_language: 'en' } }, '#/');
    await emit(page, 'pipeline:warning', { code: 'llm_failed', details: 'x' });
    await emit(page, 'pipeline:warning', { code: 'stt_failed', details: 'y' });
    await page.locator('.toast').nth(1).waitFor();
    await page.keyboard.press('Escape');
    expect(await page.locator('.toast').allTextContents()).toEqual([
      expect.stringContaining('Polishing the text failed'),
    ]);
    await page.getByRole('button', { name: 'Dismiss' }).focus();
    await page.keyboard.press('Enter');
    expect(await page.locator('.toast').count()).toBe(0);
    await close(page);
  });
});

describe('capsule', () => {
  async function capsule(setup: FakeSetup = {}): Promise<Page> {
    const page = await openApp(session, { fragment: '#capsule', setup, width: 340, height: 120 });
    await fakeReady(page);
    await page.waitForSelector('[data-testid="capsule-pill"]');
    return page;
  }

  it.each([
    ['en', 'Enter your key'],
    ['ru', 'Введите ключ'],
  ])('a missing key says so (%s)', async (lang, text) => {
    const page = await capsule({ config: { ui_language: lang as 'en' | 'ru' } });
    await emit(page, 'pipeline:error', {
      code: 'stt_api_key_missing',
      details: null,
      retry_count: 0,
    });
    await page.getByTestId('capsule-content').getByText(text).waitFor();
    await close(page);
  });

  it('a fading error keeps its text and a fading timer its time', async () => {
    const page = await capsule({ config: { ui_language: 'en' } });
    await emit(page, 'pipeline:error', 'STT connection failed: API error 401: Unauthorized');
    await page.getByText('Key refused').waitFor();
    await watch(page, '[data-testid="capsule-leaving"]');
    await emit(page, 'pipeline:state', 'recording'); // clears the error at once
    await page.getByTestId('capsule-timer').getByText('00:02').waitFor({ timeout: 4000 });
    expect(new Set(await seen(page))).toEqual(new Set(['Key refused']));

    await watch(page, '[data-testid="capsule-leaving"]');
    await emit(page, 'pipeline:state', 'transcribing');
    await page.getByText('Transcribing...').waitFor();
    await page.waitForTimeout(300);
    const leaving = await seen(page);
    expect(leaving.length).toBeGreaterThan(0);
    for (const text of leaving) expect(text).toMatch(/^00:0[23]$/);
    await close(page);
  });

  it.each([
    ['en', 'Copied — press Ctrl+V'],
    ['ru', 'Скопировано — нажмите Ctrl+V'],
  ])('when the text went to the clipboard it says so, not "Done" (%s)', async (lang, text) => {
    const page = await capsule({ config: { ui_language: lang as 'en' | 'ru' } });
    await emit(page, 'pipeline:state', 'outputting');
    await emit(page, 'pipeline:warning', {
      code: 'output_fallback_clipboard',
      details: 'Keyboard output failed',
      retry_count: 0,
    });
    await emit(page, 'pipeline:state', 'idle');
    const pill = page.getByTestId('capsule-pill');
    await pill.getByText(text).waitFor();
    await page.waitForTimeout(1500); // longer than "Done" would stay
    expect(await pill.getByText(text).count()).toBe(1);
    const overflow = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.capsule-text')].some(
        (e) => e.scrollWidth > e.clientWidth + 1,
      ),
    );
    expect(overflow).toBe(false);
    await page.screenshot({ path: screenshotPath(`fault-capsule-copied-${lang}`) });
    await page.getByTestId('capsule-idle').waitFor({ timeout: 3000 });
    await close(page);
  });

  it('white text on the error pill has at least 4.5:1 on every colour of its background', async () => {
    const page = await capsule({ config: { ui_language: 'en' } });
    await emit(page, 'pipeline:error', 'Audio capture failed: no device');
    await page.getByText('Microphone failed').waitFor();
    await page.waitForTimeout(300);
    const { color, background } = await page.evaluate(() => {
      const pill = document.querySelector<HTMLElement>('[data-testid="capsule-pill"]')!;
      const style = getComputedStyle(pill);
      return {
        color: style.color,
        background: `${style.backgroundColor} ${style.backgroundImage}`,
      };
    });
    const rgb = (text: string) =>
      [...text.matchAll(/rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/g)]
        .filter((m) => m[4] === undefined || Number(m[4]) > 0)
        .map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
    const luminance = ([r, g, b]: number[]) => {
      const lin = (c: number) => {
        const v = c / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r!) + 0.7152 * lin(g!) + 0.0722 * lin(b!);
    };
    const [text] = rgb(color);
    const stops = rgb(background);
    expect(stops.length).toBeGreaterThan(1);
    for (const stop of stops) {
      const [hi, lo] = [luminance(text!), luminance(stop)].sort((a, b) => b - a);
      expect((hi! + 0.05) / (lo! + 0.05)).toBeGreaterThanOrEqual(4.5);
    }
    await close(page);
  });

  it.each([
    ['ru', 'light'],
    ['en', 'dark'],
  ] as const)('every look passes axe (%s, %s)', async (lang, theme) => {
    const page = await capsule({ config: { ui_language: lang, theme } });
    const looks: [string, () => Promise<void>][] = [
      ['idle', async () => {}],
      ['recording', () => emit(page, 'pipeline:state', 'recording')],
      ['transcribing', () => emit(page, 'pipeline:state', 'transcribing')],
      ['polishing', () => emit(page, 'pipeline:state', 'polishing')],
      ['outputting', () => emit(page, 'pipeline:state', 'outputting')],
      [
        'copied',
        () => emit(page, 'pipeline:warning', { code: 'output_fallback_clipboard', details: '' }),
      ],
      ['error', () => emit(page, 'pipeline:error', { code: 'stt_timeout' })],
    ];
    for (const [look, enter] of looks) {
      await enter();
      await page.waitForTimeout(250);
      expect.soft(await axeFindings(page), `capsule ${look}`).toEqual([]);
    }
    await close(page);
  });
});
