import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { resetToastStore, toast } from '../stores/toastStore';
import { Toasts } from './Toasts';

beforeEach(() => {
  vi.useFakeTimers();
  resetToastStore();
});
afterEach(() => vi.useRealTimers());

it('stacks toasts of each kind and removes each one three seconds after it appeared', () => {
  render(<Toasts />);
  act(() => {
    toast.success('Saved');
    vi.advanceTimersByTime(1000);
    toast.error('Failed');
    toast.info('Copied');
  });
  expect(
    screen.getAllByText(/Saved|Failed|Copied/).map((e) => e.closest('.toast')?.className),
  ).toEqual(['toast toast-success', 'toast toast-error', 'toast toast-info']);
  act(() => vi.advanceTimersByTime(1999));
  expect(screen.queryByText('Saved')).not.toBeNull();
  act(() => vi.advanceTimersByTime(1));
  expect(screen.queryByText('Saved')).toBeNull();
  expect(screen.queryByText('Failed')).not.toBeNull();
  act(() => vi.advanceTimersByTime(1000));
  expect(screen.queryByText('Failed')).toBeNull();
  expect(screen.queryByText('Copied')).toBeNull();
});
