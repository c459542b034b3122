import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type MouseEvent,
  type PointerEvent,
} from 'react';
import { useReducedMotion } from '../lib/useReducedMotion';
import { commands, currentWindow } from '../native';
import { useAppStore } from '../stores/appStore';
import {
  CopiedContent,
  ErrorContent,
  IdleContent,
  OutputtingContent,
  PolishingContent,
  RecordingContent,
  TranscribingContent,
  type Shown,
} from './CapsuleContent';
import { CapsuleMenu, closeContextMenu } from './CapsuleMenu';
import { capsuleBox, WINDOW_MARGIN } from './geometry';
import { PointerGesture } from './pointer';
import {
  useClipboardNoticeTimer,
  useDoneTimer,
  useErrorTimer,
  useRecordingTimer,
} from './useCapsuleTimers';
import { CapsuleWindowSync } from './windowSync';
import { liveWords } from './words';
import './capsule.css';

const KNOWN_LOOKS = new Set(['idle', 'recording', 'transcribing', 'polishing', 'outputting']);

function lookOf(displayState: string): string {
  if (displayState === 'error' || displayState === 'copied') return displayState;
  return KNOWN_LOOKS.has(displayState) ? displayState : 'other';
}

const CROSS_FADE_MS = 150;

const sameShown = (a: Shown, b: Shown) =>
  a.error === b.error && a.kept === b.kept && a.seconds === b.seconds && a.words === b.words;

function Content({
  look,
  shown,
  onWordsWidth,
}: {
  look: string;
  shown: Shown;
  onWordsWidth?: (width: number) => void;
}) {
  const measure = shown.words === '' ? undefined : onWordsWidth;
  switch (look) {
    case 'idle':
      return <IdleContent />;
    case 'recording':
      return (
        <RecordingContent seconds={shown.seconds} words={shown.words} onWordsWidth={measure} />
      );
    case 'transcribing':
      return <TranscribingContent words={shown.words} onWordsWidth={measure} />;
    case 'polishing':
      return <PolishingContent />;
    case 'outputting':
      return <OutputtingContent />;
    case 'copied':
      return <CopiedContent />;
    case 'error':
      return <ErrorContent text={shown.error} kept={shown.kept} />;
    default:
      return null;
  }
}

function onPillClick(): void {
  const s = useAppStore.getState();
  if (s.pipelineState === 'recording') {
    commands.stopRecording().catch((error: unknown) => console.warn('stop_recording:', error));
  } else if (s.pipelineState === 'idle' && s.pipelineError === null) {
    s.resetRecordingView();
    commands.startRecording().catch((error: unknown) => console.warn('start_recording:', error));
  }
}

/** The whole content of the capsule window: the pill, its timers, gestures and menu. */
export function CapsuleView() {
  const pipelineState = useAppStore((s) => s.pipelineState);
  const pipelineError = useAppStore((s) => s.pipelineError);
  const kept = useAppStore((s) => s.pipelineErrorKept);
  const menuOpen = useAppStore((s) => s.contextMenuOpen);
  const menuReady = useAppStore((s) => s.contextMenuReady);
  const autoHide = useAppStore((s) => s.config.capsule_auto_hide);
  const copied = useAppStore((s) => s.clipboardNotice);
  const seconds = useAppStore((s) => s.recordingSeconds);
  const partial = useAppStore((s) => s.partialTranscript);
  const finalText = useAppStore((s) => s.finalTranscript);
  // Only a streaming service sends words while the user speaks; an upload's capsule stays as it
  // was because none arrive.
  const showWords = useAppStore((s) => s.capsuleShowWords);
  const reduced = useReducedMotion();

  const hasError = pipelineError !== null;
  const displayState = hasError ? 'error' : copied ? 'copied' : pipelineState;
  const look = lookOf(displayState);
  const words =
    showWords && (look === 'recording' || look === 'transcribing')
      ? liveWords(finalText, partial)
      : '';

  // How wide the words are on one line. Within a dictation the pill only grows: a partial result
  // revised shorter does not make it twitch.
  const [wordsWidth, setWordsWidth] = useState(0);
  if (words === '' && wordsWidth !== 0) setWordsWidth(0);
  const onWordsWidth = useCallback((width: number) => {
    setWordsWidth((widest) => Math.max(widest, width));
  }, []);

  const situation = { pipelineState, hasError, autoHide, copied, kept, words: wordsWidth };
  const box = capsuleBox({ ...situation, menuOpen: false });
  const shown: Shown = { error: pipelineError, kept, seconds, words };

  // Cross-fade: the previous content stays on top, fading out, while the new one fades in. It
  // keeps what it showed in its last moment: by now the store may hold no error, or a reset
  // timer.
  const [fade, setFade] = useState<{
    look: string;
    shown: Shown;
    leaving: { look: string; shown: Shown } | null;
  }>({ look, shown, leaving: null });
  if (fade.look !== look) {
    setFade({ look, shown, leaving: { look: fade.look, shown: fade.shown } });
  } else if (!sameShown(fade.shown, shown)) {
    setFade({ ...fade, shown });
  }
  const leaving = fade.leaving;
  useEffect(() => {
    if (leaving === null) return;
    const id = setTimeout(() => setFade((f) => ({ ...f, leaving: null })), CROSS_FADE_MS);
    return () => clearTimeout(id);
  }, [leaving]);

  // The open menu holds the keyboard, so it closes as a dictation starts and at each step of
  // one: the user's window has the focus back before the words go out, not the capsule.
  useEffect(() => {
    if (pipelineState !== 'idle' && useAppStore.getState().contextMenuOpen) closeContextMenu();
  }, [pipelineState]);

  useRecordingTimer();
  useDoneTimer(displayState === 'outputting');
  useErrorTimer();
  useClipboardNoticeTimer();

  // One synchroniser for the life of the page: it remembers the window's last size. The pill is
  // never drawn wider than the window asked for so far: a wider look waits for the window to
  // grow (else its ends would be cut square for a frame), a narrower one shrinks at once.
  const [windowWidth, setWindowWidth] = useState<number | null>(null);
  const [sync] = useState(
    () =>
      new CapsuleWindowSync(
        () => {
          const s = useAppStore.getState();
          if (s.contextMenuOpen) s.set({ contextMenuReady: true });
        },
        undefined,
        (size) => setWindowWidth(size.width),
      ),
  );
  const pillWidth =
    windowWidth === null ? box.width : Math.min(box.width, windowWidth - 2 * WINDOW_MARGIN);
  useEffect(() => {
    void sync.update({
      pipelineState,
      hasError,
      menuOpen,
      autoHide,
      copied,
      kept,
      words: wordsWidth,
    });
  }, [sync, pipelineState, hasError, menuOpen, autoHide, copied, kept, wordsWidth]);

  const gesture = useRef(new PointerGesture());

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    gesture.current.down(e.screenX, e.screenY);
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // Capture only keeps moves flowing when the pointer leaves the small pill.
    }
  };
  const onPointerMove = (e: PointerEvent) => {
    if (gesture.current.move(e.screenX, e.screenY)) {
      currentWindow.startDragging().catch(() => {
        // Without a window system drag the pill simply stays where it is.
      });
    }
  };
  const onPointerUp = (e: PointerEvent) => {
    if (e.button !== 0) return;
    if (gesture.current.up() === 'click') onPillClick();
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (!useAppStore.getState().contextMenuOpen)
      useAppStore.getState().set({ contextMenuOpen: true });
  };

  return (
    <div
      className={reduced ? 'capsule-root reduced-motion' : 'capsule-root'}
      onContextMenu={onContextMenu}
      data-display-state={displayState}
    >
      <div
        className={`capsule-pill look-${look}`}
        style={{
          width: pillWidth,
          height: box.height,
          left: `calc(50% - ${pillWidth / 2}px)`,
          top: `calc(50% - ${box.height / 2}px)`,
        }}
        data-testid="capsule-pill"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
      >
        {leaving && !reduced && (
          <div
            className="capsule-content leaving"
            key={`leaving-${leaving.look}`}
            aria-hidden="true"
            inert
            data-testid="capsule-leaving"
          >
            <Content look={leaving.look} shown={leaving.shown} />
          </div>
        )}
        <div className="capsule-content" key={look} data-testid="capsule-content">
          <Content look={look} shown={shown} onWordsWidth={onWordsWidth} />
        </div>
      </div>
      {menuOpen && menuReady && <CapsuleMenu />}
    </div>
  );
}
