import { useEffect, useRef } from 'react';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';

export const DONE_DISPLAY_MS = 1200;
export const ERROR_DISPLAY_MS = 2500;
/** How long the capsule says the text is on the clipboard. */
export const COPIED_DISPLAY_MS = 2500;

/**
 * Counts the seconds of a recording and stops it from here when the configured maximum is
 * reached (once per recording, whatever the native side would allow).
 */
export function useRecordingTimer(): void {
  const recording = useAppStore((s) => s.pipelineState === 'recording');
  const seconds = useAppStore((s) => s.recordingSeconds);
  const maxSeconds = useAppStore((s) => s.config.max_recording_seconds);
  const stopped = useRef(false);

  useEffect(() => {
    const { set } = useAppStore.getState();
    set({ recordingSeconds: 0 });
    stopped.current = false;
    if (!recording) return;
    const id = setInterval(() => {
      set({ recordingSeconds: useAppStore.getState().recordingSeconds + 1 });
    }, 1000);
    return () => clearInterval(id);
  }, [recording]);

  useEffect(() => {
    if (!recording || stopped.current || seconds < maxSeconds) return;
    stopped.current = true;
    commands.stopRecording().catch((error: unknown) => {
      console.error('Failed to auto-stop recording at max duration:', error);
    });
  }, [recording, seconds, maxSeconds]);
}

/** The "done" look returns to idle by itself, without waiting for the native state event. */
export function useDoneTimer(showingDone: boolean): void {
  useEffect(() => {
    if (!showingDone) return;
    const id = setTimeout(() => {
      const s = useAppStore.getState();
      s.resetRecordingView();
      s.set({ pipelineState: 'idle' });
    }, DONE_DISPLAY_MS);
    return () => clearTimeout(id);
  }, [showingDone]);
}

/** An error label stays for a while; every newly shown error restarts the wait. */
export function useErrorTimer(): void {
  const error = useAppStore((s) => s.pipelineError);
  const serial = useAppStore((s) => s.pipelineErrorSerial);
  useEffect(() => {
    if (error === null) return;
    const id = setTimeout(() => {
      const s = useAppStore.getState();
      s.set({ pipelineError: null });
      if (s.pipelineState === 'idle') s.resetRecordingView();
    }, ERROR_DISPLAY_MS);
    return () => clearTimeout(id);
  }, [error, serial]);
}

/**
 * "Copied — press Ctrl+V" stays long enough to be read, in place of "Done" (the main window, where
 * the toast appears, is usually hidden); a second notice restarts the wait. Afterwards the view
 * is idle, as after "Done".
 */
export function useClipboardNoticeTimer(): void {
  const copied = useAppStore((s) => s.clipboardNotice);
  const serial = useAppStore((s) => s.clipboardNoticeSerial);
  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => {
      const s = useAppStore.getState();
      s.set({ clipboardNotice: false });
      if (s.pipelineState === 'outputting' || s.pipelineState === 'idle') {
        s.resetRecordingView();
        s.set({ pipelineState: 'idle' });
      }
    }, COPIED_DISPLAY_MS);
    return () => clearTimeout(id);
  }, [copied, serial]);
}
