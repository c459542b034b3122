import { useTranslation } from 'react-i18next';
import { commands, emitTo, exitApp, mainWindow } from '../native';
import { useAppStore } from '../stores/appStore';

export function closeContextMenu(): void {
  const { set } = useAppStore.getState();
  set({ contextMenuReady: false });
  set({ contextMenuOpen: false });
}

async function openMainWindowAt(fragment: string): Promise<void> {
  const quietly = async (op: () => Promise<unknown>) => {
    try {
      await op();
    } catch {
      // The main window may be gone or busy; the capsule keeps working.
    }
  };
  await quietly(mainWindow.show);
  await quietly(mainWindow.setFocus);
  await quietly(() => emitTo('main', 'navigate', fragment));
}

/** The capsule's right-click menu, drawn above the pill once the window has grown for it. */
export function CapsuleMenu() {
  const { t } = useTranslation();
  const autoHide = useAppStore((s) => s.config.capsule_auto_hide);

  const openAt = (fragment: string) => () => {
    closeContextMenu();
    void openMainWindowAt(fragment);
  };

  const toggleAutoHide = async () => {
    try {
      await commands.setCapsuleAutoHide(!autoHide);
    } catch (error) {
      console.error('Failed to set capsule auto-hide:', error);
    }
    closeContextMenu();
  };

  const exit = () => {
    closeContextMenu();
    exitApp(0).catch((error: unknown) => console.error('Failed to exit:', error));
  };

  return (
    <>
      <div
        className="capsule-menu-layer"
        data-testid="capsule-menu-layer"
        onClick={closeContextMenu}
      />
      <ul className="capsule-menu" role="menu">
        <MenuItem label={t('capsule.menu.openMainWindow')} onSelect={openAt('#/')} />
        <li className="capsule-menu-separator" role="separator" />
        <MenuItem
          label={autoHide ? t('capsule.menu.keepVisible') : t('capsule.menu.hideWhenIdle')}
          onSelect={() => void toggleAutoHide()}
        />
        <MenuItem label={t('capsule.menu.settings')} onSelect={openAt('#/settings')} />
        <MenuItem label={t('capsule.menu.history')} onSelect={openAt('#/history')} />
        <MenuItem label={t('capsule.menu.exit')} onSelect={exit} danger />
      </ul>
    </>
  );
}

function MenuItem(props: { label: string; onSelect: () => void; danger?: boolean }) {
  return (
    <li role="none">
      <button
        type="button"
        role="menuitem"
        className={props.danger ? 'capsule-menu-item danger' : 'capsule-menu-item'}
        onClick={props.onSelect}
      >
        {props.label}
      </button>
    </li>
  );
}
