import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CheckIcon, KeyboardIcon, MenuIcon, MoveIcon, PointerIcon } from '../../components/icons';
import { isMacPlatform } from '../../lib/platform';
import { commands } from '../../native';
import { useAppStore } from '../../stores/appStore';

export function DoneStep() {
  const { t } = useTranslation();
  const hotkey = useAppStore((s) => s.config.hotkey);
  const tips: { icon: ReactNode; title: ReactNode; line: string }[] = [
    {
      icon: <KeyboardIcon />,
      title: (
        <>
          {t('onboarding.done.holdPress')} <kbd className="keycap small">{hotkey}</kbd>
        </>
      ),
      line: t('onboarding.done.holdPressSub'),
    },
    {
      icon: <PointerIcon />,
      title: t('onboarding.done.clickCapsule'),
      line: t('onboarding.done.clickCapsuleSub'),
    },
    {
      icon: <MoveIcon />,
      title: t('onboarding.done.dragToReposition'),
      line: t('onboarding.done.dragToRepositionSub'),
    },
    {
      icon: <MenuIcon />,
      title: t('onboarding.done.rightClickMenu'),
      line: t('onboarding.done.restoreCapsuleSub'),
    },
  ];
  return (
    <div className="step-done">
      <div className="done-check" aria-hidden="true">
        <CheckIcon size={26} />
      </div>
      <h2 className="step-heading">{t('onboarding.done.title')}</h2>
      <p className="muted">{t('onboarding.done.capsuleAppearsWhenRecording')}</p>
      <ul className="tips">
        {tips.map((tip, i) => (
          <li key={i} className="tip">
            <span className="tip-icon">{tip.icon}</span>
            <span>
              <span className="tip-title">{tip.title}</span>
              <span className="tip-line">{tip.line}</span>
            </span>
          </li>
        ))}
      </ul>
      {isMacPlatform() && <PermissionBox />}
    </div>
  );
}

/** macOS only: typing into other programs needs the accessibility grant. */
function PermissionBox() {
  const { t } = useTranslation();
  const [granted, setGranted] = useState<boolean | null>(null);
  const [later, setLater] = useState(false);

  const check = () =>
    commands
      .checkAccessibilityPermission()
      .then(setGranted)
      .catch((error: unknown) => console.error('Failed to check accessibility permission:', error));

  useEffect(() => {
    void check();
  }, []);

  if (granted === null || later) return null;
  if (granted) {
    return <div className="permission-box ok">{t('onboarding.done.accessibilityGranted')}</div>;
  }
  return (
    <div className="permission-box">
      <p>{t('onboarding.done.accessibilityRequired')}</p>
      <div className="permission-actions">
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            commands
              .requestAccessibilityPermission()
              .catch((error: unknown) => console.error('Permission request failed:', error))
              .finally(() => void check());
          }}
        >
          {t('onboarding.done.grantPermission')}
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => setLater(true)}>
          {t('onboarding.done.grantLater')}
        </button>
      </div>
    </div>
  );
}
