import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { commands } from '../../native';
import type { DesktopInfo } from '../../native/commands';

/**
 * Where no global shortcut service takes the hotkey (a Wayland desktop without the
 * GlobalShortcuts portal: sway, older GNOME), says so and shows what to bind in the desktop's
 * own configuration for the configured shortcut and mode. Renders nothing elsewhere.
 */
export function ShortcutServiceNotice({ shortcut, mode }: { shortcut: string; mode: string }) {
  const { t } = useTranslation();
  const [desktop, setDesktop] = useState<DesktopInfo | null>(null);

  // The bindings name the shortcut: asked again whenever it changes.
  useEffect(() => {
    let live = true;
    commands
      .getDesktop()
      .then((info) => live && setDesktop(info))
      .catch(() => live && setDesktop(null));
    return () => {
      live = false;
    };
  }, [shortcut]);

  if (!desktop || desktop.session !== 'wayland' || desktop.hotkey.backend !== 'none') return null;
  const lines = mode === 'toggle' ? desktop.bindings.toggle : desktop.bindings.hold;
  const pressOnly = desktop.compositor !== 'sway' && desktop.compositor !== 'hyprland';
  return (
    <div className="shortcut-service-notice" role="note" data-testid="shortcut-service-notice">
      <p>{t('settings.shortcutService.title')}</p>
      <p>{t(`settings.shortcutService.${desktop.compositor}`)}</p>
      <pre className="shortcut-service-lines">
        <code>{lines.join('\n')}</code>
      </pre>
      {pressOnly && mode !== 'toggle' && <p>{t('settings.shortcutService.toggleOnly')}</p>}
    </div>
  );
}
