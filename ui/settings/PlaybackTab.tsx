// Playback tab: streaming mode and the two resilience switches. Each change saves only its
// own field over the stored record, so a change made in the player meanwhile is kept.
import { useState } from 'react';
import {
  type PlaybackSettings,
  STREAMING_MODES,
  loadPlaybackSettings,
  savePlaybackSettings,
} from '../player/playbackSettings';

function SwitchRow(props: { title: string; description: string; checked: boolean; onChange(on: boolean): void }) {
  return (
    <div className="settings-toggle-row">
      <div>
        <div className="settings-toggle-title">{props.title}</div>
        <p className="settings-description">{props.description}</p>
      </div>
      <label className="settings-switch">
        <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
        <span className="settings-switch-track" />
      </label>
    </div>
  );
}

export function PlaybackTab() {
  const [settings, setSettings] = useState(loadPlaybackSettings);
  const save = (change: Partial<PlaybackSettings>) => setSettings(savePlaybackSettings(change));

  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">Streaming Mode</h2>
      <p className="settings-description">
        Choose the default tradeoff between startup speed, live latency, and buffering resilience.
      </p>
      <div className="playback-mode-options">
        {STREAMING_MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            className={'playback-mode-option' + (m.mode === settings.streamingMode ? ' active' : '')}
            onClick={() => save({ streamingMode: m.mode })}
          >
            <span className="playback-mode-name">{m.label}</span>
            <span className="playback-mode-description">{m.description}</span>
          </button>
        ))}
      </div>
      <h2 className="settings-tab-title settings-section-gap">Resilience</h2>
      <SwitchRow
        title="Prefer stability"
        description="Temporarily lower Auto quality after repeated stalls."
        checked={settings.preferStability}
        onChange={(preferStability) => save({ preferStability })}
      />
      <SwitchRow
        title="Show stream diagnostics"
        description="Show buffer, latency, and recent player events in the stream settings panel."
        checked={settings.showDiagnostics}
        onChange={(showDiagnostics) => save({ showDiagnostics })}
      />
    </div>
  );
}
