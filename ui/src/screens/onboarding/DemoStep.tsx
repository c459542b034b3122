import type React from 'react';
import { useTranslation } from 'react-i18next';
import { CheckIcon, MicIcon } from '../../components/icons';
import { useAppStore } from '../../stores/appStore';
import { BAR_PEAKS, DEMO_STAGES, stageLook, type DemoPhase } from './demo';
import { liveText, type LiveDictation, type LivePhase } from './live';
import { useDemoLoop } from './useDemoLoop';
import { useLiveDictation } from './useLiveDictation';

const PHASE_TEXT: Record<DemoPhase, string> = {
  idle: 'onboarding.test.phaseIdle',
  recording: 'onboarding.test.phaseRecording',
  transcribing: 'onboarding.test.phaseStt',
  complete: 'onboarding.test.phaseDone',
};

/** Stands for the hotkey in the translated sentence, which then shows it as a key cap. */
const HOTKEY_MARK = '\u0000';

/** "Hold [Ctrl+/] to talk", the key cap where the sentence names the hotkey. */
function HotkeyHint({ text, hotkey }: { text: string; hotkey: string }) {
  const [before = '', after = ''] = text.split(HOTKEY_MARK);
  return (
    <div className="hint-chip">
      {before.trim() && <span>{before.trim()}</span>}
      <kbd className="keycap">{hotkey}</kbd>
      {after.trim() && (
        <span className={/^[,.]/.test(after) ? 'tight' : undefined}>{after.trim()}</span>
      )}
    </div>
  );
}

/** The stage each phase of a real dictation stands at; a failure stops where it happened. */
const LIVE_STAGE: Record<Exclude<LivePhase, 'failed'>, DemoPhase> = {
  listening: 'recording',
  transcribing: 'transcribing',
  done: 'complete',
};

const LIVE_TEXT: Record<LivePhase, string> = {
  listening: 'onboarding.test.listening',
  transcribing: 'onboarding.test.phaseStt',
  done: 'onboarding.test.phaseDone',
  failed: 'onboarding.test.failed',
};

function BarsAndDot({ seconds }: { seconds?: number }) {
  return (
    <div className="demo-recording">
      <span className="rec-dot" />
      <span className="bars">
        {BAR_PEAKS.map((peak, i) => (
          <span
            key={i}
            className="bar"
            style={{ '--peak': `${peak}px`, animationDelay: `${i * 0.09}s` } as never}
          />
        ))}
      </span>
      {seconds !== undefined && (
        <span className="demo-seconds">0:{String(seconds).padStart(2, '0')}</span>
      )}
    </div>
  );
}

/** A real dictation: what the pipeline is doing, then the words the user said or the failure. */
function LiveView({ live, hint }: { live: LiveDictation; hint: React.ReactNode }) {
  const { t } = useTranslation();
  const words = liveText(live);
  const stage = live.phase === 'failed' ? null : LIVE_STAGE[live.phase];
  return (
    <div className="step-demo" data-phase={live.phase} data-testid="live-dictation">
      {hint}
      <div className="demo-pill-wrap">
        <div className="demo-pill dark">
          {live.phase === 'listening' && <span className="demo-ring" aria-hidden="true" />}
          {live.phase === 'done' ? <CheckIcon size={20} /> : <MicIcon size={20} />}
        </div>
        <div className="demo-phase" data-testid="demo-phase" role="status">
          {t(LIVE_TEXT[live.phase])}
        </div>
      </div>

      <div className="stage-chips">
        {DEMO_STAGES.map((s) => (
          <span
            key={s.phase}
            className={`stage-chip ${stage ? stageLook(s.phase, stage) : 'pending'}`}
          >
            {t(s.key)}
          </span>
        ))}
      </div>

      <div className="demo-detail" aria-live="polite">
        {live.phase === 'listening' && (
          <>
            <BarsAndDot />
            {words && <div className="demo-text live-partial">{words}</div>}
          </>
        )}
        {live.phase === 'transcribing' && (
          <div className="demo-text">
            <div className="demo-label">{t('onboarding.test.transcribing')}</div>
            <div>
              {words}
              <span className="caret" aria-hidden="true" />
            </div>
          </div>
        )}
        {live.phase === 'done' && (
          <div className="demo-text">
            <div className="demo-label">{t('onboarding.test.youSaid')}</div>
            <div className="live-result" data-testid="live-result">
              {words}
            </div>
            <div className="demo-note">{t('onboarding.test.shownHere')}</div>
          </div>
        )}
        {live.phase === 'failed' && live.failure && (
          <div className="demo-text live-failure" role="alert">
            <div data-testid="live-failure">{t(`errors.${live.failure.kind}`)}</div>
            {live.failure.details && (
              <details>
                <summary>{t('common.details')}</summary>
                <div className="details-text">{live.failure.details}</div>
              </details>
            )}
            <div className="demo-note">{t('onboarding.test.tryAgain')}</div>
          </div>
        )}
      </div>
    </div>
  );
}

export function DemoStep() {
  const { t } = useTranslation();
  const hotkey = useAppStore((s) => s.config.hotkey);
  const hold = useAppStore((s) => s.config.hotkey_mode) === 'hold';
  const demoText = t('onboarding.test.demoRaw');
  const { phase, seconds, revealed } = useDemoLoop(demoText);
  const live = useLiveDictation();

  const hint = (
    <HotkeyHint
      text={t(hold ? 'onboarding.test.holdHint' : 'onboarding.test.pressHint', {
        hotkey: HOTKEY_MARK,
      })}
      hotkey={hotkey}
    />
  );
  if (live) return <LiveView live={live} hint={hint} />;

  return (
    <div className="step-demo" data-phase={phase}>
      {hint}

      <div className="demo-pill-wrap">
        <div className={phase === 'idle' ? 'demo-pill light' : 'demo-pill dark'}>
          {phase === 'recording' && <span className="demo-ring" aria-hidden="true" />}
          {phase === 'complete' ? <CheckIcon size={20} /> : <MicIcon size={20} />}
        </div>
        <div className="demo-phase" data-testid="demo-phase">
          {t(phase === 'idle' && !hold ? 'onboarding.test.phaseIdleToggle' : PHASE_TEXT[phase])}
        </div>
      </div>

      <div className="stage-chips">
        {DEMO_STAGES.map((stage) => (
          <span key={stage.phase} className={`stage-chip ${stageLook(stage.phase, phase)}`}>
            {t(stage.key)}
          </span>
        ))}
      </div>

      <div className="demo-detail" aria-hidden={phase === 'idle'}>
        {phase === 'recording' && <BarsAndDot seconds={seconds} />}
        {phase === 'transcribing' && (
          <div className="demo-text">
            <div className="demo-label">{t('onboarding.test.transcribing')}</div>
            <div>
              {demoText.slice(0, revealed)}
              <span className="caret" aria-hidden="true" />
            </div>
          </div>
        )}
        {phase === 'complete' && (
          <div className="demo-text">
            <div className="demo-label">{t('onboarding.test.result')}</div>
            <div>{demoText}</div>
          </div>
        )}
      </div>
    </div>
  );
}
