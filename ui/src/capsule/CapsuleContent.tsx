import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { isMacPlatform } from '../lib/platform';
import { commands } from '../native';
import { CheckIcon, CloseIcon, LoaderIcon, MicIcon } from '../components/icons';
import { formatElapsed } from './level';
import { LevelMeter } from './LevelMeter';

// Presses on a cancel button belong to the button: they neither start a drag of the window nor
// reach the pill's click handling.
const keepPointer = (e: ReactPointerEvent) => e.stopPropagation();

function CancelButton({ label, failure }: { label: string; failure: string }) {
  return (
    <button
      type="button"
      className="capsule-cancel"
      aria-label={label}
      title={label}
      onPointerDown={keepPointer}
      onPointerUp={keepPointer}
      onClick={(e) => {
        e.stopPropagation();
        commands.abortRecording().catch((error: unknown) => console.error(failure, error));
      }}
    >
      <CloseIcon />
    </button>
  );
}

export function IdleContent() {
  return (
    <span className="capsule-idle" data-testid="capsule-idle">
      <MicIcon size={18} />
    </span>
  );
}

/**
 * What a content shows besides its look. The view passes the live values to the current content
 * and the values of its last moment to the content fading out, so a leaving error keeps its text
 * and a leaving timer its time.
 */
export interface Shown {
  error: string | null;
  /** The failure kept its recording. */
  kept: boolean;
  seconds: number;
  /** The words heard so far, when the capsule shows them (else empty). */
  words: string;
}

/**
 * The words heard so far on one line, clipped at their start so the newest stay in view. A
 * screen reader is told them as they change, without interrupting.
 */
function Words({
  words,
  placeholder,
  onWidth,
}: {
  words: string;
  placeholder?: string;
  /** Told the width of the words on one line whenever it changes. */
  onWidth?: (width: number) => void;
}) {
  const line = useRef<HTMLElement>(null);
  const heard = useRef<HTMLElement>(null);
  // A line too long for the pill loses its start; the cut edge fades rather than halving a letter.
  const [clipped, setClipped] = useState(false);
  useEffect(() => {
    const outer = line.current;
    const inner = heard.current;
    if (!outer || !inner || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const width = inner.getBoundingClientRect().width;
      setClipped(width > outer.clientWidth + 0.5);
      onWidth?.(Math.ceil(width));
    });
    observer.observe(inner);
    observer.observe(outer);
    return () => observer.disconnect();
  }, [onWidth]);
  const shown = words || placeholder || '';
  const className = shown ? 'capsule-text capsule-words' : 'capsule-words empty';
  return (
    <span
      ref={line}
      className={clipped && shown ? `${className} clipped` : className}
      aria-live="polite"
      data-testid="capsule-words"
    >
      <bdi ref={heard}>{shown}</bdi>
    </span>
  );
}

export function RecordingContent({
  seconds,
  words,
  onWordsWidth,
}: {
  seconds: number;
  words: string;
  onWordsWidth?: (width: number) => void;
}) {
  const { t } = useTranslation();
  return (
    <span className="capsule-row">
      <span className="capsule-rec-dot" aria-hidden="true" />
      <LevelMeter />
      <Words words={words} onWidth={onWordsWidth} />
      <span className="capsule-timer" data-testid="capsule-timer">
        {formatElapsed(seconds)}
      </span>
      <CancelButton label={t('capsule.cancelRecording')} failure="Failed to abort recording:" />
    </span>
  );
}

export function TranscribingContent({
  words,
  onWordsWidth,
}: {
  words: string;
  onWordsWidth?: (width: number) => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <span className="capsule-shimmer" aria-hidden="true" />
      <span className="capsule-row">
        <span className="capsule-spinner" aria-hidden="true">
          <LoaderIcon />
        </span>
        <span className="capsule-partial">
          <Words words={words} placeholder={t('capsule.transcribing')} onWidth={onWordsWidth} />
          <span className="capsule-caret" aria-hidden="true" />
        </span>
        <CancelButton label={t('capsule.cancelProcessing')} failure="Failed to abort processing:" />
      </span>
    </>
  );
}

export function PolishingContent() {
  const { t } = useTranslation();
  return (
    <>
      <span className="capsule-row">
        <span className="capsule-dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
        <span className="capsule-text">{t('capsule.thinking')}</span>
        <CancelButton label={t('capsule.cancelPolishing')} failure="Failed to abort polishing:" />
      </span>
      <span className="capsule-progress" aria-hidden="true" />
    </>
  );
}

export function OutputtingContent() {
  const { t } = useTranslation();
  return (
    <span className="capsule-row capsule-row-center">
      <span className="capsule-check" aria-hidden="true">
        <CheckIcon size={14} />
      </span>
      <span className="capsule-text">{t('capsule.done')}</span>
    </span>
  );
}

/** The text was put on the clipboard instead of being typed: the user has to paste it. */
export function CopiedContent() {
  const { t } = useTranslation();
  const shortcut = isMacPlatform() ? 'Cmd+V' : 'Ctrl+V';
  return (
    <span className="capsule-row capsule-row-center" role="status">
      <span className="capsule-check" aria-hidden="true">
        <CheckIcon size={14} />
      </span>
      <span className="capsule-text">{t('capsule.copiedPaste', { shortcut })}</span>
    </span>
  );
}

export function ErrorContent({ text, kept }: { text: string | null; kept: boolean }) {
  const { t } = useTranslation();
  const label = text || t('capsule.errors.unknown');
  return (
    <span className="capsule-row capsule-row-center" role="alert">
      <span className="capsule-error-dot" aria-hidden="true" />
      <span className="capsule-text">
        {kept ? t('capsule.recordingKept', { error: label }) : label}
      </span>
    </span>
  );
}
