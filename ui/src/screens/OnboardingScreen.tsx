import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import {
  canGoNext,
  ONBOARDING_STEPS,
  onboardingBack,
  onboardingNext,
  skipOnboarding,
} from '../app/onboarding';
import { CloseIcon } from '../components/icons';
import { currentWindow } from '../native';
import { useAppStore } from '../stores/appStore';
import { DemoStep } from './onboarding/DemoStep';
import { DoneStep } from './onboarding/DoneStep';
import { KeyStep } from './onboarding/KeyStep';
import { WelcomeStep } from './onboarding/WelcomeStep';

const TITLES: readonly { title: string; sub?: string }[] = [
  { title: 'onboarding.steps.welcome', sub: 'onboarding.steps.welcomeSub' },
  { title: 'onboarding.steps.speechRecognition', sub: 'onboarding.steps.speechRecognitionSub' },
  { title: 'onboarding.steps.howItWorks', sub: 'onboarding.steps.howItWorksSub' },
  { title: 'onboarding.steps.setupComplete' },
];

const SLIDE_MS = 200;

function StepContent({ step }: { step: number }) {
  switch (step) {
    case 0:
      return <WelcomeStep />;
    case 1:
      return <KeyStep />;
    case 2:
      return <DemoStep />;
    default:
      return <DoneStep />;
  }
}

/** Keeps the step that was just left on screen for the length of its slide-out. */
function useLeavingStep(step: number): number | null {
  const [shown, setShown] = useState(step);
  const [leaving, setLeaving] = useState<number | null>(null);
  if (shown !== step) {
    setShown(step);
    setLeaving(shown);
  }
  useEffect(() => {
    if (leaving === null) return;
    const timer = setTimeout(() => setLeaving(null), SLIDE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);
  return leaving;
}

function dragWindow(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
  currentWindow.startDragging().catch(() => {
    // Not every host can move the window from the page.
  });
}

/**
 * The page's close button does what the window's own does: the window goes (to the tray) and
 * Sayo keeps running; quitting is the tray's and the capsule menu's business.
 */
function closeWindow() {
  currentWindow
    .hide()
    .catch((error: unknown) => console.error('Failed to hide the window:', error));
}

export function OnboardingScreen() {
  const { t } = useTranslation();
  const step = useAppStore((s) => s.onboardingStep);
  const key = useAppStore((s) => s.config.stt_custom_api_key);
  const testing = useAppStore((s) => s.sttTestStatus) === 'testing';
  const leaving = useLeavingStep(step);
  const heading = useRef<HTMLHeadingElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const shownStep = useRef(step);

  // Moving to another step puts the keyboard focus on it: on its field when it asks for one,
  // otherwise on its heading, so Tab goes on from there (the button pressed may be gone or
  // disabled on the new step).
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    const field = content.current?.querySelector<HTMLElement>('input');
    (field ?? heading.current)?.focus();
  }, [step]);
  const last = step === ONBOARDING_STEPS - 1;
  const { title, sub } = TITLES[Math.min(Math.max(step, 0), TITLES.length - 1)] ?? {
    title: 'onboarding.steps.welcome',
  };

  return (
    <div className="onboarding">
      <div className="onboarding-bar" onMouseDown={dragWindow} data-testid="onboarding-bar">
        <button
          type="button"
          className="icon-btn"
          aria-label={t('onboarding.layout.close')}
          title={t('onboarding.layout.close')}
          onClick={closeWindow}
        >
          <CloseIcon />
        </button>
      </div>
      <div className="onboarding-body">
        <div className="onboarding-top">
          <div
            className="dots"
            role="progressbar"
            aria-label={t('onboarding.layout.progress', {
              current: step + 1,
              total: ONBOARDING_STEPS,
            })}
            aria-valuetext={t('onboarding.layout.progress', {
              current: step + 1,
              total: ONBOARDING_STEPS,
            })}
            aria-valuemin={1}
            aria-valuemax={ONBOARDING_STEPS}
            aria-valuenow={step + 1}
          >
            {Array.from({ length: ONBOARDING_STEPS }, (_, i) => (
              <span
                key={i}
                className={i === step ? 'dot current' : i < step ? 'dot done' : 'dot'}
              />
            ))}
          </div>
          <button type="button" className="btn btn-ghost" onClick={() => void skipOnboarding()}>
            {t('onboarding.layout.skip')}
          </button>
        </div>
        <h1 className="onboarding-title" ref={heading} tabIndex={-1}>
          {t(title)}
        </h1>
        {sub && <p className="muted onboarding-sub">{t(sub)}</p>}
        <div className="onboarding-stage">
          {leaving !== null && (
            <div
              className="onboarding-content leaving"
              aria-hidden="true"
              inert
              key={`out-${leaving}`}
            >
              <StepContent step={leaving} />
            </div>
          )}
          <div className="onboarding-content entering" key={`in-${step}`} ref={content}>
            <StepContent step={step} />
          </div>
        </div>
      </div>
      <div className="onboarding-footer">
        <button
          type="button"
          className="btn"
          style={{ visibility: step === 0 ? 'hidden' : 'visible' }}
          disabled={step === 0}
          onClick={() => void onboardingBack()}
        >
          {t('onboarding.layout.back')}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!canGoNext(step, key, testing)}
          onClick={() => void onboardingNext()}
        >
          {t(last ? 'onboarding.steps.getStarted' : 'onboarding.layout.next')}
        </button>
      </div>
    </div>
  );
}
