// What the overlay lays over the picture while the stream starts, stalls or fails.
import type { LoadProgress } from '../player/types';

export function LoadingCard({ progress }: { progress: LoadProgress }) {
  return (
    <div className="player-loading">
      <div className="player-loading-card">
        <div className="player-spinner" />
        <span>{progress.label || 'Loading stream...'}</span>
        <div
          className="player-loading-progress"
          role="progressbar"
          aria-label="Stream startup progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={progress.percent}
        >
          <div style={{ width: `${progress.percent}%` }} />
        </div>
        <small>
          {progress.percent}%{progress.detail ? ` · ${progress.detail}` : ''}
        </small>
      </div>
    </div>
  );
}

export function BufferingLayer() {
  return (
    <div className="player-loading player-buffering">
      <div className="player-spinner" />
      <span>Buffering...</span>
    </div>
  );
}

export function ErrorCard({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="player-error">
      <div className="player-error-card">
        <span>{error}</span>
        <button type="button" className="player-error-retry" onClick={onRetry}>
          Retry
        </button>
      </div>
    </div>
  );
}
