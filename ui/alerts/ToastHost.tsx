// The toast sink while the ready screen shows: a stack of toast cards in the lower right
// corner, each closed by its own 20-second timer, and the update notice from the app root.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onDocumentEvent } from '../platform/events';
import {
  TOAST_DURATION_MS,
  addNotificationHistory,
  createIdSource,
  registerToastSink,
  type Toast,
  type ToastRequest,
} from './notifications';
import { ToastItem } from './ToastItem';
import { watchChannel, type PlayHandler } from './watch';

export interface ToastHostProps {
  onPlay?: PlayHandler;
  onOpenSettings?: (tab: string) => void;
}

const nextToastId = createIdSource();

export const UPDATE_TOAST_BODY = 'A new version is ready to download and install.';

export function ToastHost({ onPlay, onOpenSettings }: ToastHostProps) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const callbacks = useRef({ onPlay, onOpenSettings });
  useEffect(() => {
    callbacks.current = { onPlay, onOpenSettings };
  }, [onPlay, onOpenSettings]);

  const dismiss = useCallback((id: number) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const show = useCallback(
    (request: ToastRequest) => {
      const id = nextToastId();
      setToasts((list) => [...list, { ...request, id }]);
      timers.current.set(
        id,
        setTimeout(() => dismiss(id), TOAST_DURATION_MS),
      );
    },
    [dismiss],
  );

  useEffect(() => registerToastSink(show), [show]);

  useEffect(
    () =>
      onDocumentEvent('velmora-update-available', (detail) => {
        if (!detail?.version) return;
        const title = 'Update Available: v' + detail.version;
        show({
          title,
          body: UPDATE_TOAST_BODY,
          actionLabel: 'View Update',
          onAction: () => callbacks.current.onOpenSettings?.('about'),
        });
        addNotificationHistory({ title, body: UPDATE_TOAST_BODY });
      }),
    [show],
  );

  // The host leaves with the ready screen: no removal timer may outlive it.
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const watch = (toast: Toast) => {
    const play = callbacks.current.onPlay;
    if (!play || !toast.channelId) return;
    if (watchChannel(toast.channelId, play, '[Toast]')) dismiss(toast.id);
  };

  if (toasts.length === 0) return null;
  return (
    <div className="toast-container">
      {toasts.map((toast, i) => (
        <ToastItem
          key={toast.id}
          toast={toast}
          isLatest={i === toasts.length - 1}
          onWatch={() => watch(toast)}
          onDismiss={() => dismiss(toast.id)}
        />
      ))}
    </div>
  );
}
