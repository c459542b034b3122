import { create } from 'zustand';

export type ToastKind = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  /** Raw detail behind a "Details" disclosure (a service's own message), never in the text. */
  details?: string;
  /** A failure: it stays until dismissed or until the next dictation starts. */
  sticky?: boolean;
}

export const TOAST_LIFETIME_MS = 3000;

interface ToastStore {
  toasts: Toast[];
  show(kind: ToastKind, text: string, extra?: Pick<Toast, 'details' | 'sticky'>): number;
  dismiss(id: number): void;
  /** Takes away the failures still on show. */
  dismissSticky(): void;
}

let nextId = 1;

export const useToastStore = create<ToastStore>()((set, get) => ({
  toasts: [],
  show: (kind, text, extra = {}) => {
    const id = nextId++;
    const toast: Toast = { id, kind, text };
    if (extra.details) toast.details = extra.details;
    if (extra.sticky) toast.sticky = true;
    set({ toasts: [...get().toasts, toast] });
    if (!toast.sticky) setTimeout(() => get().dismiss(id), TOAST_LIFETIME_MS);
    return id;
  },
  dismiss: (id) => set({ toasts: get().toasts.filter((t) => t.id !== id) }),
  dismissSticky: () => set({ toasts: get().toasts.filter((t) => !t.sticky) }),
}));

export const toast = {
  success: (text: string) => useToastStore.getState().show('success', text),
  error: (text: string) => useToastStore.getState().show('error', text),
  info: (text: string) => useToastStore.getState().show('info', text),
  /** A failure the user has to read: one sentence, the raw detail behind "Details". */
  failure: (text: string, details: string | null, kind: ToastKind = 'error') =>
    useToastStore.getState().show(kind, text, { details: details ?? undefined, sticky: true }),
};

export function resetToastStore(): void {
  useToastStore.setState({ toasts: [] });
}
