// What the onboarding wizard decides without drawing: its step lists, the record it builds from
// the typed values, and the foreground load that turns that record into channels and a guide.
import type { Connection, ConnectionType } from '../platform/connections';
import { DEFAULT_CONNECTION_NAMES } from '../platform/connections';
import { fetchChannels } from '../catalogue/loaders';
import type { ChannelLoadResult, GuideData, ProgressCallback } from '../catalogue/types';
import { normalizeServerUrl } from '../catalogue/xtream';
import { fetchEPG } from '../guide-data/loaders';
import type { ProgramMap } from '../guide-data/types';
import { loadCachedEPG } from '../guide-data/workerRun';
import type { Density } from '../settings/theme';
import { failureText } from '../platform/failure';

export type WizardStep = 'welcome' | 'type' | 'credentials' | 'theme' | 'loading' | 'done';

export const ONBOARDING_STEPS: readonly WizardStep[] = ['welcome', 'type', 'credentials', 'theme', 'loading', 'done'];
export const ADD_CONNECTION_STEPS: readonly WizardStep[] = ['type', 'credentials', 'loading', 'done'];

export interface SourceType {
  type: ConnectionType;
  name: string;
  description: string;
  icon: string;
}

export const SOURCE_TYPES: readonly SourceType[] = [
  { type: 'xtream', name: 'Xtream Codes', description: 'Connect with server URL, username, and password', icon: '📡' },
  { type: 'm3u', name: 'M3U Playlist', description: 'Load channels from an M3U playlist URL', icon: '📋' },
  { type: 'free', name: 'Free Channels', description: 'Browse free-to-air channels from around the world', icon: '🌍' },
];

export interface DensityChoice {
  mode: Density;
  label: string;
  description: string;
}

export const DENSITY_CHOICES: readonly DensityChoice[] = [
  { mode: 'spacious', label: 'Spacious', description: 'Larger rows, great for TV' },
  { mode: 'comfortable', label: 'Comfortable', description: 'Balanced default' },
  { mode: 'compact', label: 'Compact', description: 'Dense, more channels visible' },
];

export const CONNECTING_TEXT = 'Connecting...';
export const CONNECTION_FAILED_TEXT = 'Connection failed';

/** The typed values the record is built from. */
export interface WizardFields {
  connectionType: ConnectionType | null;
  customName: string;
  server: string;
  username: string;
  password: string;
  userAgent: string;
  fallbackServers: string[];
  playlistUrl: string;
  epgUrl: string;
  selectedCountries: string[];
}

export const EMPTY_FIELDS: WizardFields = {
  connectionType: null,
  customName: '',
  server: '',
  username: '',
  password: '',
  userAgent: '',
  fallbackServers: [],
  playlistUrl: '',
  epgUrl: '',
  selectedCountries: [],
};

export function stepsFor(isAddingConnection: boolean): readonly WizardStep[] {
  return isAddingConnection ? ADD_CONNECTION_STEPS : ONBOARDING_STEPS;
}

export function nextStep(steps: readonly WizardStep[], step: WizardStep): WizardStep {
  const i = steps.indexOf(step);
  return steps[Math.min(i + 1, steps.length - 1)];
}

/** Back from the loading step always returns to the details, in both modes. */
export function previousStep(steps: readonly WizardStep[], step: WizardStep): WizardStep {
  if (step === 'loading') return 'credentials';
  const i = steps.indexOf(step);
  return steps[Math.max(i - 1, 0)];
}

/** Whether the fields that the type needs are filled (a field of spaces counts as filled). */
export function requiredFieldsFilled(fields: WizardFields): boolean {
  switch (fields.connectionType) {
    case 'xtream':
      return fields.server !== '' && fields.username !== '' && fields.password !== '';
    case 'm3u':
      return fields.playlistUrl !== '';
    case 'free':
      return fields.selectedCountries.length > 0;
    default:
      return false;
  }
}

/** A new record of the selected type with only that type's fields; each call makes a new id. */
export function buildConnection(fields: WizardFields, now = Date.now()): Connection {
  const type = fields.connectionType;
  if (!type) throw new Error('No connection type selected');
  const name = fields.customName.trim() || DEFAULT_CONNECTION_NAMES[type];
  const base = { id: crypto.randomUUID(), createdAt: now, type, name };
  if (type === 'xtream') {
    const connection: Connection = {
      ...base,
      server: normalizeServerUrl(fields.server),
      username: fields.username.trim(),
      password: fields.password.trim(),
    };
    const userAgent = fields.userAgent.trim();
    if (userAgent) connection.userAgent = userAgent;
    const fallbacks = fields.fallbackServers.map((s) => normalizeServerUrl(s)).filter((s) => s !== '');
    if (fallbacks.length > 0) connection.fallbackServers = fallbacks;
    return connection;
  }
  if (type === 'm3u') {
    const connection: Connection = { ...base, playlistUrl: fields.playlistUrl.trim() };
    const epgUrl = fields.epgUrl.trim();
    if (epgUrl) connection.epgUrl = epgUrl;
    return connection;
  }
  return { ...base, countries: fields.selectedCountries.slice() };
}

export interface SetupLoaders {
  fetchChannels(connection: Connection, progress?: ProgressCallback): Promise<ChannelLoadResult>;
  loadCachedEPG(onProgress?: ProgressCallback, connectionId?: string | null): Promise<ProgramMap | null>;
  fetchEPG(
    connection: Connection,
    onProgress?: ProgressCallback,
    options?: { signal?: AbortSignal },
  ): Promise<ProgramMap | null>;
}

export const DEFAULT_SETUP_LOADERS: SetupLoaders = { fetchChannels, loadCachedEPG, fetchEPG };

export interface SetupResult {
  connection: Connection;
  guideData: GuideData;
  /** What the channel load left out (free countries given up), for the done step to say. */
  shortfall?: string;
}

/** The text the loading step shows for a failed channel load. */
export function setupErrorText(failure: unknown): string {
  return failure instanceof Error ? failureText(failure, CONNECTION_FAILED_TEXT) : CONNECTION_FAILED_TEXT;
}

/**
 * Loads the new connection's channels, then its cached guide, then its guide download. Only the
 * channel load can fail the run; a failed guide is logged and the run goes on without it. Once
 * `signal` is aborted (the wizard went away) nothing more starts and the download ends where it
 * is; the run then fails with the signal's reason.
 */
export async function loadNewConnection(
  built: Connection,
  progress: ProgressCallback,
  loaders: SetupLoaders = DEFAULT_SETUP_LOADERS,
  signal?: AbortSignal,
): Promise<SetupResult> {
  const { data, activeConnection, shortfall } = await loaders.fetchChannels(built, progress);
  signal?.throwIfAborted();
  let programs: ProgramMap = data.programs;
  try {
    const cached = await loaders.loadCachedEPG(undefined, activeConnection.id);
    if (cached) programs = cached;
  } catch (failure) {
    console.warn('Reading the cached guide failed:', failure);
  }
  signal?.throwIfAborted();
  try {
    const fetched = await loaders.fetchEPG(activeConnection, progress, { signal });
    if (fetched) programs = fetched;
  } catch (failure) {
    if (signal?.aborted) throw failure;
    console.warn('EPG fetch during onboarding failed:', failureText(failure));
  }
  const result: SetupResult = { connection: activeConnection, guideData: { channels: data.channels, programs } };
  if (shortfall !== undefined) result.shortfall = shortfall;
  return result;
}
