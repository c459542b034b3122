import { useEffect, useId, useRef, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useConfirmStore, type ConfirmRequest } from '../stores/confirmStore';

const FOCUSABLE = 'button:not([disabled]), [href], input, select, textarea, [tabindex="0"]';

/**
 * The app's own yes/no dialog, in the page's language. It is modal: the page behind it is inert,
 * Tab and Shift+Tab stay inside it, Escape answers no, and the yes button has the focus, so Enter
 * answers yes. The focus goes back where it was when the dialog closes.
 */
function Dialog({ request }: { request: ConfirmRequest }) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const yes = useRef<HTMLButtonElement>(null);
  const messageId = useId();

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // Everything else on the page is out of reach while the question is open.
    const others: Element[] = [];
    for (let node: Element | null = box.current; node && node !== document.body;) {
      const parent: Element | null = node.parentElement;
      for (const sibling of Array.from(parent?.children ?? [])) {
        if (sibling !== node && !sibling.hasAttribute('inert')) others.push(sibling);
      }
      node = parent;
    }
    for (const el of others) el.setAttribute('inert', '');
    yes.current?.focus();
    return () => {
      for (const el of others) el.removeAttribute('inert');
      if (before?.isConnected) before.focus();
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      request.answer(false);
      return;
    }
    if (e.key !== 'Tab') return;
    const items = Array.from(box.current?.querySelectorAll<HTMLElement>(FOCUSABLE) ?? []);
    const first = items[0];
    const last = items.at(-1);
    if (!first || !last) return;
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="dialog-backdrop" data-testid="confirm-dialog">
      <div
        ref={box}
        className="dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={messageId}
        onKeyDown={onKeyDown}
      >
        <p id={messageId} className="dialog-message">
          {request.message}
        </p>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => request.answer(false)}>
            {t('common.cancel')}
          </button>
          <button
            ref={yes}
            type="button"
            className={request.danger ? 'btn btn-danger-solid' : 'btn btn-primary'}
            onClick={() => request.answer(true)}
          >
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows the first waiting question, if any. */
export function ConfirmHost() {
  const request = useConfirmStore((s) => s.queue[0]);
  return request ? <Dialog key={request.id} request={request} /> : null;
}
