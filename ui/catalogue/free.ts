// Free public channels: one catalogue playlist per country, loaded one after another.
import { CONNECT_TIMEOUT_MS, fetchUrl } from '../platform/http';
import { HttpStatusError, failureText, requireOk } from '../platform/failure';
import { Deadline, durationText, LimitError, waitLimit } from '../platform/responseLimits';
import { parseM3U } from './m3u';
import type { Channel, ProgressCallback } from './types';

/** Public per-country catalogue: <base>/countries/<code>.m3u */
export const FREE_CATALOGUE_BASE_URL = 'https://iptv-org.github.io/iptv';

export interface FreeChannelCountry {
  code: string;
  name: string;
  flag: string;
}

function flagOf(code: string): string {
  return [...code.toUpperCase()].map((c) => String.fromCodePoint(0x1f1e6 + c.charCodeAt(0) - 65)).join('');
}

export const FREE_CHANNEL_COUNTRIES: readonly FreeChannelCountry[] = (
  [
    ['us', 'United States'],
    ['gb', 'United Kingdom'],
    ['ca', 'Canada'],
    ['de', 'Germany'],
    ['fr', 'France'],
    ['es', 'Spain'],
    ['it', 'Italy'],
    ['br', 'Brazil'],
    ['mx', 'Mexico'],
    ['in', 'India'],
    ['au', 'Australia'],
    ['jp', 'Japan'],
    ['kr', 'South Korea'],
    ['ru', 'Russia'],
    ['tr', 'Turkey'],
    ['ar', 'Argentina'],
    ['nl', 'Netherlands'],
    ['pl', 'Poland'],
    ['pt', 'Portugal'],
    ['se', 'Sweden'],
  ] as const
).map(([code, name]) => ({ code, name, flag: flagOf(code) }));

// The catalogue files the United Kingdom under "uk", not its ISO code "gb".
const CATALOGUE_CODES: Readonly<Record<string, string>> = { gb: 'uk' };

export function freeCountryPlaylistUrl(code: string, baseUrl: string = FREE_CATALOGUE_BASE_URL): string {
  return `${baseUrl}/countries/${CATALOGUE_CODES[code] ?? code}.m3u`;
}

export interface FreeChannelOptions {
  /** Catalogue base URL; the public catalogue unless given. */
  baseUrl?: string;
}

/** The channels loaded, and what was not: "Not loaded: " with the codes and the last failure, or null. */
export interface FreeChannelsLoad {
  channels: Channel[];
  shortfall: string | null;
}

/**
 * The channels of every country in turn, renumbered and grouped under the country name. A
 * country that fails is skipped; when every country fails the load fails. The load as a whole
 * ends within its bound (WAIT_LIMITS): once a country's download runs out of time, the countries
 * left on that host are given up (a catalogue that does not answer one does not answer the next),
 * and when the bound passes, the country being loaded and the rest are.
 */
export async function fetchFreeChannels(
  codes: readonly string[],
  progress?: ProgressCallback,
  options: FreeChannelOptions = {},
): Promise<Channel[]> {
  return (await loadFreeChannels(codes, progress, options)).channels;
}

/** `fetchFreeChannels`, also telling which countries were not loaded. */
export async function loadFreeChannels(
  codes: readonly string[],
  progress?: ProgressCallback,
  options: FreeChannelOptions = {},
): Promise<FreeChannelsLoad> {
  const channels: Channel[] = [];
  const notLoaded: string[] = [];
  let lastFailure: string | null = null;
  const timedOutHosts = new Set<string>();
  const bound = waitLimit('freeCountries');
  const deadline = new Deadline(bound, `The free channels took longer than ${durationText(bound)}`);
  try {
    for (const [index, code] of codes.entries()) {
      const upper = code.toUpperCase();
      const url = freeCountryPlaylistUrl(code, options.baseUrl);
      const host = hostOf(url);
      if (deadline.passed || timedOutHosts.has(host)) {
        const left = codes.slice(index).map((c) => c.toUpperCase());
        lastFailure ??= deadline.error?.message ?? null;
        console.warn(`Gave up fetching ${left.join(', ')} playlists: ${lastFailure}`);
        notLoaded.push(...left);
        break;
      }
      const asked = performance.now();
      let answered = false;
      try {
        progress?.(`Fetching ${upper} channels...`);
        const response = await fetchUrl(url, { responseLimit: 'country', signal: deadline.signal });
        answered = true;
        const res = requireOk(response, (status) => `Failed to fetch ${code} playlist: ${status}`);
        const parsed = parseM3U(await res.text()).channels;
        const country = FREE_CHANNEL_COUNTRIES.find((c) => c.code === code);
        for (const channel of parsed) {
          const r = channels.length;
          channel.id = 'free-' + r;
          channel.number = r + 1;
          if (country) channel.group = channel.group ? `${country.name}: ${channel.group}` : country.name;
          channels.push(channel);
        }
        progress?.(`${upper}: ${parsed.length} channels`);
      } catch (failure) {
        lastFailure = failureText(failure);
        notLoaded.push(upper);
        if (failure instanceof HttpStatusError) console.warn(failure.message);
        else console.warn(`Error fetching ${code} playlist:`, lastFailure);
        if (hostNotAnswering(failure, answered, asked)) timedOutHosts.add(host);
      }
    }
  } finally {
    deadline.dispose();
  }
  if (codes.length > 0 && notLoaded.length === codes.length) {
    const reason = lastFailure === null ? '' : `: ${lastFailure}`;
    throw new Error(`Could not load free channels for ${codes.map((c) => c.toUpperCase()).join(', ')}${reason}`);
  }
  progress?.(`${channels.length} free channels loaded`);
  const shortfall = notLoaded.length === 0 ? null : `Not loaded: ${notLoaded.join(', ')}. Last error: ${lastFailure}`;
  return { channels, shortfall };
}

/**
 * Whether a country's failure says its host does not answer: a limit of time passed, or the
 * request failed before any answer after at least the shell's connect time-out. The shell fails
 * a connect that timed out with its usual text for a request that could not be sent (which the
 * page does not read), so the time it took tells: a host that refuses at once costs nothing, one
 * that drops the connect costs 15 s for each country left on it.
 */
function hostNotAnswering(failure: unknown, answered: boolean, asked: number): boolean {
  if (failure instanceof LimitError) return failure.timedOut;
  return !answered && performance.now() - asked >= CONNECT_TIMEOUT_MS;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}
