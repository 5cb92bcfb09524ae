// Accounts tab: every saved connection, with rename, switch, remove (confirmed) and add.
// Switching, removing and adding are the app root's; a rename is saved here without
// changing which connection is active.
import {
  type Connection,
  connectionDisplayName,
  getActiveConnectionId,
  loadConnections,
} from '../platform/connections';

const TYPE_BADGES: Record<string, string> = { xtream: 'Xtream', m3u: 'M3U', free: 'Free' };

export interface RenameState {
  id: string;
  text: string;
}

export interface AccountsTabProps {
  renaming: RenameState | null;
  confirmingRemove: string | null;
  onStartRename(connection: Connection): void;
  onRenameText(text: string): void;
  /** The field was left: save a changed, non-empty name and end the edit. */
  onFinishRename(): void;
  onConfirmingRemove(id: string | null): void;
  onSwitch?: (id: string) => void;
  onRemove(id: string): void;
  onAdd?: () => void;
}

export function AccountsTab(props: AccountsTabProps) {
  const connections = loadConnections();
  const activeId = getActiveConnectionId();

  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">Accounts</h2>
      <p className="settings-description">Manage your IPTV connections. Switch between providers or add new ones.</p>
      <div className="account-list">
        {connections.map((c) => {
          const active = c.id === activeId;
          const renaming = props.renaming?.id === c.id;
          const confirming = props.confirmingRemove === c.id;
          return (
            <div key={c.id} className={'account-item' + (active ? ' active' : '')} data-connection-id={c.id}>
              <div className="account-item-info">
                {renaming ? (
                  <input
                    className="account-name-input"
                    autoFocus
                    value={props.renaming!.text}
                    onChange={(e) => props.onRenameText(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') e.currentTarget.blur();
                    }}
                    onBlur={props.onFinishRename}
                  />
                ) : (
                  <span className="account-item-name" title="Click to rename" onClick={() => props.onStartRename(c)}>
                    {connectionDisplayName(c)}
                  </span>
                )}
                <div className="account-item-meta">
                  <span className="account-type-badge">{TYPE_BADGES[c.type] ?? c.type}</span>
                  {active && <span className="account-active-badge">Active</span>}
                </div>
              </div>
              <div className="account-item-actions">
                {confirming ? (
                  <>
                    <button
                      type="button"
                      className="settings-btn settings-btn-danger"
                      onClick={() => props.onRemove(c.id)}
                    >
                      Confirm
                    </button>
                    <button type="button" className="settings-btn" onClick={() => props.onConfirmingRemove(null)}>
                      Cancel
                    </button>
                  </>
                ) : (
                  <>
                    {!active && props.onSwitch && (
                      <button
                        type="button"
                        className="settings-btn settings-btn-primary"
                        onClick={() => props.onSwitch!(c.id)}
                      >
                        Switch
                      </button>
                    )}
                    <button
                      type="button"
                      className="settings-btn settings-btn-danger"
                      title="Remove account"
                      onClick={() => props.onConfirmingRemove(c.id)}
                    >
                      Remove
                    </button>
                  </>
                )}
              </div>
            </div>
          );
        })}
      </div>
      {props.onAdd && (
        <button type="button" className="settings-btn settings-btn-primary account-add-btn" onClick={props.onAdd}>
          + Add Connection
        </button>
      )}
    </div>
  );
}
