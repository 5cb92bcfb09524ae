// The wizard's steps other than the details step; each is drawn only while it is current.
import type { ConnectionType } from '../platform/connections';
import { type Density, THEMES } from '../settings/theme';
import { DENSITY_CHOICES, SOURCE_TYPES } from './wizardModel';

export function WelcomeStep({ onNext }: { onNext(): void }) {
  return (
    <div className="wizard-step wizard-welcome">
      <img className="wizard-logo" src="/velmora-icon.png" alt="Velmora" width={96} height={96} />
      <h1 className="wizard-title">Welcome to Velmora</h1>
      <p className="wizard-subtitle">
        Your personal TV guide. Connect to your IPTV provider or browse free channels to get started.
      </p>
      <button type="button" className="wizard-btn wizard-btn-primary" onClick={onNext}>
        Get Started
      </button>
    </div>
  );
}

export interface ConnectFailureProps {
  message: string;
  /** Absent: nothing to try again (no saved connection was usable). */
  onRetry?: () => void;
  /** The other saved connections: one button each, by its display name. */
  others: ReadonlyArray<{ id: string; name: string }>;
  onConnect(id: string): void;
}

/**
 * Why the saved connection could not be connected, with a way to try it again and a way to each
 * other saved connection, so a dead account does not leave the user re-typing a working one.
 */
export function ConnectFailure({ message, onRetry, others, onConnect }: ConnectFailureProps) {
  return (
    <div className="wizard-connect-error" role="alert">
      <p className="wizard-error-text">{message}</p>
      {onRetry && (
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onRetry}>
          Try Again
        </button>
      )}
      {others.length > 0 && (
        <div className="wizard-connect-others">
          <p className="wizard-hint">Or connect another saved connection:</p>
          <SavedConnectionButtons connections={others} onConnect={onConnect} />
        </div>
      )}
    </div>
  );
}

/** One button per saved connection, by its display name. */
export function SavedConnectionButtons({
  connections,
  onConnect,
}: {
  connections: ReadonlyArray<{ id: string; name: string }>;
  onConnect(id: string): void;
}) {
  return connections.map((c) => (
    <button
      type="button"
      key={c.id}
      className="wizard-btn wizard-btn-secondary"
      data-connection-id={c.id}
      onClick={() => onConnect(c.id)}
    >
      {c.name}
    </button>
  ));
}

export interface SourceTypeStepProps {
  selected: ConnectionType | null;
  onSelect(type: ConnectionType): void;
  onNext(): void;
  onBack(): void;
  backLabel: string;
}

export function SourceTypeStep({ selected, onSelect, onNext, onBack, backLabel }: SourceTypeStepProps) {
  return (
    <div className="wizard-step wizard-type">
      <h2 className="wizard-step-title">Choose your source</h2>
      <p className="wizard-step-subtitle">How would you like to watch?</p>
      <div className="wizard-type-cards">
        {SOURCE_TYPES.map((t) => (
          <button
            type="button"
            key={t.type}
            className={'wizard-type-card' + (selected === t.type ? ' selected' : '')}
            onClick={() => onSelect(t.type)}
          >
            <span className="wizard-type-icon">{t.icon}</span>
            <span className="wizard-type-text">
              <span className="wizard-type-name">{t.name}</span>
              <span className="wizard-type-desc">{t.description}</span>
            </span>
          </button>
        ))}
      </div>
      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onBack}>
          {backLabel}
        </button>
        <div className="wizard-nav-right">
          <button type="button" className="wizard-btn wizard-btn-primary" disabled={!selected} onClick={onNext}>
            Next
          </button>
        </div>
      </div>
    </div>
  );
}

export interface PersonalizeStepProps {
  selectedTheme: string;
  selectedDensity: Density;
  onThemeChange(id: string): void;
  onDensityChange(mode: Density): void;
  onNext(): void;
  onBack(): void;
}

export function PersonalizeStep(props: PersonalizeStepProps) {
  return (
    <div className="wizard-step wizard-theme">
      <h2 className="wizard-step-title">Personalize</h2>
      <p className="wizard-step-subtitle">Choose your look and feel</p>
      <div className="wizard-section">
        <div className="wizard-section-label">Theme</div>
        <div className="wizard-theme-swatches">
          {THEMES.map((theme) => {
            const selected = theme.id === props.selectedTheme;
            const v = theme.variables;
            return (
              <button
                type="button"
                key={theme.id}
                className={'wizard-theme-swatch' + (selected ? ' selected' : '')}
                style={{ background: v['--epg-bg'], borderColor: selected ? v['--epg-accent'] : v['--epg-grid-line'] }}
                onClick={() => props.onThemeChange(theme.id)}
              >
                <span className="wizard-theme-accent" style={{ background: v['--epg-accent'] }} />
                <span className="wizard-theme-label" style={{ color: v['--epg-text'] }}>
                  {theme.name}
                </span>
              </button>
            );
          })}
        </div>
      </div>
      <div className="wizard-section">
        <div className="wizard-section-label">Display Density</div>
        <div className="wizard-density-options">
          {DENSITY_CHOICES.map((d) => (
            <button
              type="button"
              key={d.mode}
              className={'wizard-density-option' + (d.mode === props.selectedDensity ? ' selected' : '')}
              onClick={() => props.onDensityChange(d.mode)}
            >
              <span className="wizard-density-label">{d.label}</span>
              <span className="wizard-density-desc">{d.description}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={props.onBack}>
          Back
        </button>
        <div className="wizard-nav-right">
          <button type="button" className="wizard-btn wizard-btn-primary" onClick={props.onNext}>
            Next
          </button>
        </div>
      </div>
    </div>
  );
}

export interface LoadingStepProps {
  progress: string;
  error: string | null;
  onRetry(): void;
  onBack(): void;
}

export function LoadingStep({ progress, error, onRetry, onBack }: LoadingStepProps) {
  if (error === null) {
    return (
      <div className="wizard-step wizard-loading">
        <div className="wizard-spinner" />
        <h2 className="wizard-step-title">Setting things up</h2>
        <p className="wizard-progress-text">{progress}</p>
      </div>
    );
  }
  return (
    <div className="wizard-step wizard-loading">
      <div className="wizard-error-icon">!</div>
      <h2 className="wizard-step-title">Something went wrong</h2>
      <p className="wizard-error-text">{error}</p>
      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={onBack}>
          Go Back
        </button>
        <div className="wizard-nav-right">
          <button type="button" className="wizard-btn wizard-btn-primary" onClick={onRetry}>
            Try Again
          </button>
        </div>
      </div>
    </div>
  );
}

export interface DoneStepProps {
  channelCount: number;
  connectionName: string;
  /** What the load left out; the step then says the setup is not complete. */
  shortfall?: string;
  onFinish(): void;
}

const DONE_TITLE = "You're all set!";
const DONE_SHORT_TITLE = 'Some channels could not be loaded';

export function DoneStep({ channelCount, connectionName, shortfall, onFinish }: DoneStepProps) {
  return (
    <div className="wizard-step wizard-done">
      <div className="wizard-done-check">✓</div>
      <h2 className="wizard-step-title">{shortfall === undefined ? DONE_TITLE : DONE_SHORT_TITLE}</h2>
      <p className="wizard-step-subtitle">
        {channelCount.toLocaleString()} channels loaded from {connectionName}
      </p>
      {shortfall !== undefined && <p className="wizard-hint wizard-done-shortfall">{shortfall}</p>}
      <button type="button" className="wizard-btn wizard-btn-primary" onClick={onFinish}>
        Open Guide
      </button>
    </div>
  );
}
