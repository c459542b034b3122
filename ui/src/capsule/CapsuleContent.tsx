import type { PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';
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

export function RecordingContent() {
  const { t } = useTranslation();
  const seconds = useAppStore((s) => s.recordingSeconds);
  return (
    <span className="capsule-row">
      <span className="capsule-rec-dot" aria-hidden="true" />
      <LevelMeter />
      <span className="capsule-timer" data-testid="capsule-timer">
        {formatElapsed(seconds)}
      </span>
      <CancelButton label={t('capsule.cancelRecording')} failure="Failed to abort recording:" />
    </span>
  );
}

export function TranscribingContent() {
  const { t } = useTranslation();
  const partial = useAppStore((s) => s.partialTranscript);
  return (
    <>
      <span className="capsule-shimmer" aria-hidden="true" />
      <span className="capsule-row">
        <span className="capsule-spinner" aria-hidden="true">
          <LoaderIcon />
        </span>
        <span className="capsule-partial">
          {/* Clipped at its start: the latest words of a long transcript stay in view. */}
          <span className="capsule-text capsule-partial-text">
            <bdi>{partial || t('capsule.transcribing')}</bdi>
          </span>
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

export function ErrorContent({ text }: { text: string | null }) {
  const { t } = useTranslation();
  return (
    <span className="capsule-row capsule-row-center" role="alert">
      <span className="capsule-error-dot" aria-hidden="true" />
      <span className="capsule-text">{text || t('capsule.errors.unknown')}</span>
    </span>
  );
}
