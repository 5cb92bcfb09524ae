// The stream settings panel: streaming mode, quality, audio and subtitle tracks, health
// figures, retry, copying the diagnostics and, when switched on, the recent player events.
// Everything it shows and changes belongs to the stream player; the panel only presents it.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { formatBitrate, formatSeconds } from '../player/diagnostics';
import { STREAMING_MODES, type PlaybackSettings } from '../player/playbackSettings';
import type { MediaTrack, PlaybackHealth, PlayerEvent, QualityLevel } from '../player/types';
import { formatLevelBitrate, trackLabel, trackMeta } from './streamLabels';

export const COPIED_LABEL_MS = 1800;
export const RECENT_EVENTS_SHOWN = 8;

/** What a copy attempt ended in: the label shows "Copied" only for a copy that worked. */
export type CopyOutcome = 'copied' | 'refused';

export interface StreamSettingsPanelProps {
  playbackSettings: PlaybackSettings;
  health: PlaybackHealth;
  events: readonly PlayerEvent[];
  audioTracks: readonly MediaTrack[];
  subtitleTracks: readonly MediaTrack[];
  qualityLevels: readonly QualityLevel[];
  currentAudioTrack: number;
  currentSubtitleTrack: number;
  currentQualityLevel: number;
  onClose: () => void;
  onUpdatePlaybackSettings: (partial: Partial<PlaybackSettings>) => void;
  onCopyDiagnostics: () => Promise<CopyOutcome>;
  onRetry: () => void;
  onSetAudioTrack: (id: number) => void;
  onSetSubtitleTrack: (id: number) => void;
  onSetQualityLevel: (level: number) => void;
}

function Option(props: { active: boolean; label: string; meta?: string; stack?: boolean; onClick: () => void }) {
  let cls = props.stack ? 'player-settings-option player-settings-option-stack' : 'player-settings-option';
  if (props.active) cls += ' active';
  return (
    <button type="button" className={cls} onClick={props.onClick}>
      <span className="player-settings-option-label">{props.label}</span>
      {props.meta !== undefined && <span className="player-settings-option-meta">{props.meta}</span>}
    </button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="player-settings-section">
      <h4 className="player-settings-section-title">{title}</h4>
      {children}
    </div>
  );
}

const COPY_LABELS: Record<CopyOutcome | 'idle', string> = {
  idle: 'Copy Diagnostics',
  copied: 'Copied',
  refused: 'Copy refused',
};

export function StreamSettingsPanel(props: StreamSettingsPanelProps) {
  const { playbackSettings, health, events, audioTracks, subtitleTracks, qualityLevels } = props;
  const [copyState, setCopyState] = useState<CopyOutcome | 'idle'>('idle');
  const rootRef = useRef<HTMLDivElement>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    rootRef.current?.focus({ preventScroll: true });
    return () => {
      mounted.current = false;
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
      copyTimer.current = null;
    };
  }, []);

  const copy = async () => {
    const outcome = await props.onCopyDiagnostics();
    if (!mounted.current) return;
    setCopyState(outcome);
    // A press while the label shows does not extend it: the first press's timer ends it.
    if (copyTimer.current !== null) return;
    copyTimer.current = setTimeout(() => {
      copyTimer.current = null;
      setCopyState('idle');
    }, COPIED_LABEL_MS);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Escape' && e.key !== 'q' && e.key !== 'Q') return;
    e.preventDefault();
    e.stopPropagation();
    props.onClose();
  };

  const hasTracks = audioTracks.length > 1 || subtitleTracks.length > 0 || qualityLevels.length > 1;
  const shownEvents = playbackSettings.showDiagnostics ? events.slice(0, RECENT_EVENTS_SHOWN) : [];

  return (
    <div className="player-settings-panel" tabIndex={-1} ref={rootRef} onKeyDown={onKeyDown}>
      <div className="player-settings-header">
        <h3 className="player-settings-title">Stream Settings</h3>
        <button type="button" className="player-settings-close" onClick={props.onClose}>
          ✕
        </button>
      </div>

      <Section title="Playback">
        <div className="player-settings-options">
          {STREAMING_MODES.map((m) => (
            <Option
              key={m.mode}
              stack
              active={playbackSettings.streamingMode === m.mode}
              label={m.label}
              meta={m.description}
              onClick={() => props.onUpdatePlaybackSettings({ streamingMode: m.mode })}
            />
          ))}
        </div>
        <label className="player-settings-toggle">
          <span className="player-settings-toggle-text">
            <span className="player-settings-option-label">Prefer stability</span>
            <span className="player-settings-option-meta">Cap quality after repeated stalls</span>
          </span>
          <input
            type="checkbox"
            checked={playbackSettings.preferStability}
            onChange={(e) => props.onUpdatePlaybackSettings({ preferStability: e.target.checked })}
          />
        </label>
      </Section>

      {!hasTracks && <div className="player-settings-empty">No stream tracks found yet.</div>}

      {qualityLevels.length > 1 && (
        <Section title="Quality">
          <div className="player-settings-options">
            <Option
              active={props.currentQualityLevel === -1}
              label="Auto"
              meta="Adaptive"
              onClick={() => props.onSetQualityLevel(-1)}
            />
            {qualityLevels.map((level) => (
              <Option
                key={level.index}
                active={props.currentQualityLevel === level.index}
                label={level.label}
                meta={formatLevelBitrate(level.bitrate)}
                onClick={() => props.onSetQualityLevel(level.index)}
              />
            ))}
          </div>
        </Section>
      )}

      {audioTracks.length > 1 && (
        <Section title="Audio">
          <div className="player-settings-options">
            {audioTracks.map((track) => (
              <Option
                key={track.id}
                active={props.currentAudioTrack === track.id}
                label={trackLabel(track, 'Track')}
                meta={trackMeta(track)}
                onClick={() => props.onSetAudioTrack(track.id)}
              />
            ))}
          </div>
        </Section>
      )}

      {subtitleTracks.length > 0 && (
        <Section title="Subtitles">
          <div className="player-settings-options">
            <Option
              active={props.currentSubtitleTrack === -1}
              label="Off"
              onClick={() => props.onSetSubtitleTrack(-1)}
            />
            {subtitleTracks.map((track) => (
              <Option
                key={track.id}
                active={props.currentSubtitleTrack === track.id}
                label={trackLabel(track, 'Subtitle')}
                meta={trackMeta(track)}
                onClick={() => props.onSetSubtitleTrack(track.id)}
              />
            ))}
          </div>
        </Section>
      )}

      <Section title="Health">
        <div className="player-diagnostics-grid">
          <span>Status</span>
          <strong>{health.status}</strong>
          <span>Buffer</span>
          <strong>{formatSeconds(health.bufferSeconds)}</strong>
          <span>Latency</span>
          <strong>{formatSeconds(health.liveLatencySeconds)}</strong>
          <span>Stalls</span>
          <strong>{health.stallCount}</strong>
          <span>Recoveries</span>
          <strong>{health.recoveryCount}</strong>
          <span>Bandwidth</span>
          <strong>{formatBitrate(health.bandwidthEstimate)}</strong>
        </div>
        <div className="player-settings-actions">
          <button type="button" className="player-settings-action" onClick={props.onRetry}>
            Retry Stream
          </button>
          <button type="button" className="player-settings-action" onClick={copy}>
            {COPY_LABELS[copyState]}
          </button>
        </div>
      </Section>

      {shownEvents.length > 0 && (
        <Section title="Recent Events">
          <div className="player-diagnostics-events">
            {shownEvents.map((event) => (
              <div key={event.id} className={`player-diagnostics-event ${event.level}`}>
                <span>{event.message}</span>
                {event.detail && <small>{event.detail}</small>}
              </div>
            ))}
          </div>
        </Section>
      )}
    </div>
  );
}
