import { create } from 'zustand';
import type { KeptRecording } from '../config/types';
import { commands } from '../native';

/** A kept recording transcribed again in this session: its text stays on show until dismissed. */
export interface RetriedRecording {
  id: string;
  text: string;
}

export interface KeptState {
  /** Recordings of failed dictations as the native side lists them, newest first. */
  recordings: KeptRecording[];
  /** Ids whose retry is under way. */
  retrying: string[];
  /** Texts of recordings transcribed again, newest first. */
  retried: RetriedRecording[];
  /** Why the last retry of a recording failed, by id (the native error text). */
  errors: Record<string, string>;
}

interface KeptActions {
  setRecordings(recordings: KeptRecording[]): void;
  retryStarted(id: string): void;
  /** The recording was transcribed (and deleted natively): it leaves the list, its text shows. */
  retrySucceeded(id: string, text: string): void;
  retryFailed(id: string, error: string): void;
  removed(id: string): void;
  dismissRetried(id: string): void;
}

export function initialKeptState(): KeptState {
  return { recordings: [], retrying: [], retried: [], errors: {} };
}

const without = (errors: Record<string, string>, id: string) =>
  Object.fromEntries(Object.entries(errors).filter(([key]) => key !== id));

/** The "not transcribed" section of the history screen (main window). */
export const useKeptStore = create<KeptState & KeptActions>()((set) => ({
  ...initialKeptState(),
  setRecordings: (recordings) => set({ recordings }),
  retryStarted: (id) =>
    set((s) => ({ retrying: [...s.retrying, id], errors: without(s.errors, id) })),
  retrySucceeded: (id, text) =>
    set((s) => ({
      retrying: s.retrying.filter((r) => r !== id),
      recordings: s.recordings.filter((r) => r.id !== id),
      retried: [{ id, text }, ...s.retried.filter((r) => r.id !== id)],
    })),
  retryFailed: (id, error) =>
    set((s) => ({
      retrying: s.retrying.filter((r) => r !== id),
      errors: { ...s.errors, [id]: error },
    })),
  removed: (id) =>
    set((s) => ({
      recordings: s.recordings.filter((r) => r.id !== id),
      errors: without(s.errors, id),
    })),
  dismissRetried: (id) => set((s) => ({ retried: s.retried.filter((r) => r.id !== id) })),
}));

const kept = () => useKeptStore.getState();

// A list read that began before a recording was retried or deleted may still hold it: such an
// answer is dropped, as is any answer overtaken by a later read.
let latestRead = 0;
let changes = 0;

/** Reads the kept recordings into the store. */
export async function loadKeptRecordings(): Promise<void> {
  const read = ++latestRead;
  const changesBefore = changes;
  try {
    const recordings = await commands.getKeptRecordings();
    if (read === latestRead && changesBefore === changes) kept().setRecordings(recordings);
  } catch (error) {
    console.error('Failed to load kept recordings:', error);
  }
}

/** Transcribes a kept recording again; false when it failed (the error is in the store). */
export async function retryKeptRecording(id: string): Promise<boolean> {
  if (kept().retrying.includes(id)) return false;
  kept().retryStarted(id);
  try {
    const text = await commands.retryKeptRecording(id);
    changes++;
    kept().retrySucceeded(id, text);
    return true;
  } catch (error) {
    console.error('Failed to retry kept recording:', error);
    kept().retryFailed(id, String(error));
    return false;
  }
}

/** Deletes a kept recording; rejects with the native error text. */
export async function deleteKeptRecording(id: string): Promise<void> {
  await commands.deleteKeptRecording(id);
  changes++;
  kept().removed(id);
}

export function resetKeptStore(): void {
  useKeptStore.setState(initialKeptState());
}
