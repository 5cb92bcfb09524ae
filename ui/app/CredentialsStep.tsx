// The wizard's details step: the account name, the form of the chosen source type, the
// Xtream Codes server test and the navigation row. Every typed value belongs to the wizard;
// only the test's results live here and go when the step is left.
import { useEffect, useRef, useState } from 'react';
import type { ConnectionType } from '../platform/connections';
import { CountryPicker, type CountryPickerProps } from './CountryPicker';
import { M3UFields, type M3UFieldsProps } from './M3UFields';
import { type ConnectionTestResult, testConnection, testSummary } from './serverTest';
import { requiredFieldsFilled } from './wizardModel';
import { WizardInput } from './WizardInput';
import { XtreamFields, type XtreamValues } from './XtreamFields';

export interface CredentialsStepProps extends XtreamValues, M3UFieldsProps, CountryPickerProps {
  connectionType: ConnectionType;
  customName: string;
  onCustomNameChange(value: string): void;
  onNext(): void;
  onBack(): void;
}

const TITLES: Record<ConnectionType, [title: string, subtitle: string, namePlaceholder: string]> = {
  xtream: ['Server Details', 'Enter your Xtream Codes credentials', 'e.g. My IPTV Provider'],
  m3u: ['Playlist URL', 'Enter the URL of your M3U playlist', 'e.g. My Playlist'],
  free: ['Choose Countries', 'Select which countries to load channels from', 'e.g. Free TV'],
};

export function TestResults({ results }: { results: ConnectionTestResult[] }) {
  const summary = testSummary(results);
  return (
    <div className={'wizard-test-results ' + summary}>
      {results.map((r) => (
        <div className="wizard-test-row" key={r.label}>
          <span className={'wizard-test-dot ' + (r.online ? 'online' : 'offline')} />
          <span className="wizard-test-label">{r.label}</span>
          {r.online && r.latencyMs !== undefined && <span className="wizard-test-latency">{r.latencyMs}ms</span>}
          {!r.online && r.error && <span className="wizard-test-error-text">{r.error}</span>}
        </div>
      ))}
      {summary === 'all-failed' && (
        <div className="wizard-test-summary">No servers reachable. Check your URL and credentials.</div>
      )}
    </div>
  );
}

export function CredentialsStep(props: CredentialsStepProps) {
  const { connectionType } = props;
  const [testing, setTesting] = useState(false);
  const [results, setResults] = useState<ConnectionTestResult[] | null>(null);
  // Each field change and each new test raises the round; a test whose round is no longer
  // current when it ends (the values changed, or the step went away) is dropped.
  const round = useRef(0);
  useEffect(() => () => void round.current++, []);

  const filled = requiredFieldsFilled({ ...props, connectionType });
  const isXtream = connectionType === 'xtream';
  const reachable = results !== null && results.some((r) => r.online);
  const canNext = filled && !testing && (!isXtream || reachable);
  const [title, subtitle, namePlaceholder] = TITLES[connectionType];

  const onFieldChange = () => {
    round.current++;
    setTesting(false);
    setResults(null);
  };

  const runTest = async () => {
    const mine = ++round.current;
    setTesting(true);
    setResults(null);
    const list = await testConnection(props);
    if (round.current !== mine) return;
    setTesting(false);
    setResults(list);
  };

  return (
    <div className="wizard-step wizard-credentials">
      <h2 className="wizard-step-title">{title}</h2>
      <p className="wizard-step-subtitle">{subtitle}</p>
      <div className="wizard-form">
        <WizardInput
          id="wiz-name"
          label="Account Name"
          optional
          placeholder={namePlaceholder}
          value={props.customName}
          onChange={props.onCustomNameChange}
        />
        {isXtream && <XtreamFields {...props} onFieldChange={onFieldChange} disabled={testing} />}
        {connectionType === 'm3u' && <M3UFields {...props} />}
        {connectionType === 'free' && <CountryPicker {...props} />}
      </div>
      {results && <TestResults results={results} />}
      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" disabled={testing} onClick={props.onBack}>
          Back
        </button>
        <div className="wizard-nav-right">
          {isXtream && (
            <button
              type="button"
              className="wizard-btn wizard-btn-secondary"
              disabled={!filled || testing}
              onClick={() => void runTest()}
            >
              {testing ? 'Testing...' : 'Test Connection'}
            </button>
          )}
          <button type="button" className="wizard-btn wizard-btn-primary" disabled={!canNext} onClick={props.onNext}>
            Next
          </button>
        </div>
      </div>
    </div>
  );
}
