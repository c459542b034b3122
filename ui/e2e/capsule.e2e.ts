import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  axeFindings,
  commandsSent,
  emit,
  fakeReady,
  launch,
  openApp,
  pageErrors,
  screenshotPath,
  windowLog,
  type BrowserSession,
} from './browser';

let session: BrowserSession;

beforeAll(async () => {
  session = await launch();
});

afterAll(async () => {
  await session?.close();
});

// The capsule window is transparent over whatever lies below; screenshots paint a busy desktop
// (light, photo-like and dark bands) under it to judge legibility.
const DESKTOP = `
  html.capsule-page body {
    background: repeating-linear-gradient(115deg, #f4f4f4 0 18px, #7d9bc1 18px 36px, #1b1d22 36px 54px) !important;
  }`;

async function capsulePage(setup: Parameters<typeof openApp>[1]['setup'], reducedMotion = false) {
  const page = await openApp(session, {
    fragment: '#capsule',
    setup,
    width: 244,
    height: 244,
    reducedMotion,
  });
  await fakeReady(page);
  await page.waitForSelector('[data-testid="capsule-pill"]');
  return page;
}

/** Waits until the window operations have stopped changing, then returns them. */
async function settledWindowLog(page: Page): Promise<string[]> {
  let previous: string[] = [];
  for (let i = 0; i < 50; i++) {
    await page.waitForTimeout(40);
    const log = await windowLog(page);
    if (log.length > 0 && log.length === previous.length) return log;
    previous = log;
  }
  return previous;
}

async function snapshot(page: Page, name: string) {
  await page.waitForTimeout(350); // let the cross-fade finish
  const size = await page.evaluate(() => window.__sayoFake!.windows.get('capsule')!.size);
  await page.setViewportSize(size);
  await page.addStyleTag({ content: DESKTOP });
  await page.screenshot({ path: screenshotPath(name) });
}

describe('capsule window geometry', () => {
  const START = ['setFocusable false', 'setSize 60x60', 'currentMonitor', 'setPosition 930,940'];
  // Wider around the same centre: 930 + 30 - 112.
  const TO_RECORDING = [
    'setFocusable false',
    'outerPosition',
    'currentMonitor',
    'setPosition 848,940',
    'setSize 224x60',
  ];
  const TO_IDLE = [
    'setFocusable false',
    'outerPosition',
    'currentMonitor',
    'setPosition 930,940',
    'setSize 60x60',
  ];

  it.each([
    [true, [...START, 'hide'], [...TO_RECORDING, 'show'], [...TO_IDLE, 'hide']],
    [false, [...START, 'show'], [...TO_RECORDING, 'show'], [...TO_IDLE, 'show']],
  ])('idle -> recording -> idle with auto-hide %s', async (autoHide, first, recording, idle) => {
    const page = await capsulePage({ config: { capsule_auto_hide: autoHide } });
    const atStart = await settledWindowLog(page);
    expect(atStart).toEqual(first);
    await emit(page, 'pipeline:state', 'recording');
    const afterRecording = await settledWindowLog(page);
    expect(afterRecording.slice(atStart.length)).toEqual(recording);
    await emit(page, 'pipeline:state', 'idle');
    const afterIdle = await settledWindowLog(page);
    expect(afterIdle.slice(afterRecording.length)).toEqual(idle);
    const visible = await page.evaluate(() => window.__sayoFake!.windows.get('capsule')!.visible);
    expect(visible).toBe(!autoHide);
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });
});

describe('capsule interaction', () => {
  it('clicks start and stop, a drag moves the window, and nothing else starts a recording', async () => {
    const page = await capsulePage({ config: { capsule_auto_hide: false } });
    const pill = page.getByTestId('capsule-pill');
    await pill.click({ force: true });
    await expect.poll(() => commandsSent(page)).toEqual(['start_recording']);
    await page.waitForSelector('[data-display-state="recording"]');
    // The pill grows to the recording width with a transition; a loaded machine can still be in
    // it, with the cancel button passing under the point clicked.
    await page.waitForFunction(
      () =>
        !document
          .querySelector('[data-testid="capsule-pill"]')!
          .getAnimations({ subtree: true })
          .some((a) => a instanceof CSSTransition),
    );
    await pill.click({ position: { x: 40, y: 18 }, force: true });
    await expect.poll(() => commandsSent(page)).toEqual(['start_recording', 'stop_recording']);

    await emit(page, 'pipeline:state', 'idle');
    const box = (await pill.boundingBox())!;
    await page.mouse.move(box.x + 18, box.y + 18);
    await page.mouse.down();
    await page.mouse.move(box.x + 30, box.y + 18, { steps: 3 });
    await page.mouse.up();
    await expect
      .poll(() => page.evaluate(() => window.__sayoFake!.sent({ op: 'startDragging' }).length))
      .toBe(1);
    expect(await commandsSent(page)).toEqual(['start_recording', 'stop_recording']);
    await page.context().close();
  });

  it('the menu toggles auto-hide through the native side and its label follows', async () => {
    const page = await capsulePage({ config: { capsule_auto_hide: true, ui_language: 'en' } });
    await page.getByTestId('capsule-pill').click({ button: 'right', force: true });
    await page.getByRole('menuitem', { name: 'Keep capsule visible' }).click();
    await expect.poll(() => commandsSent(page)).toEqual(['set_capsule_auto_hide']);
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);
    await page.getByTestId('capsule-pill').click({ button: 'right', force: true });
    await page.getByRole('menuitem', { name: 'Hide capsule when idle' }).waitFor();
    await page.getByRole('menuitem', { name: 'Exit' }).click();
    await expect.poll(() => page.evaluate(() => window.__sayoFake!.exitCode)).toBe(0);
    await page.context().close();
  });

  it('stops the recording from the capsule when the limit is reached', async () => {
    const page = await capsulePage({
      config: { max_recording_seconds: 1, capsule_auto_hide: false },
    });
    await page.getByTestId('capsule-pill').click({ force: true });
    await expect
      .poll(() => commandsSent(page), { timeout: 5000 })
      .toEqual(['start_recording', 'stop_recording']);
    await page.context().close();
  });
});

describe('level meter', () => {
  it('shows speech at -21 dBFS (RMS 0.089) with bars well above their rest', async () => {
    const page = await capsulePage({ config: { capsule_auto_hide: false } });
    await emit(page, 'pipeline:state', 'recording');
    await emit(page, 'audio:volume', 10 ** (-21 / 20));
    await page.waitForSelector('.level-bar');
    await page.waitForTimeout(300);
    const mean = await page.evaluate(() => {
      const heights = [...document.querySelectorAll<HTMLElement>('.level-bar')].map((b) =>
        parseFloat(b.style.height),
      );
      return heights.reduce((a, b) => a + b, 0) / heights.length;
    });
    // 3 px at rest, 16 px full: two thirds of the way up, give or take the wobble.
    expect(mean).toBeGreaterThan(9);
    await page.screenshot({ path: screenshotPath('capsule-level-21dbfs') });
    await page.context().close();
  });
});

describe('reduced motion', () => {
  it('holds the level bars still and stops the repeating animations', async () => {
    const page = await capsulePage({ config: { capsule_auto_hide: false } }, true);
    await emit(page, 'pipeline:state', 'recording');
    await emit(page, 'audio:volume', 0.9);
    await page.waitForSelector('.level-bar');
    await page.waitForTimeout(200);
    const looks = await page.evaluate(() => ({
      bars: [...document.querySelectorAll<HTMLElement>('.level-bar')].map((b) => [
        b.style.height,
        b.style.opacity,
      ]),
      dot: getComputedStyle(document.querySelector('.capsule-rec-dot')!).animationName,
    }));
    expect(looks.bars).toEqual(Array(7).fill(['9.5px', '0.7']));
    expect(looks.dot).toBe('none');
    await page.context().close();
  });
});

describe('words while speaking', () => {
  const STREAMING = {
    ownServices: true,
    config: { stt_provider: 'deepgram', capsule_auto_hide: false },
  };

  async function pillWidth(page: Page) {
    return page.evaluate(() =>
      Math.round(
        document.querySelector('[data-testid="capsule-pill"]')!.getBoundingClientRect().width,
      ),
    );
  }
  const capsuleWindow = (page: Page) =>
    page.evaluate(() => {
      const w = window.__sayoFake!.windows.get('capsule')!;
      return { x: w.position.x, y: w.position.y, width: w.size.width, height: w.size.height };
    });
  /** Whether the first and the last letters of the words lie inside their line. */
  const tailInView = (page: Page) =>
    page.evaluate(() => {
      const line = document.querySelector('[data-testid="capsule-content"] [aria-live]')!;
      const text = line.querySelector('bdi')!.firstChild!;
      const box = line.getBoundingClientRect();
      const letter = (at: number) => {
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        const r = range.getBoundingClientRect();
        return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
      };
      const length = text.textContent!.length;
      return { first: letter(0), last: letter(length - 1) };
    });

  it('partials arriving fast grow the pill around its centre up to the limit, the newest words in view', async () => {
    const page = await capsulePage(STREAMING);
    await emit(page, 'pipeline:state', 'recording');
    await page.waitForSelector('[data-display-state="recording"]');
    await settledWindowLog(page);
    const start = await capsuleWindow(page);
    expect(start.width).toBe(224);
    const centre = start.x + start.width / 2;

    // Forty partial results in one go, each a word longer, then a final and a new partial.
    const words = 'раз два три четыре пять шесть семь восемь девять десять'.split(' ');
    await page.evaluate((all) => {
      for (let i = 1; i <= 40; i++)
        window.__sayoFake!.emit('stt:partial', all.slice(0, 1 + (i % all.length)).join(' '));
      window.__sayoFake!.emit('stt:final', 'Раз, два, три. ');
      window.__sayoFake!.emit('stt:partial', 'четыре');
    }, words);
    const line = page.getByTestId('capsule-content').locator('[aria-live="polite"]');
    await expect.poll(() => line.textContent()).toBe('Раз, два, три. четыре');
    await settledWindowLog(page);
    const grown = await capsuleWindow(page);
    expect(grown.width).toBeGreaterThan(224);
    expect(grown.x + grown.width / 2).toBe(centre);
    // The page draws the pill as wide as the window allows, and no wider.
    expect(await pillWidth(page)).toBe(grown.width - 24);
    expect(await tailInView(page)).toEqual({ first: true, last: true });

    // A long tail: the pill stops at its limit, the start falls off, the newest words stay.
    const long = Array.from({ length: 12 }, (_, i) => `${words[i % 10]}`).join(' ');
    await emit(page, 'stt:final', `Раз, два, три. ${long}. `);
    await emit(page, 'stt:partial', 'и последнее слово');
    await settledWindowLog(page);
    const widest = await capsuleWindow(page);
    expect(widest.width).toBe(464);
    expect(widest.x + widest.width / 2).toBe(centre);
    expect(await pillWidth(page)).toBe(440);
    expect(await tailInView(page)).toEqual({ first: false, last: true });
    await snapshot(page, 'capsule-words-long-tail');

    // Back to idle: the small button in the same centre.
    await emit(page, 'pipeline:state', 'transcribing');
    await emit(page, 'pipeline:state', 'outputting');
    await page.waitForSelector('[data-display-state="idle"]', { timeout: 5000 });
    await settledWindowLog(page);
    const back = await capsuleWindow(page);
    expect(back).toMatchObject({ width: 60, x: centre - 30 });
    expect(pageErrors(page)).toEqual([]);
    await page.context().close();
  });

  for (const theme of ['light', 'dark'] as const) {
    for (const lang of ['ru', 'en'] as const) {
      it(`recording and transcribing with words, ${theme}, ${lang}`, async () => {
        const said: readonly [string, string] = (
          {
            ru: ['Встреча в пятницу. ', 'перенесём на десять утра'],
            en: ['Meeting on Friday. ', 'move it to ten in the morning'],
          } as const
        )[lang];
        const page = await capsulePage({
          ...STREAMING,
          config: { ...STREAMING.config, theme, ui_language: lang },
        });
        await emit(page, 'pipeline:state', 'recording');
        await emit(page, 'audio:volume', 0.4);
        await emit(page, 'stt:final', said[0]);
        await emit(page, 'stt:partial', said[1]);
        await settledWindowLog(page);
        await snapshot(page, `capsule-words-${theme}-${lang}-1-recording`);
        const line = page.getByTestId('capsule-content').locator('[aria-live="polite"]');
        expect(await line.textContent()).toBe(`${said[0].trim()} ${said[1]}`);
        // Same font as the rest of the capsule.
        const fonts = await page.evaluate(() => {
          const family = (sel: string) => getComputedStyle(document.querySelector(sel)!).fontFamily;
          return [family('[aria-live="polite"]'), family('[data-testid="capsule-timer"]')];
        });
        expect(fonts[0]).toBe(fonts[1]);
        await emit(page, 'pipeline:state', 'transcribing');
        await settledWindowLog(page);
        await snapshot(page, `capsule-words-${theme}-${lang}-2-transcribing`);
        expect(await line.textContent()).toBe(`${said[0].trim()} ${said[1]}`);
        expect(await axeFindings(page)).toEqual([]);
        expect(pageErrors(page)).toEqual([]);
        await page.context().close();
      });
    }
  }

  it('with reduced motion the words come without any animation or transition', async () => {
    const page = await capsulePage(STREAMING, true);
    await emit(page, 'pipeline:state', 'recording');
    await emit(page, 'stt:partial', 'hello there, this is a test');
    await page.getByText('hello there, this is a test').waitFor();
    const running = await page.evaluate(
      () => document.querySelector('.capsule-root')!.getAnimations({ subtree: true }).length,
    );
    expect(running).toBe(0);
    await settledWindowLog(page);
    expect(await pillWidth(page)).toBeGreaterThan(200);
    await page.context().close();
  });

  it('with the setting off the recording capsule stays as it was', async () => {
    const page = await capsulePage({
      ...STREAMING,
      config: { ...STREAMING.config, ui_language: 'en' },
      capsuleShowWords: false,
    });
    await emit(page, 'pipeline:state', 'recording');
    await emit(page, 'stt:final', 'hello there ');
    await emit(page, 'stt:partial', 'general Kenobi');
    await settledWindowLog(page);
    expect(await pillWidth(page)).toBe(200);
    expect(await page.getByTestId('capsule-pill').textContent()).toBe('00:00');
    await emit(page, 'pipeline:state', 'transcribing');
    await page.waitForTimeout(200);
    expect(await page.getByTestId('capsule-pill').textContent()).toBe('Transcribing...');
    await page.context().close();
  });
});

describe('the page as the desktop shell sees it', () => {
  it('uses the shell message handler and takes events through __sayo_dispatch', async () => {
    const context = await session.browser.newContext({ viewport: { width: 244, height: 244 } });
    const page = await context.newPage();
    await page.addInitScript(() => {
      const sent: unknown[] = [];
      (window as unknown as { sent: unknown[] }).sent = sent;
      window.webkit = {
        messageHandlers: {
          sayo: {
            postMessage: (message) => {
              sent.push(message);
              if (message.kind === 'invoke' && message.cmd === 'get_config') {
                return Promise.resolve({
                  ok: { capsule_auto_hide: false, ui_language: 'en', max_recording_seconds: 30 },
                });
              }
              if (message.kind === 'window' && message.op === 'currentMonitor') {
                return Promise.resolve({ ok: { width: 1000, height: 800, scaleFactor: 1 } });
              }
              if (message.kind === 'window' && message.op === 'outerPosition') {
                return Promise.resolve({ ok: { x: 470, y: 660 } });
              }
              return Promise.resolve({ ok: null });
            },
          },
        },
      };
    });
    const { inject } = await import('vitest');
    await page.goto(`${inject('baseURL')}index.html#capsule`);
    await page.waitForSelector('[data-display-state="idle"]');
    await page.evaluate(() => window.__sayo_dispatch!('pipeline:state', 'recording'));
    await page.waitForSelector('[data-display-state="recording"]');
    await expect
      .poll(() =>
        page.evaluate(() => (window as unknown as { sent: { kind: string; op?: string }[] }).sent),
      )
      .toEqual(
        expect.arrayContaining([
          { kind: 'invoke', cmd: 'get_config', args: {} },
          { kind: 'window', op: 'setFocusable', args: { focusable: false } },
          { kind: 'window', op: 'setSize', args: { width: 60, height: 60 } },
          { kind: 'window', op: 'setPosition', args: { x: 470, y: 660 } },
          { kind: 'window', op: 'setPosition', args: { x: 388, y: 660 } },
          { kind: 'window', op: 'setSize', args: { width: 224, height: 60 } },
          { kind: 'window', op: 'show', args: {} },
        ]),
      );
    expect(await page.evaluate(() => window.__sayoFake === undefined)).toBe(true);
    await context.close();
  });
});

describe('capsule screenshots', () => {
  const PARTIAL = { en: 'Hello, can you help me with', ru: 'Здравствуйте, не могли бы вы' };

  for (const theme of ['light', 'dark'] as const) {
    for (const lang of ['en', 'ru'] as const) {
      it(`every display state, ${theme}, ${lang}`, async () => {
        const page = await capsulePage({
          config: { theme, ui_language: lang, capsule_auto_hide: false },
        });
        const tag = `capsule-${theme}-${lang}`;
        await snapshot(page, `${tag}-1-idle`);
        await emit(page, 'pipeline:state', 'recording');
        await emit(page, 'audio:volume', 0.55);
        await page.waitForTimeout(1100);
        await snapshot(page, `${tag}-2-recording`);
        await emit(page, 'pipeline:state', 'transcribing');
        await emit(page, 'stt:partial', PARTIAL[lang]);
        await snapshot(page, `${tag}-3-transcribing`);
        await emit(page, 'pipeline:state', 'polishing');
        await snapshot(page, `${tag}-4-polishing`);
        await emit(page, 'pipeline:state', 'outputting');
        await snapshot(page, `${tag}-5-done`);
        await page.waitForSelector('[data-display-state="idle"]');
        await emit(page, 'pipeline:error', {
          code: 'stt_invalid_key',
          details: null,
          retry_count: 0,
        });
        await snapshot(page, `${tag}-6-error`);
        await page.waitForSelector('[data-display-state="idle"]', { timeout: 5000 });
        await page.getByTestId('capsule-pill').click({ button: 'right', force: true });
        await page.getByRole('menu').waitFor();
        await snapshot(page, `${tag}-7-menu`);
        expect(pageErrors(page)).toEqual([]);
        await page.context().close();
      });
    }
  }

  it('keeps the page itself transparent', async () => {
    const page = await capsulePage({});
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe('rgba(0, 0, 0, 0)');
    await page.context().close();
  });
});
