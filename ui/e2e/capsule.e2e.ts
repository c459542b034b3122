import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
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
  const TO_RECORDING = [
    'setFocusable false',
    'outerPosition',
    'currentMonitor',
    'setPosition 930,940',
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
