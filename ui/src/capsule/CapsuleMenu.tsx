import { useEffect, useRef, type KeyboardEvent } from 'react';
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

  // While the menu is open the shell gives the capsule the keyboard and the pointer: Escape, a
  // click anywhere outside the menu and the window losing the input all close it.
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    list.current?.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        closeContextMenu();
      }
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', closeContextMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', closeContextMenu);
    };
  }, []);

  // Up and down move between the items, round the ends.
  const onListKey = (e: KeyboardEvent<HTMLUListElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = [...e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const step = e.key === 'ArrowDown' ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  };

  return (
    <>
      <div
        className="capsule-menu-layer"
        data-testid="capsule-menu-layer"
        onClick={closeContextMenu}
      />
      <ul className="capsule-menu" role="menu" ref={list} onKeyDown={onListKey}>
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
        // The pointer takes the keyboard's place: one item is highlighted, never two.
        onPointerEnter={(e) => e.currentTarget.focus()}
        onClick={props.onSelect}
      >
        {props.label}
      </button>
    </li>
  );
}
