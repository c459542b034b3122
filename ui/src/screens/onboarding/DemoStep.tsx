import { useTranslation } from 'react-i18next';
import { CheckIcon, MicIcon } from '../../components/icons';
import { useAppStore } from '../../stores/appStore';
import { BAR_PEAKS, DEMO_STAGES, stageLook, type DemoPhase } from './demo';
import { useDemoLoop } from './useDemoLoop';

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

export function DemoStep() {
  const { t } = useTranslation();
  const hotkey = useAppStore((s) => s.config.hotkey);
  const hold = useAppStore((s) => s.config.hotkey_mode) === 'hold';
  const demoText = t('onboarding.test.demoRaw');
  const { phase, seconds, revealed } = useDemoLoop(demoText);

  return (
    <div className="step-demo" data-phase={phase}>
      <HotkeyHint
        text={t(hold ? 'onboarding.test.holdHint' : 'onboarding.test.pressHint', {
          hotkey: HOTKEY_MARK,
        })}
        hotkey={hotkey}
      />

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
        {phase === 'recording' && (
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
            <span className="demo-seconds">0:{String(seconds).padStart(2, '0')}</span>
          </div>
        )}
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
