// The wizard that creates a connection: first run (welcome, type, details, theme, loading,
// done) or adding mode (type, details, loading, done). It loads the new connection's
// channels and guide in the foreground and hands both to the app root.
import { useEffect, useRef, useState } from 'react';
import type { GuideData } from '../catalogue/types';
import type { SavedConnectionChoice } from './appController';
import type { Connection, ConnectionType } from '../platform/connections';
import { CredentialsStep } from './CredentialsStep';
import { ProgressPacer } from './progressPacer';
import { applyTheme, type Density, getDensity, getThemeId, setDensity } from '../settings/theme';
import {
  buildConnection,
  CONNECTING_TEXT,
  DEFAULT_SETUP_LOADERS,
  EMPTY_FIELDS,
  loadNewConnection,
  nextStep,
  previousStep,
  SOURCE_TYPES,
  type SetupResult,
  setupErrorText,
  stepsFor,
  type WizardFields,
  type WizardStep,
} from './wizardModel';
import { ConnectFailure, DoneStep, LoadingStep, PersonalizeStep, SourceTypeStep, WelcomeStep } from './WizardSteps';

export interface OnboardingWizardProps {
  onComplete(connection: Connection, data: GuideData): void;
  isAddingConnection: boolean;
  onCancel?: () => void;
  /** Why the saved connection could not be connected (already redacted), shown on the first step. */
  connectError?: string | null;
  /** Tries the saved connection again; absent when there is none to try (none was usable). */
  onRetryConnect?: () => void;
  /** The other saved connections, each offered beside the failure. */
  otherConnections?: SavedConnectionChoice[];
  /** Connects one of them. */
  onSwitchConnection?: (id: string) => void;
}

export function OnboardingWizard({
  onComplete,
  isAddingConnection,
  onCancel,
  connectError,
  onRetryConnect,
  otherConnections = [],
  onSwitchConnection,
}: OnboardingWizardProps) {
  const steps = stepsFor(isAddingConnection);
  const [step, setStep] = useState<WizardStep>(steps[0]);
  const [fields, setFields] = useState<WizardFields>(EMPTY_FIELDS);
  const [selectedTheme, setSelectedTheme] = useState(getThemeId);
  const [selectedDensity, setSelectedDensity] = useState<Density>(getDensity);
  const [progress, setProgress] = useState(CONNECTING_TEXT);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<SetupResult | null>(null);
  const running = useRef(false);
  const pacer = useRef<ProgressPacer | null>(null);
  // The run's load: its guide download (request, workers, helpers) ends when the wizard goes.
  const load = useRef<AbortController | null>(null);
  useEffect(
    () => () => {
      pacer.current?.destroy();
      load.current?.abort();
    },
    [],
  );

  const set =
    <K extends keyof WizardFields>(key: K) =>
    (value: WizardFields[K]) =>
      setFields((f) => ({ ...f, [key]: value }));
  const forward = () => setStep((s) => nextStep(steps, s));
  const back = () => {
    if (step === 'loading') setError(null);
    setStep((s) => previousStep(steps, s));
  };

  const runSetup = async () => {
    if (running.current) return;
    running.current = true;
    pacer.current?.destroy();
    const shown = new ProgressPacer(setProgress);
    pacer.current = shown;
    const run = new AbortController();
    load.current = run;
    setStep('loading');
    setError(null);
    shown.push(CONNECTING_TEXT);
    try {
      if (!isAddingConnection) {
        applyTheme(selectedTheme);
        setDensity(selectedDensity);
      }
      const loaded = await loadNewConnection(buildConnection(fields), shown.push, DEFAULT_SETUP_LOADERS, run.signal);
      // The run is over; what it reported still gets its time on screen before the next step.
      await shown.drained();
      setResult(loaded);
      setStep('done');
    } catch (failure) {
      await shown.drained();
      setError(setupErrorText(failure));
    } finally {
      running.current = false;
    }
  };

  const finish = () => {
    if (result) onComplete(result.connection, result.guideData);
  };

  const dots = steps.slice(0, -1);
  const current = steps.indexOf(step);
  const typeName = SOURCE_TYPES.find((t) => t.type === fields.connectionType)?.name ?? '';

  return (
    <div className="wizard-screen">
      <div className="wizard-card">
        <div className="wizard-progress">
          {dots.map((id, i) => (
            <span
              key={id}
              className={'wizard-dot' + (i <= current ? ' active' : '') + (i === current ? ' current' : '')}
            />
          ))}
        </div>
        {step === steps[0] && connectError && (
          <ConnectFailure
            message={connectError}
            onRetry={onRetryConnect}
            others={onSwitchConnection ? otherConnections : []}
            onConnect={(id) => onSwitchConnection?.(id)}
          />
        )}
        {step === 'welcome' && <WelcomeStep onNext={forward} />}
        {step === 'type' && (
          <SourceTypeStep
            selected={fields.connectionType}
            onSelect={(t: ConnectionType) => set('connectionType')(t)}
            onNext={forward}
            onBack={isAddingConnection && onCancel ? onCancel : back}
            backLabel={isAddingConnection ? 'Cancel' : 'Back'}
          />
        )}
        {step === 'credentials' && fields.connectionType && (
          <CredentialsStep
            {...fields}
            connectionType={fields.connectionType}
            onCustomNameChange={set('customName')}
            onServerChange={set('server')}
            onUsernameChange={set('username')}
            onPasswordChange={set('password')}
            onUserAgentChange={set('userAgent')}
            onFallbackServersChange={set('fallbackServers')}
            onPlaylistUrlChange={set('playlistUrl')}
            onEpgUrlChange={set('epgUrl')}
            onCountriesChange={set('selectedCountries')}
            onNext={isAddingConnection ? () => void runSetup() : forward}
            onBack={back}
          />
        )}
        {step === 'theme' && (
          <PersonalizeStep
            selectedTheme={selectedTheme}
            selectedDensity={selectedDensity}
            onThemeChange={(id) => {
              setSelectedTheme(id);
              applyTheme(id);
            }}
            onDensityChange={setSelectedDensity}
            onNext={() => void runSetup()}
            onBack={back}
          />
        )}
        {step === 'loading' && (
          <LoadingStep progress={progress} error={error} onRetry={() => void runSetup()} onBack={back} />
        )}
        {step === 'done' && result && (
          <DoneStep
            channelCount={result.guideData.channels.length}
            connectionName={typeName}
            shortfall={result.shortfall}
            onFinish={finish}
          />
        )}
      </div>
    </div>
  );
}
