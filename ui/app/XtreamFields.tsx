// The Xtream Codes form: server, up to two fallback servers, account and user agent.
import { WizardInput } from './WizardInput';

export const MAX_WIZARD_FALLBACKS = 2;

// The form's values and their setters (the wizard owns them).
export interface XtreamValues {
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
}

export interface XtreamFieldsProps extends XtreamValues {
  /** Called after every change of one of these fields. */
  onFieldChange(): void;
  /** The fields are locked while a server test runs. */
  disabled?: boolean;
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
      <WizardInput
        id="wiz-server"
        label="Server URL"
        autoFocus
        disabled={disabled}
        placeholder="http://provider.example.com:8080"
        value={props.server}
        onChange={change(props.onServerChange)}
      />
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
      <WizardInput
        id="wiz-username"
        label="Username"
        disabled={disabled}
        placeholder="Username"
        value={props.username}
        onChange={change(props.onUsernameChange)}
      />
      <WizardInput
        id="wiz-password"
        label="Password"
        type="password"
        disabled={disabled}
        placeholder="Password"
        value={props.password}
        onChange={change(props.onPasswordChange)}
      />
      <WizardInput
        id="wiz-user-agent"
        label="User-Agent"
        optional
        disabled={disabled}
        placeholder="Velmora"
        value={props.userAgent}
        onChange={change(props.onUserAgentChange)}
      />
    </>
  );
}
