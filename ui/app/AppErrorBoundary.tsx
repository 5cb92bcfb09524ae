// The last line of defence at the app root: a render error that gets this far replaces the
// window's content with a plain recovery screen instead of leaving it blank, and is logged
// without the credentials its text may quote. When what is stored keeps the start from drawing
// (the active connection's data, say), the screen also starts the app afresh with another saved
// connection or with the wizard, without a reload and without writing storage first.
import { Component, Fragment, type ReactNode } from 'react';
import { connectionDisplayName, loadConnections } from '../platform/connections';
import { failureText } from '../platform/failure';
import type { StartChoice } from './appController';
import { SavedConnectionButtons } from './WizardSteps';

interface Props {
  /** The app; as a function, it is given the recovery screen's choice and offered one. */
  children: ReactNode | ((start: StartChoice | undefined) => ReactNode);
}

interface State {
  message: string | null;
  start: StartChoice | undefined;
  /** Raised at each choice, so that the app is mounted afresh. */
  attempt: number;
}

export class AppErrorBoundary extends Component<Props, State> {
  state: State = { message: null, start: undefined, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { message: failureText(error) };
  }

  private readonly choose = (start: StartChoice) =>
    this.setState((state) => ({ message: null, start, attempt: state.attempt + 1 }));

  render(): ReactNode {
    const { children } = this.props;
    if (this.state.message === null) {
      const app = typeof children === 'function' ? children(this.state.start) : children;
      return <Fragment key={this.state.attempt}>{app}</Fragment>;
    }
    return (
      <RecoveryScreen
        message={this.state.message}
        onChoose={typeof children === 'function' ? this.choose : undefined}
      />
    );
  }
}

function logRenderError(error: unknown): void {
  console.error('Render failed:', failureText(error));
}

/**
 * Options for the rendering root: React reports caught and uncaught render errors through these
 * (its default prints the error as it is, credentials and all).
 */
export const ROOT_ERROR_OPTIONS = { onCaughtError: logRenderError, onUncaughtError: logRenderError };

function savedConnections(): Array<{ id: string; name: string }> {
  try {
    return loadConnections().map((c) => ({ id: c.id, name: connectionDisplayName(c) }));
  } catch (failure) {
    console.warn('Reading the saved connections failed:', failureText(failure));
    return [];
  }
}

export function RecoveryScreen({ message, onChoose }: { message: string; onChoose?: (start: StartChoice) => void }) {
  const connections = onChoose ? savedConnections() : [];
  return (
    <div className="wizard-screen app-error-screen" role="alert">
      <div className="wizard-card">
        <div className="wizard-step">
          <h1 className="wizard-title">Velmora</h1>
          <div className="wizard-error-icon">!</div>
          <h2 className="wizard-step-title">Something went wrong</h2>
          <p className="wizard-error-text">{message}</p>
          <button type="button" className="wizard-btn wizard-btn-primary" onClick={() => window.location.reload()}>
            Reload
          </button>
          {onChoose && (
            <div className="wizard-connect-others app-error-choices">
              <p className="wizard-hint">Or start with another connection:</p>
              <SavedConnectionButtons connections={connections} onConnect={(id) => onChoose({ kind: 'connect', id })} />
              <button
                type="button"
                className="wizard-btn wizard-btn-secondary"
                onClick={() => onChoose({ kind: 'wizard' })}
              >
                Set Up a Connection
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
