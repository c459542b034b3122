import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../../i18n';
import { commands } from '../../native';
import type { FakeNative } from '../../native/fake';
import { freshPage, settle } from '../../test/bridge';
import { LocalModelSection } from './LocalModelSection';

let fake: FakeNative;

beforeEach(() => {
  fake = freshPage();
  switchLanguage('en');
});

afterEach(() => vi.restoreAllMocks());

async function shown() {
  render(<LocalModelSection />);
  await act(async () => {
    await settle();
  });
}

describe('local model section', () => {
  it('downloads the chosen model with a progress bar and makes it the model file', async () => {
    await shown();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'tiny.en' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Download' }));
      await settle();
    });
    expect(fake.localWhisper.model).toBe('/data/models/ggml-tiny.en.bin');
    expect(screen.getByRole('textbox')).toHaveProperty('value', '/data/models/ggml-tiny.en.bin');
    // Finished: the bar is gone and the catalogue marks the file as there.
    expect(screen.queryByTestId('local-download')).toBeNull();
    expect(screen.getByRole('option', { name: /tiny\.en — English only, 78 MB ✓/ })).toBeTruthy();
  });

  it('shows the progress events while a download runs, and its error when it fails', async () => {
    let fail: (reason: string) => void = () => {};
    vi.spyOn(commands, 'downloadLocalModel').mockImplementation(
      () => new Promise((_, reject) => (fail = reject)),
    );
    await shown();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Download' }));
      await settle();
    });
    await act(async () => {
      fake.emit('local_model:download', { id: 'base', received: 50_000_000, total: 148_000_000 });
      await settle();
    });
    const bar = screen.getByRole('progressbar', { name: 'Downloading base' });
    expect(bar.getAttribute('value')).toBe('50000000');
    expect(bar.getAttribute('max')).toBe('148000000');
    expect(screen.getByText('50 of 148 MB')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();

    await act(async () => {
      fail('there is no room for the model: it needs 98 MB more');
      await settle();
    });
    const alert = screen.getByRole('alert');
    expect(alert.querySelector('.failure-sentence')?.textContent).toBe(
      'There is not enough disk space for the model. Free some space and press "Download" again.',
    );
    // The native text stays behind "Details", out of the sentence.
    expect(alert.querySelector('summary')?.textContent).toBe('Details');
    expect(alert.querySelector('code')?.textContent).toBe(
      'there is no room for the model: it needs 98 MB more',
    );
    expect(screen.queryByTestId('local-download')).toBeNull();
  });

  it('loads the chosen file and shows its memory and load time; a file that is not there is refused', async () => {
    await shown();
    expect(screen.getByTestId('local-status').textContent).toBe(
      'Not in memory (loads at the first dictation)',
    );
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '/models/ggml-base.bin' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Use this file' }));
      await settle();
    });
    expect(fake.localWhisper.model).toBe('/models/ggml-base.bin');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Load into memory now' }));
      await settle();
    });
    expect(screen.getByTestId('local-status').textContent).toBe(
      'Loaded: 110 MB of memory, loaded in 420 ms',
    );

    vi.spyOn(commands, 'setLocalWhisper').mockRejectedValueOnce(
      'set_local_whisper: the model file /nowhere.bin does not exist',
    );
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '/nowhere.bin' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Use this file' }));
      await settle();
    });
    expect(screen.getByRole('alert').textContent).toContain('/nowhere.bin does not exist');
    expect(fake.localWhisper.model).toBe('/models/ggml-base.bin');
  });

  it('stores the idle time in seconds and the load-at-start switch', async () => {
    await shown();
    await act(async () => {
      fireEvent.change(screen.getByRole('spinbutton'), { target: { value: '2' } });
      await settle();
    });
    expect(fake.localWhisper.idleUnloadSeconds).toBe(120);
    await act(async () => {
      fireEvent.click(
        screen.getByRole('switch', { name: 'Load the model into memory when Sayo starts' }),
      );
      await settle();
    });
    expect(fake.localWhisper.loadAtStart).toBe(true);
  });
});
