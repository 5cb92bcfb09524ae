// The settings page: a modal panel over the guide with a sidebar of seven tabs. The guide
// screen mounts it on opening and unmounts it on close, so every opening starts afresh.
// While open it holds the keyboard focus (the guide's keys ignore focus inside the
// backdrop) and gives it back on close.
import { useEffect, useRef, useState } from 'react';
import { getFollows, getReminders, listReminders, removeReminder, unfollowShow } from '../alerts/reminders';
import {
  type Connection,
  connectionDisplayName,
  getActiveConnection,
  loadConnections,
  updateConnection,
} from '../platform/connections';
import { isToastKey, useBackdropClose } from '../components/modal';
import { useGuideStore } from '../guide-state/store';
import { AboutTab } from './AboutTab';
import { AccountsTab, type RenameState } from './AccountsTab';
import { ConnectionTab } from './ConnectionTab';
import { FavoritesTab } from './FavoritesTab';
import { FavoritesTransfer } from './favoritesTransfer';
import { GeneralTab } from './GeneralTab';
import { PlaybackTab } from './PlaybackTab';
import { RemindersTab } from './RemindersTab';
import { ServerListEditor } from './serverList';
import { SETTINGS_TABS, type SettingsTabId, isSettingsTabId } from './settingsTabs';
import { StatusLine } from './statusLine';
import type { Density } from './theme';
import { useOwned } from '../platform/useOwned';

export interface SettingsPageProps {
  onClose(): void;
  onDensityChange?: (mode: Density) => void;
  onSwitchAccount?: (connectionId: string) => void;
  onAddConnection?: () => void;
  onRemoveConnection?: (connectionId: string) => void;
  defaultTab?: string;
  /**
   * Raised by the host each time it asks for `defaultTab` again; while the page is open a new
   * request moves it to that tab (a toast's "View Update" with the page already open).
   */
  tabRequest?: number;
}

export function SettingsPage(props: SettingsPageProps) {
  const { onDensityChange, onSwitchAccount, onAddConnection, onRemoveConnection } = props;
  const [tab, setTab] = useState<SettingsTabId>(() =>
    isSettingsTabId(props.defaultTab) ? props.defaultTab : 'general',
  );
  const [seenRequest, setSeenRequest] = useState(props.tabRequest);
  if (props.tabRequest !== seenRequest) {
    setSeenRequest(props.tabRequest);
    if (isSettingsTabId(props.defaultTab)) setTab(props.defaultTab);
  }
  const favorites = useGuideStore((s) => s.favorites);
  const setFavorites = useGuideStore((s) => s.setFavorites);
  const allChannels = useGuideStore((s) => s.allChannels);
  const [reminders, setReminders] = useState(listReminders);
  const [follows, setFollows] = useState(getFollows);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const [renaming, setRenamingState] = useState<RenameState | null>(null);
  const [confirmingRemove, setConfirmingRemove] = useState<string | null>(null);

  const status = useOwned(() => new StatusLine());
  // Through a ref: a remount in development's double effects makes a new status line.
  const statusRef = useRef(status);
  statusRef.current = status;
  const transfer = useOwned(() => new FavoritesTransfer((text, ms) => statusRef.current.show(text, ms)));
  const editor = useOwned(() => new ServerListEditor(getActiveConnection()));

  const panelRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(props.onClose);
  onCloseRef.current = props.onClose;
  // Read synchronously by the key listener and the rename field's blur.
  const renameRef = useRef<RenameState | null>(null);
  const setRenaming = (next: RenameState | null) => {
    renameRef.current = next;
    setRenamingState(next);
  };

  const keepFocus = () => {
    const panel = panelRef.current;
    if (panel && !panel.contains(document.activeElement)) panel.focus({ preventScroll: true });
  };

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panelRef.current?.focus({ preventScroll: true });
    const onKey = (event: KeyboardEvent) => {
      if (isToastKey(event)) return;
      const panel = panelRef.current;
      // Focus fell out of the page (a focused control went away): take it back, and keep
      // the key from the guide underneath. Focus on another overlay (a toast) is left alone.
      const lost = document.activeElement === null || document.activeElement === document.body;
      const inside = !!panel && panel.contains(document.activeElement);
      if (lost) panel?.focus({ preventScroll: true });
      if (lost || (inside && event.key === 'Escape')) event.stopPropagation();
      if (event.key !== 'Escape') return;
      if (renameRef.current) {
        renameRef.current = null;
        setRenamingState(null);
      } else {
        onCloseRef.current();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      if (previous?.isConnected) previous.focus({ preventScroll: true });
    };
  }, []);

  useEffect(keepFocus, [tab, renaming, confirmingRemove, confirmingClear]);

  const now = Date.now();
  const upcoming = reminders.filter((r) => r.startTime > now).sort((a, b) => a.startTime - b.startTime);
  const favoriteCount = favorites.size;

  const finishRename = () => {
    const edit = renameRef.current;
    if (!edit) return;
    const name = edit.text.trim();
    const stored = loadConnections().find((c) => c.id === edit.id);
    if (stored && name !== '' && name !== stored.name) updateConnection({ ...stored, name });
    setRenaming(null);
  };

  const closeAfter = (action: () => void) => {
    action();
    props.onClose();
  };

  const backdrop = useBackdropClose(props.onClose);

  let content;
  switch (tab) {
    case 'general':
      content = <GeneralTab onDensityChange={onDensityChange} />;
      break;
    case 'playback':
      content = <PlaybackTab />;
      break;
    case 'accounts':
      content = (
        <AccountsTab
          renaming={renaming}
          confirmingRemove={confirmingRemove}
          onStartRename={(c: Connection) => setRenaming({ id: c.id, text: c.name || connectionDisplayName(c) })}
          onRenameText={(text) => renameRef.current && setRenaming({ ...renameRef.current, text })}
          onFinishRename={finishRename}
          onConfirmingRemove={setConfirmingRemove}
          onSwitch={onSwitchAccount && ((id) => closeAfter(() => onSwitchAccount(id)))}
          onRemove={(id) =>
            closeAfter(() => {
              onRemoveConnection?.(id);
              setConfirmingRemove(null);
            })
          }
          onAdd={onAddConnection && (() => closeAfter(onAddConnection))}
        />
      );
      break;
    case 'servers':
      content = <ConnectionTab editor={editor} />;
      break;
    case 'favorites':
      content = (
        <FavoritesTab
          count={favoriteCount}
          transfer={transfer}
          status={status}
          confirming={confirmingClear}
          onConfirmingChange={setConfirmingClear}
          onClear={() => {
            setFavorites(new Set());
            setConfirmingClear(false);
            status.show('Favorites cleared.');
          }}
        />
      );
      break;
    case 'reminders':
      content = (
        <RemindersTab
          follows={follows}
          upcoming={upcoming}
          channels={allChannels}
          onUnfollow={(id) => {
            unfollowShow(id);
            setFollows(getFollows());
            setReminders(getReminders());
          }}
          onRemoveReminder={(id) => {
            removeReminder(id);
            setReminders(getReminders());
          }}
        />
      );
      break;
    case 'about':
      content = (
        <AboutTab channelCount={allChannels.length} favoriteCount={favoriteCount} reminderCount={upcoming.length} />
      );
      break;
  }

  return (
    <div className="epg-detail-overlay" {...backdrop}>
      <div className="settings-page" ref={panelRef} tabIndex={-1} role="dialog" aria-modal="true" aria-label="Settings">
        <nav className="settings-sidebar">
          <div className="settings-sidebar-title">Settings</div>
          {SETTINGS_TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              className={'settings-sidebar-item' + (t.id === tab ? ' active' : '')}
              data-tab={t.id}
              onClick={() => setTab(t.id)}
            >
              <span className="settings-sidebar-icon">{t.icon}</span>
              {t.label}
              {t.id === 'reminders' && upcoming.length > 0 && (
                <span className="settings-sidebar-badge">{upcoming.length}</span>
              )}
            </button>
          ))}
          <div className="settings-sidebar-spacer" />
          <button type="button" className="settings-sidebar-item settings-sidebar-close" onClick={props.onClose}>
            <span className="settings-sidebar-icon">←</span>
            Back to Guide
          </button>
        </nav>
        <div className="settings-content">{content}</div>
      </div>
    </div>
  );
}
