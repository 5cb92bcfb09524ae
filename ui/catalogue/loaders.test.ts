import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import type { Connection } from '../platform/connections';
import { FREE_CHANNEL_COUNTRIES, fetchFreeChannels, freeCountryPlaylistUrl } from './free';
import { CONNECT_TIMEOUT_MS } from '../platform/http';
import { fetchChannels, fetchFreeConnectionChannels } from './loaders';
import { REALDATA_DIR, haveRealdata } from '../../tests/realdata';
import { connectNeverCompletes, shellRequests, useIptvServer } from './test-support';

const { server } = useIptvServer();

const m3uConnection = (playlistUrl: string, name = 'x'): Connection => ({
  id: 'm',
  createdAt: 0,
  type: 'm3u',
  name,
  playlistUrl,
});

const GB = '#EXTM3U\n#EXTINF:-1 group-title="News",BBC News\nhttp://gb/1\n#EXTINF:-1,ITV\nhttp://gb/2\n';
const DE = '#EXTM3U\n#EXTINF:-1 group-title="Sport",Sport1\nhttp://de/1\n#EXTINF:-1\nhttp://de/2\n';
const PLAYLIST = '#EXTM3U x-tvg-url="http://guide/e.xml"\n#EXTINF:-1 tvg-id="a.uk",A\nhttp://a\n';

function xtream(fields: Partial<Connection>): Connection {
  return {
    id: 'x1',
    createdAt: 0,
    type: 'xtream',
    name: 'Xtream Provider',
    username: 'u',
    password: 'p',
    server: '',
    ...fields,
  };
}

describe('free channels', () => {
  it('has the twenty countries with their flags', () => {
    expect(FREE_CHANNEL_COUNTRIES.map((c) => c.code).join(' ')).toBe(
      'us gb ca de fr es it br mx in au jp kr ru tr ar nl pl pt se',
    );
    expect(FREE_CHANNEL_COUNTRIES[1]).toEqual({ code: 'gb', name: 'United Kingdom', flag: '🇬🇧' });
  });

  it('asks the catalogue for the United Kingdom under "uk"', () => {
    expect(freeCountryPlaylistUrl('gb', 'https://c.example')).toBe('https://c.example/countries/uk.m3u');
    expect(freeCountryPlaylistUrl('de')).toBe('https://iptv-org.github.io/iptv/countries/de.m3u');
  });

  it('loads countries in turn with running numbers and country groups', async () => {
    server().setCountry('uk', GB);
    server().setCountry('de', DE);
    server().setCountry('zz', '#EXTINF:-1 group-title="Own",Z\nhttp://zz/1\n');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const progress: string[] = [];
    const channels = await fetchFreeChannels(['gb', 'xx', 'de', 'zz'], (m) => progress.push(m), {
      baseUrl: server().url,
    });
    expect(channels.map((c) => [c.id, c.number, c.name, c.group])).toEqual([
      ['free-0', 1, 'BBC News', 'United Kingdom: News'],
      ['free-1', 2, 'ITV', 'United Kingdom'],
      ['free-2', 3, 'Sport1', 'Germany: Sport'],
      ['free-3', 4, 'Channel 2', 'Germany'],
      ['free-4', 5, 'Z', 'Own'],
    ]);
    expect(progress).toEqual([
      'Fetching GB channels...',
      'GB: 2 channels',
      'Fetching XX channels...',
      'Fetching DE channels...',
      'DE: 2 channels',
      'Fetching ZZ channels...',
      'ZZ: 1 channels',
      '5 free channels loaded',
    ]);
    expect(warn).toHaveBeenCalledWith('Failed to fetch xx playlist: 404');
    expect(shellRequests.every((r) => r.headers['User-Agent'] === 'Velmora')).toBe(true);
    warn.mockRestore();
  });

  it.runIf(haveRealdata(['m3u/uk_2022-02.m3u', 'm3u/in_2022-02.m3u'], 'joining two real country playlists'))(
    'joins real catalogue playlists of two countries',
    async () => {
      const realdata = path.join(REALDATA_DIR, 'm3u');
      server().setCountry('uk', readFileSync(path.join(realdata, 'uk_2022-02.m3u')));
      server().setCountry('in', readFileSync(path.join(realdata, 'in_2022-02.m3u')));
      const channels = await fetchFreeChannels(['gb', 'in'], undefined, { baseUrl: server().url });
      expect(channels).toHaveLength(202 + 414);
      channels.forEach((c, i) => {
        expect(c.id).toBe(`free-${i}`);
        expect(c.number).toBe(i + 1);
        expect(c.group).toMatch(i < 202 ? /^United Kingdom(: .+)?$/ : /^India(: .+)?$/);
      });
    },
  );

  it('skips a country whose connection is cut', async () => {
    server().setCountry('de', DE);
    server().fault('/countries/fr', { reset: true });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const channels = await fetchFreeChannels(['fr', 'de'], undefined, { baseUrl: server().url });
    expect(channels.map((c) => c.id)).toEqual(['free-0', 'free-1']);
    expect(warn.mock.calls[0][0]).toBe('Error fetching fr playlist:');
    warn.mockRestore();
  });

  it('fails when every country fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const connection: Connection = {
      id: 'f',
      createdAt: 0,
      type: 'free',
      name: 'Free Channels',
      countries: ['qq', 'rr'],
    };
    await expect(fetchFreeConnectionChannels(connection, undefined, { baseUrl: server().url })).rejects.toThrow(
      'Could not load free channels for QQ, RR',
    );
    vi.restoreAllMocks();
  });

  it('against a catalogue that never answers, gives up the other countries on its host after the first runs out of time', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    globalThis.__VELMORA_RESPONSE_LIMITS__ = { country: { headersMs: 300 } };
    const started = performance.now();
    const progress: string[] = [];
    await expect(
      fetchFreeChannels(['us', 'gb', 'de'], (m) => progress.push(m), { baseUrl: server().silentUrl }),
    ).rejects.toThrow('Could not load free channels for US, GB, DE: No answer from the server within 0.3 seconds');
    expect(performance.now() - started).toBeLessThan(900);
    expect(progress).toEqual(['Fetching US channels...']);
    expect(warn.mock.calls.map((c) => c.join(' '))).toEqual([
      'Error fetching us playlist: No answer from the server within 0.3 seconds',
      'Gave up fetching GB, DE playlists: No answer from the server within 0.3 seconds',
    ]);
    globalThis.__VELMORA_RESPONSE_LIMITS__ = undefined;
    vi.restoreAllMocks();
  });

  it('against a catalogue host that drops the connect, gives up the other countries on it after the first connect times out', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // Never contacted: the shell's stand-in fails its connect.
    const dead = 'http://127.0.0.1:9';
    connectNeverCompletes.push(dead);
    try {
      const started = Date.now();
      let took = 0;
      const load = fetchFreeChannels(['us', 'gb', 'de'], undefined, { baseUrl: dead });
      load.catch(() => (took = Date.now() - started));
      const failed = expect(load).rejects.toThrow(
        `Could not load free channels for US, GB, DE: error sending request for url (${dead}/countries/us.m3u)`,
      );
      await vi.advanceTimersByTimeAsync(3 * CONNECT_TIMEOUT_MS);
      await failed;
      // One connect time-out, not one for each country (or the load's whole 2 minutes).
      expect(took).toBe(CONNECT_TIMEOUT_MS);
      expect(shellRequests.map((r) => r.url)).toEqual([`${dead}/countries/us.m3u`]);
      expect(warn.mock.calls.at(-1)?.join(' ')).toBe(
        `Gave up fetching GB, DE playlists: error sending request for url (${dead}/countries/us.m3u)`,
      );
    } finally {
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });

  it('a host that refuses at once is not given up: each country is asked', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const refused = 'http://127.0.0.1:9';
    await expect(fetchFreeChannels(['us', 'gb'], undefined, { baseUrl: refused })).rejects.toThrow(
      'Could not load free channels for US, GB',
    );
    expect(shellRequests.map((r) => r.url)).toEqual([`${refused}/countries/us.m3u`, `${refused}/countries/uk.m3u`]);
    vi.restoreAllMocks();
  });

  it('a load that left countries out says which, beside the channels it has', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    server().setCountry('de', DE);
    const free = (countries: string[]): Connection => ({ id: 'f', createdAt: 0, type: 'free', name: 'F', countries });
    const cut = await fetchFreeConnectionChannels(free(['de', 'fr']), undefined, { baseUrl: server().url });
    expect(cut.data.channels).toHaveLength(2);
    expect(cut.shortfall).toBe('Not loaded: FR. Last error: Failed to fetch fr playlist: 404');
    const whole = await fetchFreeConnectionChannels(free(['de']), undefined, { baseUrl: server().url });
    expect(whole).not.toHaveProperty('shortfall');
    vi.restoreAllMocks();
  });

  it('skips a country whose playlist passes the real 16 MB cap, and still loads the next on that host', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    server().setCountry('de', DE);
    server().setCountry('fr', DE);
    server().fault('/countries/fr', { endless: true, times: 1 });
    const channels = await fetchFreeChannels(['fr', 'de'], undefined, { baseUrl: server().url });
    expect(channels.map((c) => c.id)).toEqual(['free-0', 'free-1']);
    expect(warn.mock.calls.map((c) => c.join(' '))).toEqual([
      "Error fetching fr playlist: The server's answer is larger than 16 MB",
    ]);
    vi.restoreAllMocks();
  });

  it('ends within its bound in all, keeping the countries loaded before it in their order', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    globalThis.__VELMORA_WAIT_LIMITS__ = { freeCountries: 800 };
    server().setCountry('de', DE);
    server().setCountry('fr', DE);
    // Above the floor and under every limit of its own: only the bound of the whole load stops it.
    server().fault('/countries/fr', { trickleMs: 5, times: 1 });
    const started = performance.now();
    const channels = await fetchFreeChannels(['de', 'fr', 'de'], undefined, { baseUrl: server().url });
    expect(performance.now() - started).toBeLessThan(1400);
    expect(channels.map((c) => c.group)).toEqual(['Germany: Sport', 'Germany']);
    expect(warn.mock.calls.map((c) => c.join(' '))).toEqual([
      'Error fetching fr playlist: The free channels took longer than 0.8 seconds',
      'Gave up fetching DE playlists: The free channels took longer than 0.8 seconds',
    ]);
    globalThis.__VELMORA_WAIT_LIMITS__ = undefined;
    vi.restoreAllMocks();
  });

  it('returns a free connection unchanged', async () => {
    server().setCountry('de', DE);
    const connection: Connection = { id: 'f', createdAt: 0, type: 'free', name: 'Mine', countries: ['de'] };
    const result = await fetchFreeConnectionChannels(connection, undefined, { baseUrl: server().url });
    expect(result.activeConnection).toBe(connection);
    expect(result.data.channels).toHaveLength(2);
  });
});

describe('M3U connections', () => {
  it.each([
    ['takes the header guide when it has none', undefined, PLAYLIST, 'http://guide/e.xml'],
    ['keeps its own guide', 'http://mine/e.xml', PLAYLIST, 'http://mine/e.xml'],
    ['has none when neither gives one', undefined, '#EXTINF:-1,A\nhttp://a\n', undefined],
    ['ignores an empty guide URL of its own', '', PLAYLIST, 'http://guide/e.xml'],
  ])('%s', async (_name, epgUrl, text, expected) => {
    server().setPlaylist('p.m3u', text);
    const connection = m3uConnection(`${server().url}/playlists/p.m3u`, 'M3U Playlist');
    if (epgUrl !== undefined) connection.epgUrl = epgUrl;
    const progress: string[] = [];
    const { activeConnection, data } = await fetchChannels(connection, (m) => progress.push(m));
    expect(progress).toEqual(['Downloading playlist...', 'Parsing playlist...', '1 channels loaded']);
    expect(activeConnection.epgUrl).toBe(expected);
    expect('epgUrl' in activeConnection).toBe(expected !== undefined);
    expect(data.channels[0].id).toBe('m3u-0');
    expect(shellRequests[0].headers).toEqual({ 'User-Agent': 'Velmora' });
  });

  it('fails with the status of a failed download', async () => {
    const connection = m3uConnection(`${server().url}/playlists/none`);
    await expect(fetchChannels(connection)).rejects.toThrow('Failed to download playlist: 404');
  });

  it('fails with an Error free of credentials when the server cannot be reached', async () => {
    const connection = m3uConnection('http://127.0.0.1:9/get.php?username=alice&password=hunter2&type=m3u_plus');
    const failure = await fetchChannels(connection).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).not.toMatch(/alice|hunter2/);
  });
});

describe('Xtream Codes connections', () => {
  it('saves the answering fallback as server and keeps the former primary', async () => {
    server().addAccount({ username: 'u', password: 'p', streams: [{ stream_id: 1, name: 'A', num: 1 }] });
    server().fault('/dead', { status: 500 });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const base = server().url;
    const connection = xtream({
      server: `${base}/dead`,
      fallbackServers: [`${base}/up`, `${base}/other`, `${base}/dead/`],
    });
    const progress: string[] = [];
    const { activeConnection, data } = await fetchChannels(connection, (m) => progress.push(m));
    expect(progress).toContain('Connected via fallback 1 server');
    expect(activeConnection).toEqual({
      ...connection,
      server: `${base}/up`,
      fallbackServers: [`${base}/dead`, `${base}/other`],
    });
    expect(data.channels[0].streamUrl).toBe(`${base}/up/live/u/p/1.m3u8`);
    vi.restoreAllMocks();
  });

  it('normalises a saved server without scheme when the primary answers', async () => {
    server().addAccount({ username: 'u', password: 'p', streams: [] });
    const connection = xtream({ server: `127.0.0.1:${server().port}/`, fallbackServers: ['http://f'] });
    const { activeConnection } = await fetchChannels(connection);
    expect(activeConnection).toEqual({ ...connection, server: `http://127.0.0.1:${server().port}` });
  });

  it('passes the account failure on', async () => {
    const connection = xtream({ server: server().url, username: 'nobody' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(fetchChannels(connection)).rejects.toThrow('All 1 servers failed. Last error: Invalid credentials');
    vi.restoreAllMocks();
  });
});
