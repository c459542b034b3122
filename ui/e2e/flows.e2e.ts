// The user flows of the main window, end to end on the in-memory native side.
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

function fakeState<T>(page: Page, read: (fake: NonNullable<Window['__sayoFake']>) => T) {
  return page.evaluate(
    (body) => new Function('fake', `return (${body})(fake)`)(window.__sayoFake) as T,
    read.toString(),
  );
}

/** Commands the user's actions sent: everything but the reads of start-up and of "idle". */
const commandsSent = (page: Page) =>
  fakeState(page, (f) =>
    f
      .sent({ kind: 'invoke' })
      .map((m) => (m.kind === 'invoke' ? m.cmd : ''))
      .filter((c) => !c.startsWith('get_')),
  );

const storedFlag = (page: Page) => fakeState(page, (f) => f.store.get('onboarding_completed'));
const storedConfig = (page: Page) => fakeState(page, (f) => f.config);

async function openShell(page: Page | null, setup: FakeSetup, fragment = '#/'): Promise<Page> {
  const opened =
    page ??
    (await openApp(session, {
      fragment,
      ...SIZE,
      setup: { store: { onboarding_completed: true }, ...setup },
    }));
  await opened.getByRole('navigation').waitFor();
  return opened;
}

async function close(page: Page): Promise<void> {
  expect(pageErrors(page)).toEqual([]);
  await page.context().close();
}

describe('onboarding', () => {
  async function openOnboarding(setup: FakeSetup = {}): Promise<Page> {
    const page = await openApp(session, { fragment: '#/', ...SIZE, setup });
    await page.evaluate(() => localStorage.setItem('ui_language', 'en'));
    await page.reload();
    await page.getByRole('button', { name: 'Skip' }).waitFor();
    return page;
  }

  it('finished: language, tested key and defaults are saved, then the flag; the shell follows', async () => {
    const page = await openOnboarding();
    await page.getByRole('button', { name: 'Русский' }).click();
    await page.getByRole('button', { name: 'Далее' }).click();

    const next = page.getByRole('button', { name: 'Далее' });
    expect(await next.isDisabled()).toBe(true);
    await page.getByPlaceholder('Введите API-ключ Nolvik').fill('   ');
    expect(await next.isDisabled()).toBe(true);
    await page.getByPlaceholder('Введите API-ключ Nolvik').fill('  nv-key-1 ');
    await next.click(); // tests the key first, then moves on
    await page.getByText('Как это работает').waitFor();
    const tests = await fakeState(page, (f) => f.sent({ cmd: 'check_stt_connection' }));
    expect(tests).toEqual([
      {
        kind: 'invoke',
        cmd: 'check_stt_connection',
        args: {
          apiKey: 'nv-key-1',
          provider: 'custom-whisper',
          customBaseUrl: 'https://api.nolvik.com/v1',
          customModel: 'gigaam-v3',
        },
      },
    ]);

    await page.getByRole('button', { name: 'Далее' }).click();
    await page.getByText('Всё готово!').waitFor();
    expect(await storedFlag(page)).toBeUndefined();
    await page.getByRole('button', { name: 'Начать' }).click();
    await page.getByRole('navigation').waitFor();

    expect(await storedFlag(page)).toBe(true);
    expect(await storedConfig(page)).toMatchObject({
      ui_language: 'ru',
      stt_custom_api_key: '  nv-key-1 ',
      stt_provider: 'custom-whisper',
      hotkey: 'Ctrl+/',
      max_recording_seconds: 30,
    });
    // The shell starts from what the onboarding held; nothing is read back (where the vendor
    // cloud is, asked at the key test and the end, the shortcut's registration and the dictation
    // times, asked when the shell shows, are not the user's settings).
    const reads = await fakeState(page, (f) =>
      f.sent({ kind: 'invoke' }).map((m) => (m.kind === 'invoke' ? m.cmd : '')),
    );
    const notSettings = new Set(['get_vendor_endpoint', 'get_status', 'get_latency_stats']);
    expect(reads.filter((c) => c.startsWith('get_') && !notSettings.has(c))).toEqual([]);
    await close(page);
  });

  it('skipped from the key step without a key: defaults saved and the flag written', async () => {
    const page = await openOnboarding();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByPlaceholder('Enter Nolvik API key').waitFor();
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.getByRole('navigation').waitFor();
    expect(await storedFlag(page)).toBe(true);
    // The page was in English: that is the language stored, or the next start would switch.
    expect(await storedConfig(page)).toMatchObject({ stt_custom_api_key: '', ui_language: 'en' });
    await close(page);
  });

  it('a failed save on Skip keeps the onboarding and stores nothing', async () => {
    const page = await openOnboarding({ failures: { update_config: 'disk full' } });
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.waitForTimeout(300);
    expect(await page.getByRole('button', { name: 'Skip' }).isVisible()).toBe(true);
    expect(await storedFlag(page)).toBeUndefined();
    await page.context().close();
  });

  it('key test: failure stays on the step; success is not repeated by Next; an edit tests again', async () => {
    const page = await openOnboarding();
    await page.getByRole('button', { name: 'Next' }).click();
    const field = page.getByPlaceholder('Enter Nolvik API key');
    await field.fill('bad-key');
    await page.evaluate(() => window.__sayoFake!.refusedKeys.add('bad-key'));
    await page.getByRole('button', { name: 'Test connection' }).click();
    await page.locator('.test-message.fail', { hasText: 'The key was refused.' }).waitFor();
    await page.locator('.toast-error', { hasText: 'The key was refused.' }).waitFor();

    await page.getByRole('button', { name: 'Next' }).click(); // tests again, fails, stays
    await page.waitForTimeout(300);
    expect(await field.isVisible()).toBe(true);

    await page.evaluate(() => window.__sayoFake!.refusedKeys.delete('bad-key'));
    await field.fill('good-key');
    expect(await page.locator('.test-message').count()).toBe(0);
    await page.getByRole('button', { name: 'Test connection' }).click();
    await page.locator('.test-message.ok', { hasText: 'Connected' }).waitFor();
    const count = () => fakeState(page, (f) => f.sent({ cmd: 'check_stt_connection' }).length);
    expect(await count()).toBe(3);
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('How it works').waitFor();
    expect(await count()).toBe(3);

    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByPlaceholder('Enter Nolvik API key').fill('good-key-2');
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('How it works').waitFor();
    expect(await count()).toBe(4);
    await close(page);
  });

  it("the close button hides the window as the window's own does; Sayo keeps running", async () => {
    const page = await openOnboarding();
    await page.getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => fakeState(page, (f) => f.windows.get('main')?.visible)).toBe(false);
    expect(await fakeState(page, (f) => f.exitCode)).toBe(null);
    await page.context().close();
  });
});

describe('settings', () => {
  const setup: FakeSetup = { config: { ui_language: 'en', hotkey: 'Ctrl+/' } };

  it('records a hotkey and commits it 1.5 s after the last press', async () => {
    const page = await openShell(null, setup, '#/settings');
    const recorder = page.getByTestId('hotkey-button');
    await recorder.click();
    await page.getByText('Press a key combination...').waitFor();
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    expect(await recorder.textContent()).toBe('Ctrl+Shift+...');
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    expect(await recorder.textContent()).toBe('Ctrl+Shift+K');
    await page
      .getByText(
        'Saved by itself in 1.5 s. To choose another combination, press it now; to keep the old one, press Escape.',
      )
      .waitFor();
    await expect
      .poll(() => fakeState(page, (f) => f.config.hotkey), { timeout: 4000 })
      .toBe('Ctrl+Shift+K');
    expect(await commandsSent(page)).toEqual(['pause_hotkey', 'update_hotkey']);
    expect(await recorder.textContent()).toBe('Ctrl+Shift+K');
    await close(page);
  });

  it('a rejected hotkey shows the message and resumes the old one', async () => {
    const page = await openShell(
      null,
      { ...setup, failures: { update_hotkey: 'Hotkey F5 is held by another program' } },
      '#/settings',
    );
    const recorder = page.getByTestId('hotkey-button');
    await recorder.click();
    await page.keyboard.press('a'); // a bare letter is ignored
    expect(await recorder.textContent()).toBe('Press a key combination...');
    await page.keyboard.press('F5');
    await recorder.click(); // confirm at once
    await page.getByText('Hotkey F5 is held by another program').waitFor();
    expect(await commandsSent(page)).toEqual(['pause_hotkey', 'update_hotkey', 'resume_hotkey']);
    expect(await recorder.textContent()).toBe('Ctrl+/');
    expect(await fakeState(page, (f) => f.hotkeyPaused)).toBe(false);
    await close(page);
  });

  it('save with an auto_start change calls set_auto_start; without one it does not', async () => {
    const page = await openShell(null, setup, '#/settings');
    const bar = page.getByTestId('unsaved-bar');
    expect(await bar.getAttribute('class')).not.toContain('shown');

    await page.getByRole('switch', { name: 'Launch at login' }).click();
    await page.getByRole('switch', { name: 'Start minimized to tray' }).waitFor();
    await page.locator('.unsaved-bar.shown').waitFor();
    await page.getByText('You have unsaved changes').waitFor();
    await bar.getByRole('button', { name: 'Save' }).click();
    await page.locator('.unsaved-bar.status-success').waitFor();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await commandsSent(page)).toEqual(['update_config', 'set_auto_start']);
    expect(await fakeState(page, (f) => f.config.auto_start)).toBe(true);

    await page.getByRole('switch', { name: 'Launch at login' }).click();
    await page.getByRole('switch', { name: 'Launch at login' }).click();
    await page.waitForTimeout(250);
    expect(await bar.getAttribute('class')).not.toContain('shown');

    await page.getByRole('radio', { name: 'Paste from the clipboard' }).click();
    await page.getByRole('slider').focus();
    await page.keyboard.press('ArrowRight');
    expect(await page.getByTestId('max-seconds').textContent()).toBe('40s');
    await bar.getByRole('button', { name: 'Save' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await commandsSent(page)).toEqual(['update_config', 'set_auto_start', 'update_config']);
    expect(await storedConfig(page)).toMatchObject({
      output_mode: 'clipboard',
      max_recording_seconds: 40,
      auto_start: true,
    });
    await close(page);
  });

  it('a failed save keeps the edits with the error; Reset discards them', async () => {
    const page = await openShell(
      null,
      { ...setup, failures: { update_config: 'Permission denied' } },
      '#/settings',
    );
    await page.getByRole('radio', { name: 'Press to start and stop' }).click();
    const bar = page.getByTestId('unsaved-bar');
    await bar.getByRole('button', { name: 'Save' }).click();
    await page
      .locator('.unsaved-bar.status-error.shown', { hasText: 'Failed to save settings' })
      .waitFor();
    expect(await commandsSent(page)).toEqual(['update_config']);
    await bar.getByRole('button', { name: 'Reset' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(
      await page.getByRole('radio', { name: 'Hold to talk' }).getAttribute('aria-checked'),
    ).toBe('true');
    await close(page);
  });

  it('dictionary: add trims and sends null pronunciation; remove; failures toast and keep fields', async () => {
    const page = await openShell(
      null,
      { ...setup, dictionary: [{ id: 7, word: 'Nolvik', pronunciation: 'nol-vik' }] },
      '#/settings',
    );
    await page.getByRole('tab', { name: 'Dictionary' }).click();
    const word = page.getByPlaceholder('Word', { exact: true });
    const said = page.getByPlaceholder('Pronunciation (optional)');
    const add = page.getByRole('button', { name: 'Add' });
    await word.fill('   ');
    expect(await add.isDisabled()).toBe(true);

    await word.fill('  Kubernetes ');
    await said.fill('   ');
    await add.click();
    await page.getByRole('cell', { name: 'Kubernetes', exact: true }).waitFor();
    expect(await word.inputValue()).toBe('');
    const added = await fakeState(page, (f) => f.sent({ cmd: 'add_dictionary_entry' }));
    expect(added.map((m) => (m.kind === 'invoke' ? m.args : null))).toEqual([
      { word: 'Kubernetes', pronunciation: null },
    ]);
    expect(await page.locator('.dict-table tbody tr').nth(1).textContent()).toContain('-');

    await page.evaluate(() =>
      window.__sayoFake!.fail('add_dictionary_entry', 'database is locked'),
    );
    await word.fill('Sayo');
    await add.click();
    await page.locator('.toast-error', { hasText: 'Failed to add dictionary entry' }).waitFor();
    expect(await word.inputValue()).toBe('Sayo');

    await page.evaluate(() =>
      window.__sayoFake!.fail('remove_dictionary_entry', 'database is locked'),
    );
    await page.locator('.dict-table tbody tr').first().getByRole('button').click();
    await page.locator('.toast-error', { hasText: 'Failed to remove dictionary entry' }).waitFor();
    expect(await page.locator('.dict-table tbody tr').count()).toBe(2);

    await page.evaluate(() => window.__sayoFake!.succeed('remove_dictionary_entry'));
    for (let i = 0; i < 2; i++) {
      await page.locator('.dict-table tbody tr').first().getByRole('button').click();
      await page.waitForTimeout(150);
    }
    await page
      .getByText('No entries yet. Add proper nouns to improve recognition accuracy.')
      .waitFor();
    expect(await fakeState(page, (f) => f.dictionary)).toEqual([]);
    await page.context().close(); // the page logged the two failures on purpose
  });
});

describe('history', () => {
  const now = new Date();
  const p2 = (n: number) => String(n).padStart(2, '0');
  const today = `${now.getFullYear()}-${p2(now.getMonth() + 1)}-${p2(now.getDate())}`;
  const setup: FakeSetup = {
    config: { ui_language: 'en' },
    history: [
      {
        id: 3,
        raw_text: 'r',
        polished_text: 'Meeting moved to Thursday',
        app_name: 'Mail',
        created_at: `${today}T10:15:00`,
      },
      {
        id: 2,
        raw_text: 'r',
        polished_text: 'buy milk',
        app_name: 'Notes',
        created_at: `${today}T09:00:00`,
      },
      {
        id: 1,
        raw_text: 'r',
        polished_text: 'Old note',
        app_name: 'Editor',
        created_at: '2024-12-31T23:59:00',
      },
    ],
  };

  it('search is case-sensitive and shows "No matching results"; the list updates live', async () => {
    const page = await openShell(null, setup, '#/history');
    const search = page.getByPlaceholder('Search history...');
    await search.fill('Thursday');
    expect(await page.locator('.entry-text').allTextContents()).toEqual([
      'Meeting moved to Thursday',
    ]);
    await search.fill('thursday');
    await page.getByText('No matching results').waitFor();
    await page.getByRole('button', { name: 'Clear all history' }).waitFor();

    await search.fill('Mail');
    await page.evaluate(() => {
      const fake = window.__sayoFake!;
      fake.history = [
        {
          id: 9,
          raw_text: 'r',
          polished_text: 'New dictation',
          app_name: 'Mail',
          created_at: fake.history[0]!.created_at,
        },
        ...fake.history,
      ];
      fake.emit('pipeline:state', 'idle');
    });
    await page.getByText('New dictation').waitFor();
    expect(await search.inputValue()).toBe('Mail');
    expect(await page.locator('.group-label').allTextContents()).toEqual(['Today']);
    await close(page);
  });

  it('copies a text and says "Copied"', async () => {
    const page = await openShell(null, setup, '#/history');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    const entry = page.locator('.history-entry').first();
    await entry.hover();
    await entry.getByRole('button', { name: 'Copy text: Meeting moved to Thursday' }).click();
    await entry.getByText('Copied').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      'Meeting moved to Thursday',
    );
    await close(page);
  });

  it('clear all: "no" changes nothing, "yes" empties the list; a failure toasts', async () => {
    const page = await openShell(null, setup, '#/history');
    const clear = page.getByRole('button', { name: 'Clear all history' });
    // The app's own dialog asks; Escape says no.
    await clear.click();
    const dialog = page.getByRole('alertdialog', {
      name: 'Are you sure you want to clear all history? This cannot be undone.',
    });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Clear');
    expect(await axeFindings(page)).toEqual([]);
    await page.screenshot({ path: screenshotPath('dialog-clear-history-en') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await commandsSent(page)).toEqual([]);
    expect(await page.locator('.history-entry').count()).toBe(3);

    await page.evaluate(() => window.__sayoFake!.fail('clear_history', 'database is locked'));
    await clear.click();
    await page.keyboard.press('Enter'); // the focused yes
    await page.locator('.toast-error', { hasText: 'Failed to clear history' }).waitFor();
    expect(await page.locator('.history-entry').count()).toBe(3);

    await page.evaluate(() => window.__sayoFake!.succeed('clear_history'));
    await clear.click();
    await dialog.getByRole('button', { name: 'Clear' }).click();
    await page.getByText('No history yet.').waitFor();
    await page
      .getByText('Press your hotkey to start recording and your transcriptions will appear here.')
      .waitFor();
    expect(await clear.count()).toBe(0);
    expect(await fakeState(page, (f) => f.history)).toEqual([]);
    await page.context().close();
  });
});
