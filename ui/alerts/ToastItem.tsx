// One toast card: icon, title and body, then Watch Now (or the toast's own action) and a
// close button. The newest card takes the keyboard focus only when nothing else holds it.
import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';
import type { Toast } from './notifications';

export interface ToastItemProps {
  toast: Toast;
  onWatch: () => void;
  onDismiss: () => void;
  isLatest: boolean;
}

/** Nothing holds the focus, or another toast does (a newer toast may take it over). */
function focusIsFree(active: Element | null): boolean {
  return !active || active === document.body || active.closest('.toast-notification') !== null;
}

/**
 * While the card is the newest, focus `ref` (so Enter acts and Escape dismisses) unless a
 * text field, the player or a panel holds the focus; when the card stops being the newest or
 * leaves, hand the focus back to where it was taken from.
 */
function useLatestFocus(ref: RefObject<HTMLButtonElement | null>, isLatest: boolean): void {
  useEffect(() => {
    const button = ref.current;
    if (!isLatest || !button) return;
    const active = document.activeElement;
    if (!focusIsFree(active)) return;
    const previous = active instanceof HTMLElement && active !== document.body && active !== button ? active : null;
    button.focus();
    return () => {
      const now = document.activeElement;
      // The user moved on to something else: leave the focus there.
      if (now && now !== button && now !== document.body) return;
      if (previous?.isConnected) previous.focus();
      else if (now === button) button.blur();
    };
  }, [ref, isLatest]);
}

export function ToastItem({ toast, onWatch, onDismiss, isLatest }: ToastItemProps) {
  const actionRef = useRef<HTMLButtonElement>(null);
  useLatestFocus(actionRef, isLatest);

  const hasChannel = Boolean(toast.channelId);
  const hasAction = !hasChannel && Boolean(toast.onAction);

  // Escape on the focused button closes this toast only, not a panel or screen beneath it.
  const onActionKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    onDismiss();
  };

  const runAction = () => {
    toast.onAction?.();
    onDismiss();
  };

  return (
    <div className="toast-notification" role="status">
      <div className="toast-header">
        <span className="toast-icon" aria-hidden="true">
          🔔
        </span>
        <div className="toast-content">
          <div className="toast-title">{toast.title}</div>
          <div className="toast-body">{toast.body}</div>
        </div>
      </div>
      <div className="toast-actions">
        {hasChannel && (
          <button type="button" ref={actionRef} className="toast-watch" onClick={onWatch} onKeyDown={onActionKeyDown}>
            Watch Now
          </button>
        )}
        {hasAction && (
          <button type="button" ref={actionRef} className="toast-watch" onClick={runAction} onKeyDown={onActionKeyDown}>
            {toast.actionLabel || 'View'}
          </button>
        )}
        <button type="button" className="toast-close" onClick={onDismiss}>
          {hasChannel || hasAction ? 'Dismiss' : 'OK'}
        </button>
      </div>
    </div>
  );
}
