import { mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import axe from 'axe-core';
import { expect, inject } from 'vitest';
import type { FakeSetup } from '../src/native/fake';

export const OUTPUT_DIR = resolve(import.meta.dirname, '..', 'test-output');

/** The in-memory native side as one script (built by global-setup.ts from vite.fake.config.ts). */
const FAKE_SHELL = resolve(import.meta.dirname, '..', 'dist-fake', 'fake-shell.js');

const CHROMIUM = process.env.SAYO_CHROMIUM ?? '/usr/bin/chromium';

export interface BrowserSession {
  browser: Browser;
  close(): Promise<void>;
}

/** One headless chromium; Playwright gives it a fresh temporary profile and removes it on close. */
export async function launch(): Promise<BrowserSession> {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

export interface PageOptions {
  fragment: string;
  setup?: FakeSetup;
  theme?: 'light' | 'dark';
  width?: number;
  height?: number;
  reducedMotion?: boolean;
  /** IANA zone of the page's clock (default: the machine's). */
  timezoneId?: string;
  /** The page's clock reads this instant (timers still run). */
  fixedTime?: string;
  /** false: no native side at all, as the production bundle in a plain browser. */
  fake?: boolean;
}

/** Opens the app on the in-memory native side, configured before the page's scripts run. */
export async function openApp(session: BrowserSession, options: PageOptions): Promise<Page> {
  const context = await session.browser.newContext({
    viewport: { width: options.width ?? 960, height: options.height ?? 640 },
    colorScheme: options.theme ?? 'light',
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    deviceScaleFactor: 2,
    ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
  });
  const page = await context.newPage();
  if (options.fixedTime) await page.clock.setFixedTime(new Date(options.fixedTime));
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Plugged in from outside, as the desktop shell would be: configured, then installed before
  // the page's own scripts run. (One script: the order of several init scripts is not defined.)
  if (options.fake !== false) {
    await page.addInitScript({
      content: `window.__sayoFakeSetup = ${JSON.stringify(options.setup ?? {})};\n${readFileSync(FAKE_SHELL, 'utf8')}`,
    });
  }
  await page.goto(`${inject('baseURL')}index.html${options.fragment}`);
  (page as Page & { errors: string[] }).errors = errors;
  return page;
}

export function pageErrors(page: Page): string[] {
  return (page as Page & { errors?: string[] }).errors ?? [];
}

export function screenshotPath(name: string): string {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  return join(OUTPUT_DIR, `${name}.png`);
}

/** Waits until the in-memory native side exists (the page has sent its first message). */
export async function fakeReady(page: Page): Promise<void> {
  await page.waitForFunction(() => window.__sayoFake !== undefined);
}

export function emit(page: Page, name: string, payload?: unknown): Promise<void> {
  return page.evaluate(([n, p]) => window.__sayoFake!.emit(n as string, p), [
    name,
    payload,
  ] as const);
}

export function windowLog(page: Page, label = 'capsule'): Promise<string[]> {
  return page.evaluate((l) => window.__sayoFake!.windowLog(l), label);
}

/** Commands sent after start-up, without the history reloads that follow "idle". */
export function commandsSent(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    window
      .__sayoFake!.sent({ kind: 'invoke' })
      .map((m) => (m.kind === 'invoke' ? m.cmd : ''))
      // The reads every page makes as it starts.
      .filter((c) => c !== 'get_history' && c !== 'get_config' && c !== 'get_capsule_show_words'),
  );
}

export interface AxeFinding {
  id: string;
  impact: string;
  help: string;
  nodes: string[];
}

/**
 * Runs axe-core on the page as it is now and returns its serious and critical findings (WCAG 2.x
 * A and AA rules plus axe's best practices), each with the elements it names.
 */
export async function axeFindings(page: Page): Promise<AxeFinding[]> {
  const ready = await page.evaluate(() => 'axe' in window);
  if (!ready) await page.addScriptTag({ content: axe.source });
  return page.evaluate(async () => {
    const runner = (window as unknown as { axe: typeof axe }).axe;
    const result = await runner.run(document, {
      runOnly: {
        type: 'tag',
        values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'],
      },
      resultTypes: ['violations'],
    });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({
        id: v.id,
        impact: v.impact ?? '',
        help: v.help,
        nodes: v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary ?? ''}`.trim()),
      }));
  });
}

/** Fails on elements whose content is wider than they are, and on a page wider than the window. */
export async function expectNoOverflow(page: Page, what: string): Promise<void> {
  const problems = await page.evaluate(() => {
    const out: string[] = [];
    if (document.documentElement.scrollWidth > window.innerWidth) {
      out.push(`page ${document.documentElement.scrollWidth}px wide`);
    }
    for (const el of document.querySelectorAll<HTMLElement>(
      'button, .btn, .tab, .segment, .switch-label, .field-label, h1, h2, .stat-label, .tip-title, .nav-item',
    )) {
      if (el.offsetParent === null) continue;
      if (el.scrollWidth > el.clientWidth + 1) {
        out.push(`${el.className || el.tagName}: "${el.textContent?.trim().slice(0, 40)}"`);
      }
    }
    return out;
  });
  expect(problems, what).toEqual([]);
}
