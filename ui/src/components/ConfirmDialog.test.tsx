import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { switchLanguage } from '../i18n';
import { askConfirm, resetConfirmStore } from '../stores/confirmStore';
import { ConfirmHost } from './ConfirmDialog';

function Page() {
  return (
    <>
      <button type="button">Behind</button>
      <ConfirmHost />
    </>
  );
}

async function ask(message = 'Clear everything?') {
  let answer: Promise<boolean> = Promise.resolve(false);
  act(() => {
    answer = askConfirm({ message, confirmLabel: 'Clear', danger: true });
  });
  return answer;
}

beforeEach(() => {
  resetConfirmStore();
  switchLanguage('en');
});

describe('confirmation dialog', () => {
  it('is a labelled modal dialog with the focus on its yes button; Enter says yes', async () => {
    render(<Page />);
    const behind = screen.getByRole('button', { name: 'Behind' });
    behind.focus();
    const answer = ask();
    const dialog = await screen.findByRole('alertdialog', { name: 'Clear everything?' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Clear' }));
    await userEvent.keyboard('{Enter}');
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.activeElement).toBe(behind); // the focus goes back
  });

  it('Escape and Cancel say no', async () => {
    render(<Page />);
    let answer = ask();
    fireEvent.keyDown(await screen.findByRole('alertdialog'), { key: 'Escape' });
    await expect(answer).resolves.toBe(false);
    answer = ask();
    fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await expect(answer).resolves.toBe(false);
  });

  it('keeps Tab and Shift+Tab inside and makes the page behind inert', async () => {
    render(<Page />);
    void ask();
    await screen.findByRole('alertdialog');
    const behind = screen.getByText('Behind');
    expect(behind.closest('[inert]')).not.toBeNull();
    const yes = screen.getByRole('button', { name: 'Clear' });
    const no = screen.getByRole('button', { name: 'Cancel' });
    expect(document.activeElement).toBe(yes);
    await userEvent.tab();
    expect(document.activeElement).toBe(no);
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(yes);
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(no);
    await userEvent.keyboard('{Escape}');
    expect(behind.closest('[inert]')).toBeNull();
  });

  it('speaks Russian in a Russian page', async () => {
    switchLanguage('ru');
    render(<Page />);
    void ask('Очистить?');
    await screen.findByRole('alertdialog', { name: 'Очистить?' });
    expect(screen.getByRole('button', { name: 'Отмена' })).toBeTruthy();
  });

  it('asks one question at a time, in order', async () => {
    render(<Page />);
    const first = ask('First?');
    const second = ask('Second?');
    await screen.findByRole('alertdialog', { name: 'First?' });
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    await expect(first).resolves.toBe(true);
    fireEvent.keyDown(await screen.findByRole('alertdialog', { name: 'Second?' }), {
      key: 'Escape',
    });
    await expect(second).resolves.toBe(false);
  });
});
