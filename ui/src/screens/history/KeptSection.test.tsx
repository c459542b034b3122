import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { KeptRecording } from '../../config/types';
import { subscribeNativeEvents } from '../../events/subscribe';
import { switchLanguage } from '../../i18n';
import { commands } from '../../native';
import type { FakeNative, FakeSetup } from '../../native/fake';
import { useAppStore } from '../../stores/appStore';
import { useKeptStore } from '../../stores/keptStore';
import { useToastStore } from '../../stores/toastStore';
import { freshPage, settle } from '../../test/bridge';
import { ConfirmHost } from '../../components/ConfirmDialog';
import { HistoryScreen } from '../HistoryScreen';

const OLD: KeptRecording = {
  id: '20250301-090000-000-aaaaaa',
  created_at: '2025-03-01T10:00:00',
  duration_ms: 4200,
  reason: 'API error 503: busy',
  app_name: 'Thunderbird',
  app_type: 'Email',
  provider: 'custom-whisper',
};
const NEW: KeptRecording = {
  ...OLD,
  id: '20250302-090000-000-bbbbbb',
  created_at: '2025-03-02T10:00:00',
  duration_ms: 600,
  reason: 'Output failed: Both keyboard and clipboard output failed',
  app_name: 'Kate',
};

let fake: FakeNative;
let unsubscribe: () => void = () => {};

async function mount(setup: FakeSetup) {
  fake = freshPage(setup);
  unsubscribe = subscribeNativeEvents();
  render(
    <>
      <HistoryScreen />
      <ConfirmHost />
    </>,
  );
  await act(() => settle(20));
}

const entries = () => screen.queryAllByTestId('kept-entry');
function nth<T>(list: T[], index: number): T {
  const item = list[index];
  if (item === undefined) throw new Error(`no item ${index} of ${list.length}`);
  return item;
}
const entry = (index: number) => nth(entries(), index);
const retryButton = (index: number) =>
  nth(screen.getAllByRole('button', { name: /Retry the recording of/ }), index);

beforeEach(() => switchLanguage('en'));
afterEach(() => {
  unsubscribe();
  vi.restoreAllMocks();
});

describe('not transcribed section', () => {
  it('is absent while nothing is kept', async () => {
    await mount({});
    expect(screen.queryByTestId('kept-section')).toBeNull();
    expect(screen.queryByText('Not transcribed')).toBeNull();
  });

  it('lists each kept recording with its reason, length and program', async () => {
    await mount({ kept: [NEW, OLD] });
    const section = screen.getByRole('region', { name: 'Not transcribed' });
    expect(within(section).getAllByTestId('kept-entry')).toHaveLength(2);
    const first = entry(0);
    const second = entry(1);
    // A sentence says what happened; the native text waits behind "Details".
    expect(first.querySelector('.kept-label')?.textContent).toBe(
      'The text could not be typed into the program. Try "Paste from the clipboard" in the settings.',
    );
    expect(first.querySelector('details code')?.textContent).toBe(
      'Output failed: Both keyboard and clipboard output failed',
    );
    expect(first.textContent).toContain('March 2, 2025, 10:00 · 0.6 s · Kate');
    expect(second.querySelector('.kept-label')?.textContent).toBe(
      'The speech service is having trouble on its side. Try again later.',
    );
    expect(second.querySelector('details summary')?.textContent).toBe('Details');
    expect(second.querySelector('details code')?.textContent).toBe('API error 503: busy');
    expect(second.textContent).toContain('4.2 s · Thunderbird');
  });

  it('a retry shows its progress, then the text with a copy button, and the history gains the row', async () => {
    await mount({
      kept: [NEW, OLD],
      retryResults: { [OLD.id]: 'Hello again.' },
      hold: ['retry_kept_recording'],
    });
    await act(async () => {
      fireEvent.click(retryButton(1));
      await settle();
    });
    const busy = entry(1);
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(
      (within(busy).getByRole('button', { name: 'Transcribing…' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    expect(
      (within(busy).getByRole('button', { name: /Delete the recording/ }) as HTMLButtonElement)
        .disabled,
    ).toBe(true);

    await act(async () => {
      fake.release('retry_kept_recording');
      await settle(20);
    });
    expect(entries()).toHaveLength(1);
    const done = screen.getByTestId('kept-retried');
    expect(done.textContent).toContain('Transcribed');
    expect(done.textContent).toContain('Hello again.');
    expect(useAppStore.getState().history.map((h) => h.polished_text)).toEqual(['Hello again.']);

    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await act(async () => {
      fireEvent.click(within(done).getByRole('button', { name: 'Copy the transcribed text' }));
      await settle();
    });
    expect(writeText).toHaveBeenCalledWith('Hello again.');
    expect(within(done).getByRole('status').textContent).toContain('Copied');

    fireEvent.click(within(done).getByRole('button', { name: 'Hide the transcribed text' }));
    expect(screen.queryByTestId('kept-retried')).toBeNull();
  });

  it('a retry that fails again keeps the recording and says why', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mount({
      kept: [OLD],
      retryResults: { [OLD.id]: { error: 'Transcription failed: API error 401: bad key' } },
    });
    await act(async () => {
      fireEvent.click(retryButton(0));
      await settle(20);
    });
    expect(entries()).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toContain(
      'Still not transcribed: Transcription failed: API error 401: bad key',
    );
    expect(fake.kept).toHaveLength(1);
    expect((retryButton(0) as HTMLButtonElement).disabled).toBe(false);
  });

  it('deletes only after the user confirms', async () => {
    await mount({ kept: [NEW, OLD] });
    const del = () => nth(screen.getAllByRole('button', { name: /Delete the recording/ }), 0);
    await act(async () => {
      fireEvent.click(del());
      await settle();
    });
    const dialog = screen.getByRole('alertdialog', {
      name: 'Delete this recording? It cannot be recovered.',
    });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
      await settle(20);
    });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(fake.kept).toHaveLength(2);
    await act(async () => {
      fireEvent.click(del());
      await settle();
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
      await settle(20);
    });
    expect(fake.kept.map((k) => k.id)).toEqual([OLD.id]);
    expect(entries()).toHaveLength(1);
  });

  it('a failed delete keeps the entry and shows a toast', async () => {
    await mount({ kept: [OLD], failures: { delete_kept_recording: 'disk on fire' } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Delete the recording/ }));
      await settle();
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
      await settle(20);
    });
    expect(entries()).toHaveLength(1);
    expect(useToastStore.getState().toasts.map((t) => t.text)).toEqual([
      'Failed to delete the recording',
    ]);
  });

  it('a newly kept recording appears without reloading the screen', async () => {
    await mount({ kept: [] });
    fake.kept = [OLD];
    await act(async () => {
      fake.emit('pipeline:recording_kept', OLD);
      await settle(20);
    });
    expect(entries()).toHaveLength(1);
  });

  it('a list read that began before a retry does not bring the transcribed recording back', async () => {
    await mount({ kept: [OLD] });
    const read = commands.getKeptRecordings.bind(commands);
    let deliver = () => {};
    vi.spyOn(commands, 'getKeptRecordings').mockImplementationOnce(() => {
      const answer = read(); // the list while the recording is still there
      return new Promise((resolve) => {
        deliver = () => resolve(answer);
      });
    });
    await act(async () => {
      fake.emit('pipeline:recording_kept', OLD);
      await settle();
      fireEvent.click(retryButton(0));
      await settle(20);
    });
    expect(useKeptStore.getState().recordings).toEqual([]);
    await act(async () => {
      deliver();
      await settle(20);
    });
    expect(useKeptStore.getState().recordings).toEqual([]);
    expect(entries()).toHaveLength(0);
  });

  it('reads in Russian', async () => {
    switchLanguage('ru');
    await mount({ kept: [OLD] });
    expect(screen.getByRole('heading', { name: 'Не распознано' })).toBeTruthy();
    expect(entry(0).querySelector('.kept-label')?.textContent).toBe(
      'У службы распознавания сбой на её стороне. Попробуйте позже.',
    );
    expect(entry(0).querySelector('details summary')?.textContent).toBe('Подробнее');
    expect(entry(0).textContent).toContain('4,2 с · Thunderbird');
    expect(screen.getByRole('button', { name: /Повторить запись от/ }).textContent).toContain(
      'Повторить',
    );
  });
});
