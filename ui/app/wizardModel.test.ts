import { describe, expect, test, vi } from 'vitest';
import { FREE_CHANNEL_COUNTRIES } from '../catalogue/free';
import type { Connection } from '../platform/connections';
import { filterCountries, selectedCountText, toggleCountry } from './CountryPicker';
import { testConnection, testSummary, testTargets } from './serverTest';
import {
  ADD_CONNECTION_STEPS,
  buildConnection,
  EMPTY_FIELDS,
  loadNewConnection,
  nextStep,
  ONBOARDING_STEPS,
  previousStep,
  requiredFieldsFilled,
  setupErrorText,
  type WizardFields,
} from './wizardModel';

const fields = (over: Partial<WizardFields>): WizardFields => ({ ...EMPTY_FIELDS, ...over });

describe('building the record', () => {
  test.each<[string, Partial<WizardFields>, Partial<Connection>, string[]]>([
    [
      'xtream: trimmed, normalised, empty fallbacks and user agent left out',
      {
        connectionType: 'xtream',
        customName: '  ',
        server: ' host:8080/player_api.php ',
        username: ' u ',
        password: ' p ',
        userAgent: '  ',
        fallbackServers: ['', 'b:81/'],
        playlistUrl: 'x',
      },
      {
        type: 'xtream',
        name: 'Xtream Provider',
        server: 'http://host:8080',
        username: 'u',
        password: 'p',
        fallbackServers: ['http://b:81'],
      },
      ['userAgent', 'playlistUrl', 'epgUrl', 'countries'],
    ],
    [
      'xtream: only empty fallbacks drop the list',
      {
        connectionType: 'xtream',
        server: 'h',
        username: 'u',
        password: 'p',
        userAgent: ' UA ',
        fallbackServers: [' '],
      },
      { name: 'Xtream Provider', userAgent: 'UA' },
      ['fallbackServers'],
    ],
    [
      'm3u: name and URLs trimmed, empty guide URL left out',
      {
        connectionType: 'm3u',
        customName: ' Mine ',
        playlistUrl: ' http://p/list.m3u ',
        epgUrl: ' ',
        server: 'typed before',
      },
      { type: 'm3u', name: 'Mine', playlistUrl: 'http://p/list.m3u' },
      ['epgUrl', 'server', 'username'],
    ],
    [
      'free: the codes in picking order',
      { connectionType: 'free', selectedCountries: ['de', 'ca'] },
      { type: 'free', name: 'Free Channels', countries: ['de', 'ca'] },
      ['server', 'playlistUrl'],
    ],
  ])('%s', (_what, input, expected, absent) => {
    const built = buildConnection(fields(input), 42);
    expect(built).toMatchObject({ ...expected, createdAt: 42 });
    for (const key of absent) expect(built).not.toHaveProperty(key);
  });

  test('each build makes a new id; no type fails', () => {
    const f = fields({ connectionType: 'free', selectedCountries: ['de'] });
    expect(buildConnection(f).id).not.toBe(buildConnection(f).id);
    expect(() => buildConnection(EMPTY_FIELDS)).toThrow('No connection type selected');
  });
});

describe('steps and required fields', () => {
  test('forward and back never leave the list; back from loading returns to the details', () => {
    expect(nextStep(ONBOARDING_STEPS, 'done')).toBe('done');
    expect(previousStep(ONBOARDING_STEPS, 'welcome')).toBe('welcome');
    expect(previousStep(ONBOARDING_STEPS, 'loading')).toBe('credentials');
    expect(previousStep(ADD_CONNECTION_STEPS, 'loading')).toBe('credentials');
    expect(nextStep(ADD_CONNECTION_STEPS, 'credentials')).toBe('loading');
  });

  test.each<[Partial<WizardFields>, boolean]>([
    [{ connectionType: 'xtream', server: ' ', username: ' ', password: ' ' }, true],
    [{ connectionType: 'xtream', server: 'h', username: 'u', password: '' }, false],
    [{ connectionType: 'm3u', playlistUrl: 'p' }, true],
    [{ connectionType: 'free', selectedCountries: [] }, false],
    [{ connectionType: null }, false],
  ])('required fields of %j: %s', (input, filled) => {
    expect(requiredFieldsFilled(fields(input))).toBe(filled);
  });
});

describe('server test', () => {
  test('an empty first fallback and a filled second give one row numbered 2', () => {
    expect(testTargets('h:1', ['', 'b:2'])).toEqual([
      { url: 'http://h:1', label: 'Primary' },
      { url: 'http://b:2', label: 'Fallback 2' },
    ]);
  });

  test('targets are tested one after another with trimmed credentials', async () => {
    let running = 0;
    const seen: string[] = [];
    const tester = vi.fn(async (url: string, user: string, pass: string, ua?: string) => {
      expect(running).toBe(0);
      running++;
      await new Promise((r) => setTimeout(r, 5));
      running--;
      seen.push(`${url} ${user} ${pass} ${ua}`);
      return url.includes('down')
        ? { online: false as const, error: 'HTTP 503' }
        : { online: true as const, latencyMs: 7 };
    });
    const results = await testConnection(
      { server: 'down', username: ' u ', password: ' p ', userAgent: ' ', fallbackServers: ['up'] },
      tester,
    );
    expect(seen).toEqual(['http://down u p undefined', 'http://up u p undefined']);
    expect(results).toEqual([
      { url: 'http://down', label: 'Primary', online: false, error: 'HTTP 503' },
      { url: 'http://up', label: 'Fallback 1', online: true, latencyMs: 7 },
    ]);
    expect(testSummary(results)).toBe('some-failed');
    expect(testSummary(results.slice(0, 1))).toBe('all-failed');
    expect(testSummary(results.slice(1))).toBe('all-ok');
  });
});

describe('country picker', () => {
  test('a search for AN in any case shows these six in table order', () => {
    const names = (s: string) => filterCountries(s).map((c) => c.name);
    expect(names('an')).toEqual(['Canada', 'Germany', 'France', 'Japan', 'Netherlands', 'Poland']);
    expect(names('aN')).toEqual(names('an'));
    expect(filterCountries('')).toEqual(FREE_CHANNEL_COUNTRIES);
    expect(names(' an')).toEqual([]);
  });

  test('picking keeps the order; picking again removes', () => {
    expect(toggleCountry(toggleCountry([], 'de'), 'ca')).toEqual(['de', 'ca']);
    expect(toggleCountry(['de', 'ca'], 'de')).toEqual(['ca']);
    expect([selectedCountText(1), selectedCountText(2)]).toEqual(['1 country selected', '2 countries selected']);
  });
});

describe('the run', () => {
  const built: Connection = { id: 'n', createdAt: 0, type: 'm3u', name: 'M', playlistUrl: 'p' };
  const kept: Connection = { ...built, epgUrl: 'http://g/guide.xml' };
  const channels = [{ id: 'm3u-0', name: 'A', streamUrl: 'u', number: 1 }];
  const programs = new Map([['a', []]]);

  test('the kept record loads the guide; a guide failure is logged and the run goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fetchEPG = vi.fn(async () => {
      throw new Error('EPG download failed: 500');
    });
    const result = await loadNewConnection(built, () => {}, {
      fetchChannels: async () => ({ data: { channels, programs: new Map() }, activeConnection: kept }),
      loadCachedEPG: async () => programs,
      fetchEPG,
    });
    expect(fetchEPG).toHaveBeenCalledWith(kept, expect.any(Function), { signal: undefined });
    expect(result).toEqual({ connection: kept, guideData: { channels, programs } });
    expect(warn).toHaveBeenCalledWith('EPG fetch during onboarding failed:', 'EPG download failed: 500');
    warn.mockRestore();
  });

  test('a run whose wizard went during the channel load starts no guide, and fails with the reason', async () => {
    const gone = new AbortController();
    const fetchEPG = vi.fn(async () => programs);
    const loadCachedEPG = vi.fn(async () => programs);
    const run = loadNewConnection(
      built,
      () => {},
      {
        fetchChannels: async () => {
          gone.abort(new Error('the wizard went'));
          return { data: { channels, programs: new Map() }, activeConnection: kept };
        },
        loadCachedEPG,
        fetchEPG,
      },
      gone.signal,
    );
    await expect(run).rejects.toThrow('the wizard went');
    expect([loadCachedEPG.mock.calls.length, fetchEPG.mock.calls.length]).toEqual([0, 0]);
  });

  test.each([
    [new Error('Failed to download playlist: 404'), 'Failed to download playlist: 404'],
    ['network down', 'Connection failed'],
    [
      new Error('All 1 servers failed. Last error: http://h/player_api.php?username=u&password=hunter2 failed'),
      expect.not.stringContaining('hunter2'),
    ],
  ])('a failed load of %j shows %j', (failure, text) => {
    expect(setupErrorText(failure)).toEqual(text);
  });
});
