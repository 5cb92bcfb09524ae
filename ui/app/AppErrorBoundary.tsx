// The last line of defence at the app root: a render error that gets this far replaces the
// window's content with a plain recovery screen instead of leaving it blank, and is logged
// without the credentials its text may quote.
import { Component, type ReactNode } from 'react';
import { failureText } from '../platform/failure';

interface State {
  message: string | null;
}

export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { message: null };

  static getDerivedStateFromError(error: unknown): State {
    return { message: failureText(error) };
  }

  render(): ReactNode {
    if (this.state.message === null) return this.props.children;
    return <RecoveryScreen message={this.state.message} />;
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

export function RecoveryScreen({ message }: { message: string }) {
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
        </div>
      </div>
    </div>
  );
}
