// Connection tab: what the connection that was active at opening is made of and, for an
// Xtream Codes account, its servers and user agent. Every address, URL and error shown
// passes through the credential redaction.
import { redactCredentials } from '../platform/redact';
import type { ServerListEditor, ServerRow } from './serverList';
import { useObserved } from '../platform/useOwned';

function dotClass(row: ServerRow): string {
  if (row.testing) return ' testing';
  if (row.online === true) return ' online';
  if (row.online === false) return ' offline';
  return '';
}

function InfoRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="settings-info-row">
      <span className="settings-info-label">{label}</span> <span className="settings-info-value">{value}</span>
    </div>
  );
}

export function ConnectionTab({ editor }: { editor: ServerListEditor }) {
  const state = useObserved(editor, (e) => e.state);
  const connection = editor.connection;
  const rows = state.rows;
  const anyTesting = rows.some((r) => r.testing);

  let body;
  if (!connection) {
    body = <p className="settings-description">No provider connected.</p>;
  } else if (connection.type === 'm3u') {
    body = (
      <>
        <p className="settings-description">
          Connected via <strong>M3U Playlist</strong>.
        </p>
        <InfoRow label="Playlist URL" value={redactCredentials(connection.playlistUrl ?? '')} />
        {connection.epgUrl && <InfoRow label="EPG URL" value={redactCredentials(connection.epgUrl)} />}
      </>
    );
  } else if (connection.type === 'free') {
    body = (
      <>
        <p className="settings-description">
          Connected via <strong>Free Channels</strong>.
        </p>
        <InfoRow label="Countries" value={(connection.countries ?? []).map((c) => c.toUpperCase()).join(', ')} />
      </>
    );
  } else {
    body = (
      <>
        <p className="settings-description">
          Connected via <strong>Xtream Codes</strong>. Manage server URLs below — the first is primary, fallbacks are
          tried in order.
        </p>
        <div className="server-list">
          {rows.map((row, i) => (
            <div key={row.key} className="server-item">
              <div className="server-item-left">
                <span className={'server-status-dot' + dotClass(row)} />
                <span className="server-url">{redactCredentials(row.url)}</span>
                {i === 0 && <span className="server-badge">Primary</span>}
                {row.online === true && row.latencyMs !== undefined && (
                  <span className="server-latency">{row.latencyMs}ms</span>
                )}
                {row.online === false && row.error && (
                  <span className="server-error-text" title={redactCredentials(row.error)}>
                    {redactCredentials(row.error)}
                  </span>
                )}
              </div>
              <div className="server-item-actions">
                <button
                  type="button"
                  className="server-action-btn"
                  title="Move up"
                  disabled={i === 0}
                  onClick={() => editor.moveServer(row.key, 'up')}
                >
                  ▲
                </button>
                <button
                  type="button"
                  className="server-action-btn"
                  title="Move down"
                  disabled={i === rows.length - 1}
                  onClick={() => editor.moveServer(row.key, 'down')}
                >
                  ▼
                </button>
                <button
                  type="button"
                  className="server-action-btn"
                  title="Test server"
                  disabled={row.testing || state.testingAll}
                  onClick={() => void editor.testServer(row.key)}
                >
                  {row.testing ? '...' : 'Test'}
                </button>
                <button
                  type="button"
                  className="server-action-btn server-action-remove"
                  title="Remove server"
                  disabled={rows.length <= 1}
                  onClick={() => editor.removeServer(row.key)}
                >
                  ✕
                </button>
              </div>
            </div>
          ))}
        </div>
        <div className="server-add-row">
          <input
            className="server-add-input"
            placeholder="http://provider.example.com:8080"
            value={state.addText}
            onChange={(e) => editor.setAddText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') editor.addServer();
            }}
          />
          <button
            type="button"
            className="settings-btn settings-btn-primary"
            disabled={state.addText.trim() === ''}
            onClick={() => editor.addServer()}
          >
            Add
          </button>
          {rows.length > 1 && (
            <button
              type="button"
              className="settings-btn"
              disabled={anyTesting}
              onClick={() => void editor.testAllServers()}
            >
              Test All
            </button>
          )}
        </div>
        <div className="connection-option-row">
          <label htmlFor="settings-user-agent">User-Agent</label>
          <input
            id="settings-user-agent"
            className="server-add-input"
            placeholder="Velmora"
            value={state.userAgent}
            onChange={(e) => editor.setUserAgent(e.target.value)}
            onBlur={() => editor.saveUserAgent()}
          />
          <button type="button" className="settings-btn" onClick={() => editor.saveUserAgent()}>
            Save
          </button>
        </div>
      </>
    );
  }

  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">Connection</h2>
      {body}
    </div>
  );
}
