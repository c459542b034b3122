// The "own services" switch and the Services pane, end to end on the in-memory native side, in
// both languages: switch on, choose a provider, test it, save through the bar, open again.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { AppConfig } from '../src/config/types';
import type { FakeSetup } from '../src/native/fake';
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

/** The visible texts each language shows for what the tests click and read. */
const TEXT = {
  en: {
    switch: 'Use my own services',
    services: 'Services',
    provider: 'Provider',
    language: 'Speech language',
    key: 'API key',
    baseUrl: 'Base URL',
    model: 'Model',
    test: 'Test',
    bench: 'Measure latency',
    accepted: 'Connected: the key was accepted',
    refused: 'Connection failed: the key was refused',
    latency: 'Answered in 120 ms',
    polish: 'Polish the text with a language model',
    chatKey: 'Chat API key',
    chatModel: 'Chat model',
    translate: 'Translate the text',
    target: 'Translate into',
    selected: 'Use the selected text as context',
    save: 'Save',
    general: 'General',
    customPlaceholder: 'Enter the API key for your Whisper-compatible server',
  },
  ru: {
    switch: 'Использовать свои сервисы',
    services: 'Сервисы',
    provider: 'Провайдер',
    language: 'Язык речи',
    key: 'API-ключ',
    baseUrl: 'Базовый URL',
    model: 'Модель',
    test: 'Проверить',
    bench: 'Измерить задержку',
    accepted: 'Подключение установлено: ключ принят',
    refused: 'Не удалось подключиться: ключ отклонён',
    latency: 'Ответ за 120 мс',
    polish: 'Улучшать текст языковой моделью',
    chatKey: 'Ключ чат-API',
    chatModel: 'Модель чата',
    translate: 'Переводить текст',
    target: 'Переводить на',
    selected: 'Использовать выделенный текст как контекст',
    save: 'Сохранить',
    general: 'Общие',
    customPlaceholder: 'Введите API-ключ вашего Whisper-совместимого сервера',
  },
} as const;

type Fake = NonNullable<Window['__sayoFake']>;

function fakeState<T>(page: Page, read: (fake: Fake) => T): Promise<T> {
  return page.evaluate(
    (body) => new Function('fake', `return (${body})(fake)`)(window.__sayoFake) as T,
    read.toString(),
  );
}

async function openSettings(setup: FakeSetup, theme: 'light' | 'dark' = 'light'): Promise<Page> {
  const page = await openApp(session, {
    fragment: '#/settings',
    ...SIZE,
    theme,
    setup: { store: { onboarding_completed: true }, ...setup },
  });
  await page.locator('.hotkey-button').waitFor();
  return page;
}

async function close(page: Page): Promise<void> {
  expect(pageErrors(page)).toEqual([]);
  await page.context().close();
}

describe('own services', () => {
  for (const lang of ['en', 'ru'] as const) {
    const x = TEXT[lang];

    it(`switch on, choose, test, save, open again (${lang})`, async () => {
      const page = await openSettings({
        config: { ui_language: lang, stt_custom_api_key: 'nv-key' },
        refusedKeys: ['dg-wrong'],
      });
      // Off: no Services tab, as always.
      expect(await page.getByRole('tab', { name: x.services }).count()).toBe(0);
      await page.getByRole('switch', { name: x.switch }).click();
      await page.getByRole('tab', { name: x.services }).click();
      expect(await fakeState(page, (f) => f.ownServices)).toBe(true);

      // Deepgram: a refused key, then a good one, then its latency.
      await page.getByLabel(x.provider, { exact: true }).selectOption('deepgram');
      const key = page.getByLabel(x.key, { exact: true });
      await key.fill('dg-wrong');
      await page.getByRole('button', { name: x.test, exact: true }).click();
      const result = page.getByTestId('probe-result');
      await expect.poll(() => result.locator('.failure-sentence').textContent()).toBe(x.refused);
      await key.fill('dg-good');
      expect(await result.textContent()).toBe(''); // an edit clears the old result
      await page.getByRole('button', { name: x.test, exact: true }).click();
      await expect.poll(() => result.textContent()).toBe(x.accepted);
      await page.getByRole('button', { name: x.bench }).click();
      await expect.poll(() => result.textContent()).toBe(x.latency);

      // An own Whisper-compatible server: a bad URL is the native side's message, shown.
      await page.getByLabel(x.provider, { exact: true }).selectOption('custom');
      await page.getByLabel(x.baseUrl, { exact: true }).fill('ftp://127.0.0.1:9000/v1');
      await page.getByLabel(x.model, { exact: true }).fill('whisper-small');
      await key.fill('own-key');
      await page.getByRole('button', { name: x.test, exact: true }).click();
      await expect.poll(() => result.textContent()).toContain('http:// or https://');
      await page.getByLabel(x.baseUrl, { exact: true }).fill('http://127.0.0.1:9000/v1');
      await page.getByRole('button', { name: x.test, exact: true }).click();
      await expect.poll(() => result.textContent()).toBe(x.accepted);
      const probes = await fakeState(page, (f) => f.probes.map((p) => p.args));
      expect(probes.at(-1)).toEqual({
        apiKey: 'own-key',
        provider: 'custom-whisper',
        customBaseUrl: 'http://127.0.0.1:9000/v1',
        customModel: 'whisper-small',
      });
      await page.getByLabel(x.language, { exact: true }).selectOption('de');

      await page.getByRole('switch', { name: x.polish }).click();
      await page.getByLabel(x.chatKey, { exact: true }).fill('chat-key');
      await page.getByLabel(x.chatModel, { exact: true }).fill('local-llm');
      await page.getByRole('switch', { name: x.translate }).click();
      await page.getByLabel(x.target, { exact: true }).selectOption('fr');
      await page.getByRole('switch', { name: x.selected }).click();

      // Nothing stored until the bar's Save.
      expect(await fakeState(page, (f) => f.config.polish_enabled)).toBe(false);
      await page.locator('.unsaved-bar.shown').getByRole('button', { name: x.save }).click();
      await page.locator('.unsaved-bar:not(.shown)').waitFor();

      // The own server's key is stored apart: the vendor key in the record is untouched.
      const want: Partial<AppConfig> = {
        stt_provider: 'custom-whisper',
        stt_custom_base_url: 'http://127.0.0.1:9000/v1',
        stt_custom_model: 'whisper-small',
        stt_custom_api_key: 'nv-key',
        stt_api_key: 'dg-good',
        stt_language: 'de',
        polish_enabled: true,
        llm_api_key: 'chat-key',
        llm_model: 'local-llm',
        translate_enabled: true,
        target_lang: 'fr',
        selected_text_enabled: true,
      };
      const stored = await fakeState(page, (f) => f.config);
      expect(stored).toMatchObject(want);
      const ownServerKey = await fakeState(page, (f) => f.ownServerKey);
      expect(ownServerKey).toBe('own-key');
      await close(page);

      // Opened again against what the native side now holds: everything is as chosen.
      const again = await openSettings({ config: stored, ownServices: true, ownServerKey });
      expect(await again.getByRole('switch', { name: x.switch }).isChecked()).toBe(true);
      await again.getByRole('tab', { name: x.services }).click();
      expect(await again.getByLabel(x.provider, { exact: true }).inputValue()).toBe('custom');
      expect(await again.getByLabel(x.baseUrl, { exact: true }).inputValue()).toBe(
        'http://127.0.0.1:9000/v1',
      );
      expect(await again.getByLabel(x.model, { exact: true }).inputValue()).toBe('whisper-small');
      expect(await again.getByLabel(x.key, { exact: true }).inputValue()).toBe('own-key');
      expect(await again.getByLabel(x.language, { exact: true }).inputValue()).toBe('de');
      expect(await again.getByLabel(x.target, { exact: true }).inputValue()).toBe('fr');
      for (const name of [x.polish, x.translate, x.selected]) {
        expect(await again.getByRole('switch', { name }).isChecked(), name).toBe(true);
      }
      expect(await axeFindings(again)).toEqual([]);

      // The home screen's key field is the chosen provider's and is saved with it.
      await again.evaluate(() => (window.location.hash = '#/'));
      const homeKey = again.getByPlaceholder(x.customPlaceholder);
      expect(await homeKey.inputValue()).toBe('own-key');
      await homeKey.fill('own-key-2');
      await homeKey.blur();
      await expect.poll(() => fakeState(again, (f) => f.ownServerKey)).toBe('own-key-2');
      expect(await fakeState(again, (f) => f.config)).toMatchObject(want);

      // Switched off, the same field is the vendor's again, with the vendor key it always had.
      await again.evaluate(() => (window.location.hash = '#/settings'));
      await again.getByRole('switch', { name: x.switch }).click();
      await again.getByRole('tab', { name: x.services }).waitFor({ state: 'detached' });
      await again.evaluate(() => (window.location.hash = '#/'));
      expect(await again.locator('.key-card input').inputValue()).toBe('nv-key');
      expect(await fakeState(again, (f) => f.config.stt_custom_api_key)).toBe('nv-key');
      await close(again);
    }, 90_000);
  }

  for (const lang of ['en', 'ru'] as const) {
    it(`each way a check fails is one sentence in the UI's language, the raw text behind Details (${lang})`, async () => {
      // What the native check answers for each key, as it words them.
      const failures = {
        'k-refused': {
          code: 'stt_connection_refused',
          details: "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
        },
        'k-dns': { code: 'stt_host_not_found', details: 'Could not resolve host: speech.invalid' },
        'k-tls': {
          code: 'stt_tls_failed',
          details: 'OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number',
        },
        'k-slow': { code: 'stt_timeout', details: null },
        'k-busy': { code: 'stt_rate_limited', details: 'HTTP 429: slow down' },
        'k-down': { code: 'stt_server_error', details: 'HTTP 500: {"error":"internal"}' },
        'k-html': {
          code: 'stt_bad_response',
          details: 'the service answered with something that is not JSON: <html>hotel wifi</html>',
        },
        'k-bad': { code: 'stt_invalid_key', details: 'HTTP 401: {"error":"invalid key"}' },
      } as const;
      const sentences = {
        en: {
          'k-refused': "Nothing answers at the speech service's address.",
          'k-dns': "The speech service's address was not found.",
          'k-tls': 'A secure connection to the speech service could not be set up.',
          'k-slow': 'The speech service did not answer in time.',
          'k-busy': 'The speech service has too many requests right now.',
          'k-down': 'The speech service is having trouble on its side.',
          'k-html': 'The speech service sent an answer Sayo cannot read.',
          'k-bad': 'Connection failed: the key was refused',
        },
        ru: {
          'k-refused': 'По адресу службы распознавания никто не отвечает.',
          'k-dns': 'Адрес службы распознавания не найден.',
          'k-tls': 'Защищённое соединение со службой распознавания не установилось.',
          'k-slow': 'Служба распознавания не ответила вовремя.',
          'k-busy': 'У службы распознавания сейчас слишком много запросов.',
          'k-down': 'У службы распознавания сбой на её стороне.',
          'k-html': 'Служба распознавания прислала ответ, который Sayo не понимает.',
          'k-bad': 'Не удалось подключиться: ключ отклонён',
        },
      }[lang];
      const x = TEXT[lang];
      const page = await openSettings({
        config: { ui_language: lang },
        ownServices: true,
        probeFailures: failures,
      });
      await page.getByRole('tab', { name: x.services }).click();
      await page.getByLabel(x.provider, { exact: true }).selectOption('deepgram');
      const key = page.getByLabel(x.key, { exact: true });
      const result = page.getByTestId('probe-result');
      for (const [apiKey, failure] of Object.entries(failures)) {
        await key.fill(apiKey);
        await page.getByRole('button', { name: x.test, exact: true }).click();
        const sentence = result.locator('.failure-sentence');
        await expect
          .poll(() => sentence.textContent(), { message: apiKey })
          .toContain(sentences[apiKey as keyof typeof sentences]);
        const said = (await sentence.textContent()) ?? '';
        // Russian words only, besides the program's name and a protocol it names.
        if (lang === 'ru') {
          expect(said.replace(/Sayo|https?:\/\//g, ''), apiKey).not.toMatch(/[A-Za-z]{3,}/);
        }
        if (failure.details === null) {
          expect(await result.locator('details').count(), apiKey).toBe(0);
          continue;
        }
        // The raw text is there only behind the disclosure.
        expect(said).not.toContain(failure.details);
        await expect.poll(() => result.locator('details code').isVisible()).toBe(false);
        await result.locator('summary').click();
        await expect.poll(() => result.locator('details code').textContent()).toBe(failure.details);
        if (apiKey === 'k-refused') {
          expect(await axeFindings(page)).toEqual([]);
          await expectNoOverflow(page, `${lang} refused`);
          await page.screenshot({ path: screenshotPath(`services-check-refused-${lang}`) });
        }
      }
      // The latency probe that fails says the same sentence, from the check's code.
      await key.fill('k-down');
      await page.getByRole('button', { name: x.bench }).click();
      await expect
        .poll(() => result.locator('.failure-sentence').textContent())
        .toContain(sentences['k-down']);
      await close(page);
    });
  }

  for (const lang of ['en', 'ru'] as const) {
    it(`the pane says where the keys are kept and how to change it (${lang})`, async () => {
      const x = TEXT[lang];
      const said = {
        en: {
          keyring: 'The keys are kept in the system keyring, not in the settings file.',
          file: 'The keys are kept in the settings file settings.json (only you can read it): the system keyring did not answer.',
          how: 'restart Sayo',
        },
        ru: {
          keyring: 'Ключи хранятся в системной связке ключей, а не в файле настроек.',
          file: 'Ключи хранятся в файле настроек settings.json (читать его можете только вы): системная связка ключей не ответила.',
          how: 'перезапустите Sayo',
        },
      }[lang];
      for (const place of ['keyring', 'settings_file'] as const) {
        const detail =
          place === 'keyring'
            ? null
            : 'Secret Service store failed: Cannot create an item in a locked collection';
        const page = await openSettings({
          config: { ui_language: lang },
          ownServices: true,
          keyStorage: { place, detail },
        });
        await page.getByRole('tab', { name: x.services }).click();
        const section = page.getByTestId('key-storage');
        await expect
          .poll(() => section.locator('.key-storage-place').textContent())
          .toBe(place === 'keyring' ? said.keyring : said.file);
        if (place === 'settings_file') {
          expect(await section.textContent()).toContain(said.how);
          await section.locator('summary').click();
          expect(await section.locator('code').textContent()).toBe(detail);
        } else {
          expect(await section.locator('details').count()).toBe(0);
        }
        await section.scrollIntoViewIfNeeded();
        expect(await axeFindings(page)).toEqual([]);
        await expectNoOverflow(page, `${lang} ${place}`);
        await page.screenshot({ path: screenshotPath(`services-keys-${place}-${lang}`) });
        await close(page);
      }
    });
  }

  it('a key that went into the settings file is said once where it was typed, and General says where the keys are', async () => {
    const detail = 'Secret Service store failed: Cancelled';
    const page = await openApp(session, {
      fragment: '#/',
      ...SIZE,
      setup: {
        store: { onboarding_completed: true },
        config: { ui_language: 'ru' },
        keyStorage: { place: 'settings_file', detail },
      },
    });
    const key = page.getByPlaceholder('Введите API-ключ Nolvik');
    await key.fill('nv-first');
    const notice = page.locator('.toast', {
      hasText: 'Ключи хранятся в файле настроек settings.json',
    });
    await notice.waitFor();
    expect(await notice.textContent()).toContain('Как это изменить, сказано в настройках.');
    await notice.locator('summary').click();
    expect(await notice.locator('code').textContent()).toBe(detail);
    expect(await axeFindings(page)).toEqual([]);
    await page.screenshot({ path: screenshotPath('home-key-in-settings-file-ru') });
    await key.fill('nv-second');
    await expect.poll(() => fakeState(page, (f) => f.config.stt_custom_api_key)).toBe('nv-second');
    expect(await page.locator('.toast', { hasText: 'settings.json' }).count()).toBe(1);

    // Without the user's own services there is no Services pane: General says it.
    await page.getByRole('link', { name: 'Настройки' }).click();
    const section = page.getByTestId('key-storage');
    await expect
      .poll(() => section.locator('.key-storage-place').textContent())
      .toContain('Ключи хранятся в файле настроек');
    await close(page);
  });

  it('switched off: the tab closes, the copies are pinned again, and a save stores the pinned record', async () => {
    const own: Partial<AppConfig> = {
      ui_language: 'en',
      stt_provider: 'deepgram',
      stt_api_key: 'dg',
      polish_enabled: true,
      translate_enabled: true,
    };
    const page = await openSettings({ config: own, ownServices: true });
    await page.getByRole('tab', { name: 'Services' }).click();
    await page.getByLabel('Provider', { exact: true }).waitFor();
    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByRole('switch', { name: 'Use my own services' }).click();
    await page.getByRole('tab', { name: 'Services' }).waitFor({ state: 'detached' });
    expect(await page.getByRole('tab', { name: 'Services' }).count()).toBe(0);
    expect(await fakeState(page, (f) => f.ownServices)).toBe(false);
    // A change elsewhere, saved: the record goes back to the vendor cloud with the switches off.
    await page.getByRole('switch', { name: 'Hide capsule when idle' }).click();
    await page.locator('.unsaved-bar.shown').getByRole('button', { name: 'Save' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await fakeState(page, (f) => f.config)).toMatchObject({
      stt_provider: 'custom-whisper',
      stt_custom_model: 'gigaam-v3',
      stt_api_key: 'dg',
      polish_enabled: false,
      translate_enabled: false,
    });
    await close(page);
  });

  it("the own server's key: Reset discards it with the draft, and each endpoint is probed with its own key", async () => {
    const page = await openSettings({
      config: {
        ui_language: 'en',
        stt_provider: 'custom-whisper',
        stt_custom_base_url: 'http://127.0.0.1:9000/v1',
        stt_custom_model: 'whisper-small',
        stt_custom_api_key: 'nv-key',
      },
      ownServices: true,
      ownServerKey: 'own-old',
    });
    await page.getByRole('tab', { name: 'Services' }).click();
    const key = page.getByLabel('API key', { exact: true });
    expect(await key.inputValue()).toBe('own-old');
    await key.fill('own-new');
    await page.locator('.unsaved-bar.shown').getByRole('button', { name: 'Reset' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await key.inputValue()).toBe('own-old');
    expect(await fakeState(page, (f) => f.ownServerKey)).toBe('own-old');

    await page.getByRole('button', { name: 'Test', exact: true }).click();
    await page.getByTestId('probe-result').getByText('Connected').waitFor();
    await page.getByLabel('Provider', { exact: true }).selectOption('cloud');
    expect(await key.inputValue()).toBe('nv-key');
    await page.getByRole('button', { name: 'Test', exact: true }).click();
    await page.getByTestId('probe-result').getByText('Connected').waitFor();
    const sentKeys = await fakeState(page, (f) => f.probes.map((p) => p.args.apiKey));
    expect(sentKeys).toEqual(['own-old', 'nv-key']);
    expect(
      await fakeState(page, (f) =>
        f.messages.some(
          (m) => m.message.kind === 'invoke' && m.message.cmd === 'set_own_server_key',
        ),
      ),
    ).toBe(false);
    await close(page);
  });

  it('the vendor cloud moved by SAYO_CLOUD_BASE_URL: the public URL is another server, and the cloud is the moved one with the vendor key', async () => {
    const moved = 'http://127.0.0.1:7000/v1';
    const page = await openSettings({
      config: {
        ui_language: 'en',
        stt_provider: 'custom-whisper',
        stt_custom_base_url: 'http://lan:8000/v1',
        stt_custom_model: 'whisper-small',
        stt_custom_api_key: 'nv-key',
      },
      ownServices: true,
      ownServerKey: 'own-key',
      vendorEndpoint: { base_url: moved, model: 'gigaam-v3' },
    });
    await page.getByRole('tab', { name: 'Services' }).click();
    const provider = page.getByLabel('Provider', { exact: true });
    const key = page.getByLabel('API key', { exact: true });
    expect(await provider.inputValue()).toBe('custom');
    expect(await key.inputValue()).toBe('own-key');

    // The public URL is another server while the cloud is moved: it gets the own server's key.
    await page.getByLabel('Base URL', { exact: true }).fill('https://api.nolvik.com/v1');
    expect(await key.inputValue()).toBe('own-key');
    await page.getByRole('button', { name: 'Test', exact: true }).click();
    await page.getByTestId('probe-result').getByText('Connected').waitFor();

    await provider.selectOption('cloud');
    expect(await key.inputValue()).toBe('nv-key');
    await page.getByRole('button', { name: 'Test', exact: true }).click();
    await expect.poll(() => fakeState(page, (f) => f.probes.length)).toBe(2);
    await page.locator('.unsaved-bar.shown').getByRole('button', { name: 'Save' }).click();
    await page.locator('.unsaved-bar:not(.shown)').waitFor();
    expect(await fakeState(page, (f) => f.config)).toMatchObject({
      stt_custom_base_url: moved,
      stt_custom_model: 'gigaam-v3',
      stt_custom_api_key: 'nv-key',
    });
    expect(await fakeState(page, (f) => f.ownServerKey)).toBe('own-key');
    const probes = await fakeState(page, (f) =>
      f.probes.map((p) => [p.args.apiKey, p.args.customBaseUrl]),
    );
    expect(probes).toEqual([
      ['own-key', 'https://api.nolvik.com/v1'],
      ['nv-key', moved],
    ]);
    await close(page);
  });

  it('a refused switch says why and stays off', async () => {
    const page = await openSettings({
      config: { ui_language: 'en' },
      failures: { set_own_services: 'Failed to open store: disk full' },
    });
    await page.getByRole('switch', { name: 'Use my own services' }).click();
    await page.getByRole('alert').getByText('disk full').waitFor();
    expect(await page.getByRole('switch', { name: 'Use my own services' }).isChecked()).toBe(false);
    expect(await page.getByRole('tab', { name: 'Services' }).count()).toBe(0);
    await close(page);
  });

  it('off, a record stored with Deepgram and polishing loads pinned: vendor key field at home, no Services tab', async () => {
    const page = await openApp(session, {
      fragment: '#/',
      ...SIZE,
      setup: {
        store: { onboarding_completed: true },
        config: { ui_language: 'en', stt_provider: 'deepgram', polish_enabled: true },
      },
    });
    await page.getByPlaceholder('Enter Nolvik API key').waitFor();
    await page.evaluate(() => (window.location.hash = '#/settings'));
    await page.locator('.hotkey-button').waitFor();
    expect(await page.getByRole('tab').allTextContents()).toEqual([
      'General',
      'Dictionary',
      'About',
    ]);
    expect(await fakeState(page, (f) => f.config)).toMatchObject({
      stt_provider: 'custom-whisper',
      polish_enabled: false,
    });
    await close(page);
  });
});

describe('Services pane screenshots', () => {
  for (const theme of ['light', 'dark'] as const) {
    for (const lang of ['ru', 'en'] as const) {
      it(`${theme}-${lang}`, async () => {
        const x = TEXT[lang];
        const page = await openSettings(
          {
            config: {
              theme,
              ui_language: lang,
              stt_provider: 'custom-whisper',
              stt_custom_base_url: 'http://192.168.1.20:8000/v1',
              stt_custom_model: 'whisper-large-v3',
              stt_custom_api_key: 'nv-key',
              polish_enabled: true,
              llm_api_key: 'chat-key',
              translate_enabled: true,
              target_lang: 'en',
            },
            ownServices: true,
            ownServerKey: 'own-key',
          },
          theme,
        );
        await page.getByRole('tab', { name: x.services }).click();
        await page.getByRole('button', { name: x.bench }).click();
        await page.getByTestId('probe-result').getByText(x.latency).waitFor();
        await page.getByRole('switch', { name: x.selected }).click(); // the bar slides in
        await page.waitForTimeout(350);
        await expectNoOverflow(page, `services ${theme}-${lang}`);
        await page.screenshot({
          path: screenshotPath(`screen-settings-services-${theme}-${lang}`),
          fullPage: true,
        });
        expect(await axeFindings(page), `accessibility of services ${theme}-${lang}`).toEqual([]);

        await page.getByRole('tab', { name: x.general }).click();
        // Scrolled to the end: the switch, its hint and the bar below them.
        await page.locator('.settings').hover();
        await page.mouse.wheel(0, 3000);
        await page.waitForTimeout(300);
        await page.screenshot({
          path: screenshotPath(`screen-settings-general-switch-${theme}-${lang}`),
        });
        expect(await axeFindings(page), `accessibility of general ${theme}-${lang}`).toEqual([]);

        // Home follows the chosen provider: its key field and its notice name the server.
        await page.getByRole('tab', { name: x.services }).click();
        await page.getByLabel(x.provider, { exact: true }).selectOption('deepgram');
        await page.locator('.unsaved-bar.shown').getByRole('button', { name: x.save }).click();
        await page.locator('.unsaved-bar:not(.shown)').waitFor();
        await page.evaluate(() => (window.location.hash = '#/'));
        await page.getByTestId('key-missing').getByText('Deepgram Nova-3').waitFor();
        await page.waitForTimeout(200);
        await expectNoOverflow(page, `home ${theme}-${lang}`);
        await page.screenshot({ path: screenshotPath(`screen-home-own-${theme}-${lang}`) });
        expect(await axeFindings(page), `accessibility of home ${theme}-${lang}`).toEqual([]);
        await close(page);
      }, 60_000);
    }
  }
});
