import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { switchLanguage } from '../../i18n';
import { freshPage } from '../../test/bridge';
import { DemoStep } from './DemoStep';

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const phase = () => screen.getByTestId('demo-phase').textContent;

beforeEach(() => {
  freshPage({});
  switchLanguage('en');
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('demonstration loop', () => {
  it('runs idle 2 s, recording 3 s, transcribing 2.2 s, done 2 s, and starts over from zero', () => {
    render(<DemoStep />);
    expect(phase()).toBe('Press and hold to record');
    advance(1999);
    expect(phase()).toBe('Press and hold to record');
    advance(1);
    expect(phase()).toBe('Recording...');
    advance(2000);
    expect(screen.getByText('0:02')).toBeTruthy();
    advance(1000);
    expect(phase()).toBe('Transcribing...');

    // "Hello, can you help me with this?" is 33 characters: one every 2200 / 37 ms.
    advance(Math.ceil((2200 / 37) * 5));
    expect(document.querySelector('.demo-text')?.textContent).toBe('TranscribingHello');
    advance(2200 - Math.ceil((2200 / 37) * 5));
    expect(phase()).toBe('Done!');
    expect(screen.getByText('Hello, can you help me with this?')).toBeTruthy();

    advance(2000);
    expect(phase()).toBe('Press and hold to record');
    advance(2000);
    expect(phase()).toBe('Recording...');
    expect(screen.getByText('0:00')).toBeTruthy();
    advance(1000);
    expect(screen.getByText('0:01')).toBeTruthy();
  });
});
