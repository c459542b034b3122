import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useToastStore, type ToastKind } from '../stores/toastStore';
import { CloseIcon } from './icons';

const ICONS: Record<ToastKind, string> = { success: '✓', error: '!', info: 'i' };

/**
 * Stacked notices in the top-right corner; each leaves after three seconds. Each has a close
 * button, and Escape dismisses the newest one, so none needs a mouse.
 */
export function Toasts() {
  const { t } = useTranslation();
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const newest = toasts.at(-1)?.id;

  useEffect(() => {
    if (newest === undefined) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      dismiss(newest);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [newest, dismiss]);

  return (
    <div className="toast-host" aria-live="polite">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`toast toast-${toast.kind}`}
          role={toast.kind === 'error' ? 'alert' : 'status'}
          onClick={() => dismiss(toast.id)}
        >
          <span className="toast-icon" aria-hidden="true">
            {ICONS[toast.kind]}
          </span>
          <span className="toast-body">
            <span className="toast-text">{toast.text}</span>
            {toast.details && (
              // Opening the disclosure must not dismiss the notice as a click on it does.
              <details className="toast-details" onClick={(e) => e.stopPropagation()}>
                <summary>{t('common.details')}</summary>
                <code>{toast.details}</code>
              </details>
            )}
          </span>
          <button
            type="button"
            className="toast-close"
            aria-label={t('common.dismiss')}
            title={t('common.dismiss')}
            onClick={(e) => {
              e.stopPropagation();
              dismiss(toast.id);
            }}
          >
            <CloseIcon size={10} />
          </button>
        </div>
      ))}
    </div>
  );
}
