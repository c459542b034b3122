// The local speech provider in the Services pane, in a real browser on the in-memory native side,
// in both languages: choose it, download a model with its progress, load it and read its memory
// and load time.
import type { Page } from 'playwright-core';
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

const TEXT = {
  en: {
    services: 'Services',
    provider: 'Provider',
    key: 'API key',
    file: 'Model file (ggml .bin)',
    download: 'Download',
    loadNow: 'Load into memory now',
    notLoaded: 'Not in memory (loads at the first dictation)',
    loaded: 'Loaded: 110 MB of memory, loaded in 420 ms',
    option: /^tiny\.en — English only, 78 MB ✓$/,
  },
  ru: {
    services: 'Сервисы',
    provider: 'Провайдер',
    key: 'API-ключ',
    file: 'Файл модели (ggml .bin)',
    download: 'Скачать',
    loadNow: 'Загрузить в память сейчас',
    notLoaded: 'Не в памяти (загрузится при первой диктовке)',
    loaded: 'В памяти: 110 МБ, загрузка заняла 420 мс',
    option: /^tiny\.en — англоязычная, 78 МБ ✓$/,
  },
} as const;

type Fake = NonNullable<Window['__sayoFake']>;

function fakeState<T>(page: Page, read: (fake: Fake) => T): Promise<T> {
  return page.evaluate(
    (body) => new Function('fake', `return (${body})(fake)`)(window.__sayoFake) as T,
    read.toString(),
  );
}

describe('local speech provider', () => {
  for (const lang of ['en', 'ru'] as const) {
    const x = TEXT[lang];

    it(`a failed download is one sentence in the UI's language, the raw text behind Details (${lang})`, async () => {
      const raw =
        'Config error: the model could not be downloaded, is the network up? (Could not resolve host: huggingface.co); 0 MB are kept and the next try resumes';
      const page = await openApp(session, {
        fragment: '#/settings',
        width: 900,
        height: 700,
        theme: 'light',
        setup: {
          store: { onboarding_completed: true },
          config: { ui_language: lang },
          ownServices: true,
          failures: { download_local_model: raw },
        },
      });
      await page.getByRole('tab', { name: x.services }).click();
      await page.getByLabel(x.provider, { exact: true }).selectOption('local-whisper');
      await page.getByRole('button', { name: x.download, exact: true }).click();
      const failure = page.getByTestId('download-failure');
      const sentence = {
        en: 'The model server cannot be reached. Check your internet connection and press "Download" again: what came is kept.',
        ru: 'Сервер с моделями недоступен. Проверьте подключение к интернету и нажмите «Скачать» ещё раз: скачанное сохранено.',
      }[lang];
      await expect.poll(() => failure.locator('.failure-sentence').textContent()).toBe(sentence);
      await failure.locator('summary').click();
      expect(await failure.locator('code').textContent()).toBe(raw);
      await expectNoOverflow(page, `download failure ${lang}`);
      expect(await axeFindings(page)).toEqual([]);
      await failure.scrollIntoViewIfNeeded();
      await page.screenshot({
        path: screenshotPath(`settings-local-model-download-failed-${lang}`),
      });
      expect(pageErrors(page)).toEqual([]);
      await page.context().close();
    });

    it(`download, load and show the model (${lang})`, async () => {
      const page = await openApp(session, {
        fragment: '#/settings',
        width: 900,
        height: 700,
        theme: 'light',
        setup: {
          store: { onboarding_completed: true },
          config: { ui_language: lang },
          ownServices: true,
        },
      });
      await page.getByRole('tab', { name: x.services }).click();
      await page.getByLabel(x.provider, { exact: true }).selectOption('local-whisper');
      // No key for a provider on this machine.
      expect(await page.getByLabel(x.key, { exact: true }).count()).toBe(0);
      const status = page.getByTestId('local-status');
      await expect.poll(() => status.textContent()).toBe(x.notLoaded);

      await page.locator('select[name="local-model-download"]').selectOption('tiny.en');
      await page.getByRole('button', { name: x.download, exact: true }).click();
      const file = page.getByLabel(x.file, { exact: true });
      await expect.poll(() => file.inputValue()).toBe('/data/models/ggml-tiny.en.bin');
      expect(await fakeState(page, (f) => f.localWhisper.model)).toBe(
        '/data/models/ggml-tiny.en.bin',
      );
      expect(
        await page.locator('select[name="local-model-download"] option').allTextContents(),
      ).toContainEqual(expect.stringMatching(x.option));

      await page.getByRole('button', { name: x.loadNow }).click();
      await expect.poll(() => status.textContent()).toBe(x.loaded);

      await expectNoOverflow(page, `local model ${lang}`);
      expect(await axeFindings(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`screen-settings-local-model-${lang}`) });
      expect(pageErrors(page)).toEqual([]);
      await page.context().close();
    });
  }
});
