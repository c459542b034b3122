import { useCallback, useEffect, useRef, useState } from 'react';
import {
  combinationOf,
  isModifierKey,
  modifierPreview,
  recorderKeyAction,
  refusedBareKey,
} from '../../lib/hotkey';
import { isMacPlatform } from '../../lib/platform';
import { commands } from '../../native';
import { useAppStore } from '../../stores/appStore';

/** A recorded combination is applied this long after the last key press. */
export const COMMIT_DELAY_MS = 1500;

export interface HotkeyRecorder {
  listening: boolean;
  /** The combination waiting to be committed. */
  pending: string | null;
  /** Modifiers held so far ("Ctrl+Shift+..."). */
  preview: string;
  error: string;
  /** A key just pressed without Ctrl, Alt or Meta, which the recorder does not take. */
  refused: string | null;
  press(): void;
}

const ignore = () => {
  // The shortcut service keeps its current state.
};

/**
 * Records a new hotkey. While listening the global hotkey is paused so that pressing the current
 * one does not start a dictation; every key press in the window is taken before anything else
 * sees it.
 */
export function useHotkeyRecorder(): HotkeyRecorder {
  const [listening, setListening] = useState(false);
  const [pending, setPending] = useState<string | null>(null);
  const [preview, setPreview] = useState('');
  const [error, setError] = useState('');
  const [refused, setRefused] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listeningRef = useRef(false);
  // The key handler reads the pending combination without being re-installed for each one.
  const pendingRef = useRef<string | null>(null);
  // Counts the times listening began: the answer to a combination committed in one of them may
  // arrive while the user already records the next one.
  const session = useRef(0);

  const updatePending = useCallback((value: string | null) => {
    pendingRef.current = value;
    setPending(value);
  }, []);

  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const stopListening = () => {
    listeningRef.current = false;
    setListening(false);
    setPreview('');
    setRefused(null);
  };

  const commit = useCallback(
    (combination: string) => {
      clearTimer();
      stopListening();
      setError('');
      const committedIn = session.current;
      // Listening again since: the hotkey stays paused and the new recording keeps its pending
      // combination.
      const recordingAgain = () => session.current !== committedIn;
      commands
        .updateHotkey(combination)
        // The native side has registered and stored it: it belongs to the saved configuration
        // as much as to the working copy, so it neither shows as unsaved nor comes back on Reset.
        .then(() => useAppStore.getState().applyPersistedPatch({ hotkey: combination }))
        .catch((reason: unknown) => {
          setError(typeof reason === 'string' ? reason : String(reason));
          if (!recordingAgain()) commands.resumeHotkey().catch(ignore);
        })
        .finally(() => {
          if (!recordingAgain()) updatePending(null);
        });
    },
    [updatePending],
  );

  const cancel = useCallback(() => {
    clearTimer();
    stopListening();
    updatePending(null);
    commands.resumeHotkey().catch(ignore);
  }, [updatePending]);

  useEffect(() => {
    if (!listening) return;
    const mac = isMacPlatform();
    const onKeyDown = (e: KeyboardEvent) => {
      const action = recorderKeyAction(e);
      if (action === 'leave') {
        // The focus moves on as usual; what was recorded so far is taken, or nothing changes.
        if (pendingRef.current !== null) commit(pendingRef.current);
        else cancel();
        return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
      if (action === 'cancel') {
        cancel();
        return;
      }
      if (action === 'activate') {
        if (pendingRef.current !== null) commit(pendingRef.current);
        else cancel();
        return;
      }
      if (isModifierKey(e)) {
        setPreview(modifierPreview(e, mac));
        return;
      }
      const combination = combinationOf(e, mac);
      if (combination === null) {
        // Said, not silently dropped; a combination already waiting still counts.
        setRefused(refusedBareKey(e, mac));
        return;
      }
      setRefused(null);
      updatePending(combination);
      clearTimer();
      timer.current = setTimeout(() => commit(combination), COMMIT_DELAY_MS);
    };
    const onKeyUp = () => setPreview('');
    // The window went to the tray mid-recording (the page stays loaded): what was recorded is
    // taken, or the old hotkey comes back, so dictation never stays switched off.
    const onHidden = () => {
      if (document.visibilityState !== 'hidden') return;
      if (pendingRef.current !== null) commit(pendingRef.current);
      else cancel();
    };
    window.addEventListener('keydown', onKeyDown, { capture: true });
    window.addEventListener('keyup', onKeyUp, { capture: true });
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('keydown', onKeyDown, { capture: true });
      window.removeEventListener('keyup', onKeyUp, { capture: true });
      document.removeEventListener('visibilitychange', onHidden);
    };
  }, [listening, commit, cancel, updatePending]);

  // Leaving the screen mid-recording gives the old hotkey back.
  useEffect(
    () => () => {
      clearTimer();
      if (listeningRef.current) commands.resumeHotkey().catch(ignore);
    },
    [],
  );

  const listen = useCallback(() => {
    commands.pauseHotkey().catch(ignore);
    clearTimer();
    updatePending(null);
    setError('');
    setRefused(null);
    session.current += 1;
    listeningRef.current = true;
    setListening(true);
  }, [updatePending]);

  const press = () => {
    if (pending !== null && listening) {
      commit(pending);
      return;
    }
    if (listening) {
      cancel();
      return;
    }
    listen();
  };

  // Sent here from the home screen to choose another shortcut: listening starts at once.
  const requested = useAppStore((s) => s.hotkeyRecordRequested);
  useEffect(() => {
    if (!requested) return;
    useAppStore.getState().set({ hotkeyRecordRequested: false });
    if (!listeningRef.current) listen();
  }, [requested, listen]);

  return { listening, pending, preview, error, refused, press };
}
