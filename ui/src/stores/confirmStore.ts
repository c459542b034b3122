import { create } from 'zustand';

/** A question the user answers in the app's own dialog. */
export interface ConfirmRequest {
  id: number;
  /** The question, already translated. */
  message: string;
  /** Text of the button that says yes, already translated. */
  confirmLabel: string;
  /** The yes is destructive (deleting, clearing): the button is drawn as a danger. */
  danger: boolean;
  answer(yes: boolean): void;
}

interface ConfirmStore {
  /** The open question; one at a time, later ones wait their turn. */
  queue: ConfirmRequest[];
}

export const useConfirmStore = create<ConfirmStore>()(() => ({ queue: [] }));

let nextId = 1;

/** Asks a yes/no question in the app's dialog; resolves true for yes, false for no or Escape. */
export function askConfirm(options: {
  message: string;
  confirmLabel: string;
  danger?: boolean;
}): Promise<boolean> {
  return new Promise((resolve) => {
    const id = nextId++;
    const request: ConfirmRequest = {
      id,
      message: options.message,
      confirmLabel: options.confirmLabel,
      danger: options.danger ?? false,
      answer: (yes) => {
        useConfirmStore.setState((s) => ({ queue: s.queue.filter((r) => r.id !== id) }));
        resolve(yes);
      },
    };
    useConfirmStore.setState((s) => ({ queue: [...s.queue, request] }));
  });
}

export function resetConfirmStore(): void {
  useConfirmStore.setState({ queue: [] });
}
