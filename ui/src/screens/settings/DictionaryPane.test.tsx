import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../../i18n';
import { commands } from '../../native';
import type { FakeNative } from '../../native/fake';
import { useAppStore } from '../../stores/appStore';
import { freshPage, settle } from '../../test/bridge';
import { DictionaryPane } from './DictionaryPane';

let fake: FakeNative;
const words = () => useAppStore.getState().dictionary.map((e) => e.word);
const entry = (id: number, word: string) => ({ id, word, pronunciation: null });

beforeEach(async () => {
  fake = freshPage({ dictionary: [entry(1, 'Sayo'), entry(2, 'Kubernetes'), entry(3, 'Nginx')] });
  switchLanguage('en');
  useAppStore.getState().set({ dictionary: await commands.getDictionary() });
});

afterEach(() => vi.restoreAllMocks());

describe('dictionary pane', () => {
  // Each change is followed by a read of the whole list; the answers of two reads can arrive in
  // either order. The list read before the second change must not bring its word back.
  it('a list read before a later change, answered after it, does not bring a removed word back', async () => {
    const read = commands.getDictionary.bind(commands);
    let deliverFirst = () => {};
    vi.spyOn(commands, 'getDictionary').mockImplementationOnce(() => {
      const answer = read();
      return new Promise((resolve) => {
        deliverFirst = () => resolve(answer);
      });
    });
    render(<DictionaryPane />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Remove Sayo' }));
      await settle();
      fireEvent.click(screen.getByRole('button', { name: 'Remove Kubernetes' }));
      await settle();
    });
    expect(fake.dictionary.map((e) => e.word)).toEqual(['Nginx']);
    expect(words()).toEqual(['Nginx']);

    await act(async () => {
      deliverFirst(); // the list as it was after the first removal only
      await settle();
    });
    expect(words()).toEqual(['Nginx']);
    expect(screen.queryByText('Kubernetes')).toBeNull();
  });
});
