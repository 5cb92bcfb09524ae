// The Xtream Codes form: server, up to two fallback servers, account and user agent.
import type { ReactNode } from 'react';

export const MAX_WIZARD_FALLBACKS = 2;

export interface XtreamFieldsProps {
  server: string;
  username: string;
  password: string;
  userAgent: string;
  fallbackServers: string[];
  onServerChange(value: string): void;
  onUsernameChange(value: string): void;
  onPasswordChange(value: string): void;
  onUserAgentChange(value: string): void;
  onFallbackServersChange(value: string[]): void;
  /** Called after every change of one of these fields. */
  onFieldChange(): void;
  /** The fields are locked while a server test runs. */
  disabled?: boolean;
}

export function Optional() {
  return <span className="wizard-optional">(optional)</span>;
}

export function WizardField({ id, label, children }: { id?: string; label: ReactNode; children: ReactNode }) {
  return (
    <div className="wizard-field">
      <label htmlFor={id}>{label}</label>
      {children}
    </div>
  );
}

export function XtreamFields(props: XtreamFieldsProps) {
  const { fallbackServers, onFieldChange, disabled } = props;
  const change = (set: (value: string) => void) => (value: string) => {
    set(value);
    onFieldChange();
  };
  const setFallbacks = (list: string[]) => {
    props.onFallbackServersChange(list);
    onFieldChange();
  };
  return (
    <>
      <WizardField id="wiz-server" label="Server URL">
        <input
          id="wiz-server"
          type="text"
          autoFocus
          disabled={disabled}
          placeholder="http://provider.example.com:8080"
          value={props.server}
          onChange={(e) => change(props.onServerChange)(e.target.value)}
        />
      </WizardField>
      {fallbackServers.map((value, i) => (
        <div className="wizard-field" key={i}>
          <label htmlFor={`wiz-fallback-${i}`}>
            {'Fallback URL '}
            {i + 1}
            <button
              type="button"
              className="wizard-field-remove"
              title="Remove"
              disabled={disabled}
              onClick={() => setFallbacks(fallbackServers.filter((_, k) => k !== i))}
            >
              ×
            </button>
          </label>
          <input
            id={`wiz-fallback-${i}`}
            type="text"
            disabled={disabled}
            placeholder="http://backup.example.com:8080"
            value={value}
            onChange={(e) => setFallbacks(fallbackServers.map((v, k) => (k === i ? e.target.value : v)))}
          />
        </div>
      ))}
      {fallbackServers.length < MAX_WIZARD_FALLBACKS && (
        <button
          type="button"
          className="wizard-add-fallback"
          disabled={disabled}
          onClick={() => setFallbacks([...fallbackServers, ''])}
        >
          + Add fallback URL
        </button>
      )}
      {fallbackServers.length > 0 && (
        <p className="wizard-hint">
          Fallback servers are tried if the primary is unreachable. Add more later in Settings.
        </p>
      )}
      <WizardField id="wiz-username" label="Username">
        <input
          id="wiz-username"
          type="text"
          disabled={disabled}
          placeholder="Username"
          value={props.username}
          onChange={(e) => change(props.onUsernameChange)(e.target.value)}
        />
      </WizardField>
      <WizardField id="wiz-password" label="Password">
        <input
          id="wiz-password"
          type="password"
          disabled={disabled}
          placeholder="Password"
          value={props.password}
          onChange={(e) => change(props.onPasswordChange)(e.target.value)}
        />
      </WizardField>
      <WizardField
        id="wiz-user-agent"
        label={
          <>
            {'User-Agent '}
            <Optional />
          </>
        }
      >
        <input
          id="wiz-user-agent"
          type="text"
          disabled={disabled}
          placeholder="Velmora"
          value={props.userAgent}
          onChange={(e) => change(props.onUserAgentChange)(e.target.value)}
        />
      </WizardField>
    </>
  );
}
