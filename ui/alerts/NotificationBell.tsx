// The bell in the guide's top bar: an unseen count polled every 5 s, and a panel listing the
// history as it was when opened (opening marks everything seen).
import { useEffect, useRef, useState } from 'react';
import { BellIcon } from '../components/icons';
import { isToastKey } from '../components/modal';
import {
  BELL_POLL_MS,
  clearNotificationHistory,
  countUnseenNotifications,
  formatNotificationAge,
  getNotificationHistory,
  isUpdateEntry,
  markNotificationsSeen,
  type NotificationEntry,
} from './notifications';
import { watchChannel, type PlayHandler } from './watch';

export interface NotificationBellProps {
  onPlay?: PlayHandler;
  onOpenSettings?: (tab: string) => void;
}

export function NotificationBell({ onPlay, onOpenSettings }: NotificationBellProps) {
  const [count, setCount] = useState(() => countUnseenNotifications());
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<NotificationEntry[]>([]);
  const wrapperRef = useRef<HTMLDivElement>(null);
  const pollRef = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    setCount(countUnseenNotifications());
    pollRef.current = setInterval(() => setCount(countUnseenNotifications()), BELL_POLL_MS);
    return () => {
      if (pollRef.current !== null) clearInterval(pollRef.current);
      pollRef.current = null;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!wrapperRef.current?.contains(event.target as Node)) setOpen(false);
    };
    // Caught on the way down so the guide's own Escape handling never sees it. A focused
    // toast keeps its Escape for itself.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || isToastKey(event)) return;
      event.stopPropagation();
      setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setEntries(getNotificationHistory());
    markNotificationsSeen();
    setCount(0);
    setOpen(true);
  };

  const clearAll = () => {
    clearNotificationHistory();
    setEntries([]);
    setCount(0);
  };

  const watch = (entry: NotificationEntry) => {
    if (!onPlay || !entry.channelId) return;
    if (watchChannel(entry.channelId, onPlay, '[NotificationBell]')) setOpen(false);
  };

  const openUpdate = () => {
    onOpenSettings?.('about');
    setOpen(false);
  };

  const now = Date.now();
  return (
    <div className="notification-bell-wrapper" ref={wrapperRef}>
      <button
        type="button"
        className={'epg-top-btn notification-bell' + (count > 0 ? ' has-unseen' : '')}
        title="Notifications"
        onClick={toggle}
      >
        <BellIcon />
        {count > 0 && <span className="notification-badge">{count}</span>}
      </button>
      {open && (
        <div className="notification-panel">
          <div className="notification-panel-header">
            <span className="notification-panel-title">Notifications</span>
            {entries.length > 0 && (
              <button type="button" className="notification-clear" onClick={clearAll}>
                Clear all
              </button>
            )}
          </div>
          <div className="notification-panel-list">
            {entries.length === 0 ? (
              <div className="notification-empty">No notifications yet</div>
            ) : (
              entries.map((entry) => (
                <div key={entry.id} className={'notification-item' + (entry.seen ? '' : ' unseen')}>
                  <div className="notification-item-content">
                    <div className="notification-item-title">{entry.title}</div>
                    <div className="notification-item-body">{entry.body}</div>
                    <div className="notification-item-time">{formatNotificationAge(entry.timestamp, now)}</div>
                  </div>
                  {entry.channelId && onPlay && (
                    <button type="button" className="notification-item-watch" onClick={() => watch(entry)}>
                      Watch
                    </button>
                  )}
                  {isUpdateEntry(entry) && (
                    <button type="button" className="notification-item-watch" onClick={openUpdate}>
                      Update
                    </button>
                  )}
                </div>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}
