import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { subscribeNativeEvents } from '../events/subscribe';
import type { FakeNative } from '../native/fake';
import { useAppStore } from '../stores/appStore';
import { freshPage, settle } from '../test/bridge';
import { startMainWindow } from './startup';

const row = (id: number) => ({
  id,
  raw_text: `raw ${id}`,
  polished_text: `text ${id}`,
  app_name: 'Editor',
  created_at: '2026-12-14T10:00:00',
});
const ids = () => useAppStore.getState().history.map((e) => e.id);

let fake: FakeNative;
let unsubscribe: () => void;

beforeEach(async () => {
  // Start-up's reads are answered together, once the configuration has been read.
  fake = freshPage({
    store: { onboarding_completed: true },
    history: [row(1)],
    hold: ['get_config'],
  });
  unsubscribe = subscribeNativeEvents();
  await settle();
});

afterEach(() => unsubscribe());

describe("start-up's history read", () => {
  it('answered after a newer read, it does not take back the row a dictation just wrote', async () => {
    const starting = startMainWindow();
    await settle();
    fake.history.unshift(row(2)); // a dictation ends while the page starts
    fake.emit('pipeline:state', 'idle');
    await settle();
    expect(ids()).toEqual([2, 1]);

    fake.release('get_config');
    await expect(starting).resolves.toBe('ready');
    expect(ids()).toEqual([2, 1]);
  });
});
