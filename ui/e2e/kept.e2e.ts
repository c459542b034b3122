// The recordings of failed dictations in the real page: the "not transcribed" section of the
// history screen and the capsule's note, in both languages, with screenshots to look at.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { KeptRecording } from '../src/config/types';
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
} from './browser';

let session: BrowserSession;

beforeAll(async () => {
  session = await launch();
});

afterAll(async () => {
  await session?.close();
});

function localDay(offsetDays: number): string {
  const now = new Date();
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offsetDays, 12);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${day.getFullYear()}-${p(day.getMonth() + 1)}-${p(day.getDate())}`;
}

const KEPT: KeptRecording[] = [
  {
    id: '20250302-101500-000-bbbbbb',
    created_at: `${localDay(0)}T10:15:00`,
    duration_ms: 12_400,
    reason: 'API error 503: the transcription service is overloaded, please retry later',
    app_name: 'thunderbird',
    app_type: 'Email',
    provider: 'custom-whisper',
  },
  {
    id: '20250301-184000-000-aaaaaa',
    created_at: `${localDay(-1)}T18:40:00`,
    duration_ms: 600,
    reason: 'Output failed: Both keyboard (typing broke) and clipboard (no owner) output failed',
    app_name: 'kate',
    app_type: 'Code',
    provider: 'deepgram',
  },
];

const HISTORY = [
  {
    id: 1,
    raw_text: 'raw',
    polished_text: 'Please send the quarterly report to the whole team by Friday.',
    app_name: 'Thunderbird',
    created_at: `${localDay(0)}T09:02:00`,
  },
];

const TEXTS = {
  en: {
    title: 'Not transcribed',
    retry: 'Retry',
    retrying: 'Transcribing…',
    failedAgain: 'Still not transcribed: Transcription failed: API error 401: bad key',
    transcribed: 'Transcribed',
    copy: 'Copy the transcribed text',
    deleteName: /Delete the recording of/,
    deleteQuestion: 'Delete this recording? It cannot be recovered.',
    deleteYes: 'Delete',
    cancel: 'Cancel',
    retryName: /Retry the recording of/,
    reasons: [
      'The speech service is having trouble on its side. Try again later.',
      'The text could not be typed into the program. Try "Paste from the clipboard" in the settings.',
    ],
    details: 'Details',
    lengths: ['12 s · thunderbird', '0.6 s · kate'],
    kept: (error: string) => `${error} · recording kept`,
  },
  ru: {
    title: 'Не распознано',
    retry: 'Повторить',
    retrying: 'Распознавание…',
    failedAgain: 'Снова не распознано: Transcription failed: API error 401: bad key',
    transcribed: 'Распознано',
    copy: 'Скопировать распознанный текст',
    deleteName: /Удалить запись от/,
    deleteQuestion: 'Удалить эту запись? Восстановить её будет нельзя.',
    deleteYes: 'Удалить',
    cancel: 'Отмена',
    retryName: /Повторить запись от/,
    reasons: [
      'У службы распознавания сбой на её стороне. Попробуйте позже.',
      'Вставить текст в программу не получилось. Попробуйте в настройках «Вставлять из буфера обмена».',
    ],
    details: 'Подробнее',
    lengths: ['12 с · thunderbird', '0,6 с · kate'],
    kept: (error: string) => `${error} · запись сохранена`,
  },
};

async function openHistory(
  language: 'en' | 'ru',
  setup: FakeSetup,
  theme: 'light' | 'dark' = 'light',
) {
  const page = await openApp(session, {
    fragment: '#/history',
    width: 900,
    height: 700,
    theme,
    setup: { store: { onboarding_completed: true }, config: { ui_language: language }, ...setup },
  });
  await page.getByRole('navigation').waitFor();
  return page;
}

const hold = (page: Page, cmd: string) => page.evaluate((c) => window.__sayoFake!.hold(c), cmd);
const release = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__sayoFake!.release(c), cmd);
const keptIds = (page: Page) => page.evaluate(() => window.__sayoFake!.kept.map((k) => k.id));

async function shoot(page: Page, name: string) {
  await page.waitForTimeout(350);
  await expectNoOverflow(page, name);
  await page.screenshot({ path: screenshotPath(`kept-${name}`) });
  expect.soft(await axeFindings(page), `accessibility of ${name}`).toEqual([]);
}

async function close(page: Page) {
  expect(pageErrors(page)).toEqual([]);
  await page.context().close();
}

describe('not transcribed section', () => {
  for (const language of ['en', 'ru'] as const) {
    const text = TEXTS[language];

    it(`${language}: lists the kept recordings above the history, each with its reason and length`, async () => {
      for (const theme of ['light', 'dark'] as const) {
        const page = await openHistory(language, { kept: KEPT, history: HISTORY }, theme);
        const section = page.getByRole('region', { name: text.title });
        await section.waitFor();
        const entries = section.getByTestId('kept-entry');
        expect(await entries.count()).toBe(2);
        for (const [i, reason] of text.reasons.entries()) {
          const entry = entries.nth(i);
          expect(await entry.locator('.kept-label').textContent()).toBe(reason);
          expect(await entry.textContent()).toContain(text.lengths[i]);
          // The native text is there only on request.
          const raw = entry.getByText(KEPT[i]!.reason);
          expect(await raw.isVisible()).toBe(false);
          if (i === 0) {
            await entry.getByText(text.details).click();
            expect(await raw.isVisible()).toBe(true);
          }
        }
        // The section comes before the dictations of the history.
        const above = await page.evaluate(() => {
          const kept = document.querySelector('[data-testid="kept-section"]')!;
          const list = document.querySelector('[data-testid="history-list"]')!;
          return Boolean(kept.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING);
        });
        expect(above).toBe(true);
        await shoot(page, `${language}-${theme}`);
        await close(page);
      }
    });

    it(`${language}: a retry shows its progress, then the text to copy; the history gains it`, async () => {
      const page = await openHistory(language, {
        kept: KEPT,
        history: HISTORY,
        retryResults: { [KEPT[0]!.id]: 'Hello again, the report is attached.' },
      });
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await hold(page, 'retry_kept_recording');
      await page.getByRole('button', { name: text.retryName }).first().click();
      const busy = page.getByRole('button', { name: text.retrying });
      await busy.waitFor();
      expect(await busy.isDisabled()).toBe(true);
      await shoot(page, `${language}-retrying`);

      expect(await release(page, 'retry_kept_recording')).toBe(1);
      const done = page.getByTestId('kept-retried');
      await done.waitFor();
      expect(await done.textContent()).toContain(text.transcribed);
      expect(await done.textContent()).toContain('Hello again, the report is attached.');
      expect(await page.getByTestId('kept-entry').count()).toBe(1);
      expect(await keptIds(page)).toEqual([KEPT[1]!.id]);
      await page
        .getByTestId('history-list')
        .getByText('Hello again, the report is attached.')
        .waitFor();

      await done.getByRole('button', { name: text.copy }).click();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
        'Hello again, the report is attached.',
      );
      await shoot(page, `${language}-retried`);
      await close(page);
    });

    it(`${language}: a retry that fails again says why and keeps the recording`, async () => {
      const page = await openHistory(language, {
        kept: [KEPT[0]!],
        retryResults: { [KEPT[0]!.id]: { error: 'Transcription failed: API error 401: bad key' } },
      });
      await page.getByRole('button', { name: text.retryName }).click();
      await page.getByRole('alert').filter({ hasText: text.failedAgain }).waitFor();
      expect(await keptIds(page)).toEqual([KEPT[0]!.id]);
      expect(await page.getByRole('button', { name: text.retryName }).isDisabled()).toBe(false);
      await shoot(page, `${language}-failed-again`);
      await close(page);
    });

    it(`${language}: delete asks first, and a dictation that fails later shows up at once`, async () => {
      const page = await openHistory(language, { kept: [KEPT[0]!] });
      await page.getByRole('button', { name: text.deleteName }).click();
      const dialog = page.getByRole('alertdialog', { name: text.deleteQuestion });
      await dialog.getByRole('button', { name: text.cancel }).click();
      await dialog.waitFor({ state: 'detached' });
      expect(await keptIds(page)).toEqual([KEPT[0]!.id]);
      await page.getByRole('button', { name: text.deleteName }).click();
      await dialog.waitFor();
      await shoot(page, `${language}-delete-dialog`);
      await dialog.getByRole('button', { name: text.deleteYes }).click();
      await page.getByRole('region', { name: text.title }).waitFor({ state: 'detached' });
      expect(await keptIds(page)).toEqual([]);

      await page.evaluate((k) => {
        window.__sayoFake!.kept = [k];
      }, KEPT[1]!);
      await emit(page, 'pipeline:recording_kept', KEPT[1]);
      await page.getByRole('region', { name: text.title }).waitFor();
      expect(await page.getByTestId('kept-entry').count()).toBe(1);
      await close(page);
    });
  }
});

describe('capsule', () => {
  // Every failure that keeps a recording, the longest label last (it is the one pictured).
  const FAILURES: { payload: unknown; en: string; ru: string }[] = [
    {
      payload: { code: 'stt_failed', details: 'HTTP 503', retry_count: 0 },
      en: 'Not transcribed',
      ru: 'Не распознано',
    },
    {
      payload: { code: 'stt_timeout', details: null, retry_count: 0 },
      en: 'No answer in time',
      ru: 'Сервис не ответил',
    },
    { payload: 'Output failed: no owner', en: 'Not typed', ru: 'Текст не вставлен' },
    {
      payload: { code: 'stt_invalid_key', details: null, retry_count: 0 },
      en: 'Key refused',
      ru: 'Ключ не принят',
    },
  ];

  for (const language of ['en', 'ru'] as const) {
    it(`${language}: the error of a failed dictation says the recording was kept, whole`, async () => {
      const page = await openApp(session, {
        fragment: '#capsule',
        width: 384,
        height: 60,
        setup: { config: { ui_language: language } },
      });
      await fakeReady(page);
      await page.waitForSelector('[data-testid="capsule-pill"]');
      const pill = page.getByTestId('capsule-pill');
      for (const failure of FAILURES) {
        await emit(page, 'pipeline:state', 'recording');
        await emit(page, 'pipeline:state', 'transcribing');
        await emit(page, 'pipeline:error', failure.payload);
        await emit(page, 'pipeline:recording_kept', KEPT[0]);
        await emit(page, 'pipeline:state', 'idle');
        await page.waitForTimeout(350);
        const expected = TEXTS[language].kept(failure[language]);
        expect(await pill.getByRole('alert').textContent()).toBe(expected);
        const fits = await pill.evaluate((el) => {
          const text = el.querySelector('[role="alert"] .capsule-text') as HTMLElement;
          return (
            text.scrollWidth <= text.clientWidth + 1 && el.getBoundingClientRect().width === 360
          );
        });
        expect(fits, expected).toBe(true);
        const size = await page.evaluate(() => window.__sayoFake!.windows.get('capsule')!.size);
        expect(size).toEqual({ width: 384, height: 60 });
      }
      await page.addStyleTag({
        content:
          'html.capsule-page body { background: repeating-linear-gradient(115deg, #f4f4f4 0 18px, #7d9bc1 18px 36px, #1b1d22 36px 54px) !important; }',
      });
      await page.screenshot({ path: screenshotPath(`kept-capsule-${language}`) });
      await close(page);
    });
  }
});
