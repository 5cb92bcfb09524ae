import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FIXTURES_DIR, REALDATA_DIR, haveRealdata } from '../../tests/realdata';
import { shellRequests, useIptvServer } from './test-support';
import {
  accountError,
  connectWithFallback,
  liveStreamUrl,
  loadXtreamAccount,
  mapXtreamChannels,
  normalizeServerUrl,
  playerApiUrl,
  testXtreamServer,
  userAgentInit,
} from './xtream';
import type { XtreamCredentials } from './types';

const { server } = useIptvServer();

const STREAMS = [
  {
    stream_id: 11,
    num: 1,
    name: 'UK: BBC One HD',
    stream_icon: 'http://logo/1.png',
    epg_channel_id: 'bbc1.uk',
    category_id: '1',
  },
  { stream_id: 12, num: 2, name: 'UK: ITV', stream_icon: '', epg_channel_id: '', category_id: '2' },
  { stream_id: 13, num: 3, name: 'Loose', stream_icon: null, epg_channel_id: null, category_id: 1 },
];
const CATEGORIES = [
  { category_id: '1', category_name: 'UK| NEWS' },
  { category_id: '2', category_name: '' },
];

describe('normalizeServerUrl', () => {
  it.each([
    ['tvhost:8080', 'http://tvhost:8080'],
    [' HTTP://TVHOST:80/ ', 'http://tvhost'],
    ['https://tvhost/player_api.php?x=1#top', 'https://tvhost'],
    ['tvhost/panel/LIVE/12.ts', 'http://tvhost/panel'],
    ['tvhost:8080/c/', 'http://tvhost:8080/c'],
    ['   ', ''],
    ['tv host/live/x?y=1', 'http://tv host/live/x'],
    ['http://tvhost/get.php?username=a&password=b&type=m3u', 'http://tvhost'],
    ['https://tvhost:443//a//xmltv.php', 'https://tvhost/a'],
    ['http://tvhost/a/b', 'http://tvhost/a/b'],
    ['rtmp://tvhost/live', 'rtmp://tvhost'],
  ])('%j → %j', (input, expected) => {
    expect(normalizeServerUrl(input)).toBe(expected);
  });
});

describe('accountError', () => {
  it.each([
    [{ user_info: { auth: 0 } }, 'Invalid credentials'],
    [{ user_info: { auth: 0, message: 'Expired' } }, 'Expired'],
    [{ user_info: { auth: '0', message: '' } }, 'Invalid credentials'],
    [{ user_info: { auth: 1, status: 'Banned' } }, 'Account Banned'],
    [{ user_info: { auth: '1', status: 'ACTIVE' } }, undefined],
    [{ user_info: { auth: null, status: 'Active' } }, undefined],
    [{ user_info: { status: 'Expired' } }, 'Account Expired'],
    [{}, undefined],
    [null, undefined],
    ['text', undefined],
  ])('%j → %j', (reply, expected) => {
    expect(accountError(reply)).toBe(expected);
  });
});

describe('URLs and user agents', () => {
  const creds: XtreamCredentials = { server: 'tv.example:8080/', username: 'a b&c/', password: 'p&w d' };

  it('percent-encodes the user name and password', () => {
    expect(playerApiUrl(creds)).toBe('http://tv.example:8080/player_api.php?username=a%20b%26c%2F&password=p%26w%20d');
    expect(liveStreamUrl(creds, 42)).toBe('http://tv.example:8080/live/a%20b%26c%2F/p%26w%20d/42.m3u8');
  });

  it.each([
    [undefined, {}],
    ['   ', {}],
    [' Box/2 ', { headers: { 'User-Agent': 'Box/2' } }],
  ])('user agent %j', (userAgent, init) => {
    expect(userAgentInit({ ...creds, userAgent })).toEqual(init);
  });
});

describe('testXtreamServer', () => {
  it('reports online with a latency', async () => {
    server().addAccount({ username: 'ok', password: 'pw' });
    const status = await testXtreamServer(server().url, 'ok', 'pw', 'Box/9');
    expect(status).toMatchObject({ online: true });
    expect(status.online && status.latencyMs).toBeGreaterThanOrEqual(0);
    expect(server().requests[0].headers['user-agent']).toBe('Box/9');
  });

  it.each([
    ['an HTTP error', { status: 500 }, undefined, 'HTTP 500'],
    ['a reply without user_info', undefined, {}, 'Invalid response'],
    ['JSON null', undefined, null, 'Invalid response'],
    ['a banned account', undefined, { user_info: { auth: 1, status: 'Banned' } }, 'Account Banned'],
    ['a body that is not JSON', undefined, '<html>', 'Invalid response'],
    ['JSON cut off mid-way', undefined, '{"user_info":{"auth":1,"sta', 'Invalid response'],
  ])('reports %s', async (_name, fault, reply, error) => {
    const prefix = `/t${Math.random().toString(36).slice(2)}`;
    server().addAccount({ username: 'u', password: 'p', reply });
    if (fault) server().fault(prefix, fault);
    const status = await testXtreamServer(server().url + prefix, 'u', 'p');
    expect(status.online).toBe(false);
    if (error !== undefined) expect(status).toEqual({ online: false, error });
  });

  it('turns a refused connection into a result without the credentials', async () => {
    const status = await testXtreamServer('http://127.0.0.1:9', 'alice', 'secret');
    expect(status.online).toBe(false);
    expect(JSON.stringify(status)).not.toMatch(/alice|secret/);
  });
});

describe('connectWithFallback', () => {
  it('tries the fallbacks in order and says which one answered', async () => {
    server().addAccount({ username: 'fb', password: 'pw' });
    server().fault('/down/', { status: 503 });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const progress: string[] = [];
    const base = server().url;
    const { activeCreds } = await connectWithFallback(
      { server: `${base}/down`, fallbackServers: ['  ', `${base}/up/player_api.php`], username: 'fb', password: 'pw' },
      (m) => progress.push(m),
    );
    expect(progress).toEqual([
      'Trying primary server...',
      'Trying fallback 1 server...',
      'Connected via fallback 1 server',
    ]);
    expect(activeCreds.server).toBe(`${base}/up`);
    expect(warn).toHaveBeenCalledWith(`Server ${base}/down (primary) failed: Auth failed: 503`);
    warn.mockRestore();
  });

  it('uses a blank primary slot for the first fallback, labelled primary', async () => {
    server().addAccount({ username: 'b', password: 'pw' });
    const progress: string[] = [];
    await connectWithFallback({ server: ' ', fallbackServers: [server().url], username: 'b', password: 'pw' }, (m) =>
      progress.push(m),
    );
    expect(progress).toEqual(['Trying primary server...']);
  });

  it.each([
    [['', ' '], 'All servers failed'],
    [['/a', '/b'], 'All 2 servers failed. Last error: Auth failed: 404'],
  ])('fails when no server answers (%j)', async (paths, message) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    server().fault('/a', { status: 401 });
    server().fault('/b', { status: 404 });
    const [first, ...rest] = paths.map((p) => (p.trim() ? server().url + p : p));
    await expect(
      connectWithFallback({ server: first, fallbackServers: rest, username: 'x', password: 'y' }),
    ).rejects.toThrow(message);
    vi.restoreAllMocks();
  });

  it('keeps the password out of the failure and the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = await connectWithFallback({
      server: 'http://127.0.0.1:9',
      fallbackServers: ['http://user:pw@127.0.0.1:9/b'],
      username: 'alice',
      password: 'hunter2',
    }).catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    const everything = (failure as Error).message + JSON.stringify(warn.mock.calls);
    expect(everything).toContain('All 2 servers failed. Last error: ');
    expect(everything).not.toMatch(/alice|hunter2|user:pw/);
    warn.mockRestore();
  });
});

/** Waits until the fixture server has seen every request it held closed by the client. */
async function nothingLeftOpen(): Promise<void> {
  for (let i = 0; i < 100 && server().unanswered() > 0; i++) await new Promise((r) => setTimeout(r, 20));
  expect(server().unanswered()).toBe(0);
}

describe('answers that trickle, never end or pass their cap', () => {
  afterEach(() => {
    globalThis.__VELMORA_RESPONSE_LIMITS__ = undefined;
    globalThis.__VELMORA_WAIT_LIMITS__ = undefined;
    vi.restoreAllMocks();
  });

  it.each<[string, object, object, string]>([
    [
      'a byte at a time, under the low-speed floor',
      { trickleMs: 100 },
      { account: { lowSpeed: { bytes: 1024, windowMs: 500 } } },
      'The server sent less than 1 KB in 0.5 seconds',
    ],
    ['without end', { endless: true }, {}, "The server's answer is larger than 1 MB"],
    [
      'past its deadline',
      { trickleMs: 20 },
      { account: { totalMs: 600 } },
      "The server's answer took longer than 0.6 seconds",
    ],
  ])(
    'an account check answered %s fails with the limit and lets the request go',
    async (_what, fault, limits, text) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      globalThis.__VELMORA_RESPONSE_LIMITS__ = limits;
      const prefix = `/p${Math.random().toString(36).slice(2)}`;
      server().addAccount({ username: 'tr', password: 'pw' });
      server().fault(prefix, fault);
      expect(await testXtreamServer(server().url + prefix, 'tr', 'pw')).toEqual({ online: false, error: text });
      await nothingLeftOpen();
      server().fault(prefix, fault);
      await expect(
        connectWithFallback({ server: server().url + prefix, username: 'tr', password: 'pw' }),
      ).rejects.toThrow(`All 1 servers failed. Last error: ${text}`);
      await nothingLeftOpen();
    },
  );

  it('an account reply past the real 1 MB cap fails with the cap, declared or not', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const padded = JSON.stringify({ user_info: { auth: 1, status: 'Active' }, pad: 'x'.repeat(1024 * 1024) });
    server().addAccount({ username: 'big', password: 'pw', reply: padded });
    expect(await testXtreamServer(server().url, 'big', 'pw')).toEqual({
      online: false,
      error: "The server's answer is larger than 1 MB",
    });
    server().fault('/chunked', { endless: true, times: 1 });
    server().addAccount({ username: 'big2', password: 'pw', reply: padded.slice(0, 64) });
    expect(await testXtreamServer(server().url + '/chunked', 'big2', 'pw')).toEqual({
      online: false,
      error: "The server's answer is larger than 1 MB",
    });
  });

  it.each<[string, 'get_live_categories' | 'get_live_streams', string]>([
    ['categories', 'get_live_categories', "The server's answer is larger than 8 MB"],
    ['streams', 'get_live_streams', "The server's answer is larger than 64 MB"],
  ])('an endless %s reply fails past its real cap', async (_what, action, text) => {
    server().addAccount({ username: 'l', password: 'pw', categories: [], streams: [] });
    server().fault(new RegExp(`action=${action}`), { endless: true, times: 1 });
    await expect(loadXtreamAccount({ server: server().url, username: 'l', password: 'pw' })).rejects.toThrow(text);
    await nothingLeftOpen();
  });

  it('a list reply cut off mid-way reads "Invalid response"', async () => {
    server().addAccount({ username: 'cut', password: 'pw', categories: '[{"category_id":"1","categ', streams: [] });
    await expect(loadXtreamAccount({ server: server().url, username: 'cut', password: 'pw' })).rejects.toThrow(
      /^Invalid response$/,
    );
  });

  it('the walk over dead servers ends within its bound, giving up the one being tried and the rest', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    globalThis.__VELMORA_RESPONSE_LIMITS__ = { account: { headersMs: 400 } };
    globalThis.__VELMORA_WAIT_LIMITS__ = { fallbackWalk: 1000 };
    server().addAccount({ username: 'w', password: 'pw' });
    const silent = server().silentUrl;
    const started = performance.now();
    await expect(
      connectWithFallback({
        server: `${silent}/a`,
        fallbackServers: [`${silent}/b`, `${silent}/c`, `${silent}/d`, server().url],
        username: 'w',
        password: 'pw',
      }),
    ).rejects.toThrow(/^No server answered within 1 second \(3 of 5 servers tried\)$/);
    expect(performance.now() - started).toBeLessThan(1400);
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
      `Server ${silent}/a (primary) failed: No answer from the server within 0.4 seconds`,
      `Server ${silent}/b (fallback 1) failed: No answer from the server within 0.4 seconds`,
      `Server ${silent}/c (fallback 2) failed: No answer from the server within 1 second`,
    ]);
    await nothingLeftOpen();
  });
});

describe('loadXtreamAccount', () => {
  it('loads categories and streams into channels on the answering server', async () => {
    server().addAccount({ username: 'a b&c/', password: 'p w', categories: CATEGORIES, streams: STREAMS });
    const progress: string[] = [];
    const creds = { server: server().url, username: 'a b&c/', password: 'p w', userAgent: 'Box/1' };
    const { data, activeCreds } = await loadXtreamAccount(creds, (m) => progress.push(m));
    expect(progress).toEqual([
      'Authenticating...',
      'Trying primary server...',
      'Loading channels...',
      '3 channels loaded',
    ]);
    expect(activeCreds).toEqual({ ...creds, server: server().url });
    expect(data.programs.size).toBe(0);
    expect(data.channels).toEqual([
      {
        id: 'xtream-11',
        epgId: 'bbc1.uk',
        name: 'UK: BBC One HD',
        logo: 'http://logo/1.png',
        group: 'UK| NEWS',
        streamUrl: `${server().url}/live/a%20b%26c%2F/p%20w/11.m3u8`,
        number: 1,
      },
      { id: 'xtream-12', name: 'UK: ITV', streamUrl: `${server().url}/live/a%20b%26c%2F/p%20w/12.m3u8`, number: 2 },
      { id: 'xtream-13', name: 'Loose', streamUrl: `${server().url}/live/a%20b%26c%2F/p%20w/13.m3u8`, number: 3 },
    ]);
    const actions = server().requests.map((r) => r.query.action ?? 'account');
    expect(actions.sort()).toEqual(['account', 'get_live_categories', 'get_live_streams']);
    expect(server().requests.every((r) => r.headers['user-agent'] === 'Box/1')).toBe(true);
    expect(shellRequests[0].url).toBe(`${server().url}/player_api.php?username=a%20b%26c%2F&password=p%20w`);
  });

  it.each([
    ['a failed categories request', /action=get_live_categories/, [], 'Failed to get categories: 500'],
    ['a failed streams request', /action=get_live_streams/, [], 'Failed to get streams: 500'],
    ['a streams reply that is no list', /nothing/, { not: 'a list' }, 'Failed to get streams: the server sent no list'],
  ])('fails on %s', async (_name, match, streams, message) => {
    server().addAccount({ username: 'lf', password: 'pw', categories: CATEGORIES, streams });
    server().fault(match, { status: 500 });
    await expect(loadXtreamAccount({ server: server().url, username: 'lf', password: 'pw' })).rejects.toThrow(message);
  });
});

describe('replies as panels send them', () => {
  const realdata = path.join(REALDATA_DIR, 'xtream');
  const read = (file: string) => readFileSync(path.join(realdata, file), 'utf8');
  const haveReal = haveRealdata(
    ['xtream/mena_live_streams.json', 'xtream/mena_live_categories.json'],
    'the real panel reply test',
  );

  // Our small copy of the real panel's quirks: CRLF between records, null and empty guide ids,
  // a stream without a category, a category without a name.
  it('loads streams and categories sent with CRLF', async () => {
    const fixture = (file: string) => readFileSync(path.join(FIXTURES_DIR, 'xtream', file), 'utf8');
    server().addAccount({ username: 'crlf', password: 'pw' });
    server().fault(/action=get_live_streams/, { status: 200, body: fixture('crlf_live_streams.json') });
    server().fault(/action=get_live_categories/, { status: 200, body: fixture('crlf_live_categories.json') });
    const { data } = await loadXtreamAccount({ server: server().url, username: 'crlf', password: 'pw' });
    expect(data.channels.map((c) => [c.id, c.number, c.group, c.epgId])).toEqual([
      ['xtream-101', 1, 'Sports', undefined],
      ['xtream-102', 2, undefined, undefined],
      ['xtream-103', 3, undefined, undefined],
    ]);
  });

  it.runIf(haveReal)('loads a panel of 7,723 streams sent with CRLF', async () => {
    const streamsText = read('mena_live_streams.json');
    const categoriesText = read('mena_live_categories.json');
    server().addAccount({ username: 'mena', password: 'pw' });
    // Replies go out as the panel sent them, not re-encoded.
    server().fault(/action=get_live_streams/, { status: 200, body: streamsText });
    server().fault(/action=get_live_categories/, { status: 200, body: categoriesText });
    const { data } = await loadXtreamAccount({ server: server().url, username: 'mena', password: 'pw' });
    const streams = JSON.parse(streamsText) as Array<{ stream_id: number; category_id: string; num: number }>;
    const names = new Map(
      (JSON.parse(categoriesText) as Array<{ category_id: string; category_name: string }>).map((c) => [
        c.category_id,
        c.category_name,
      ]),
    );
    expect(data.channels).toHaveLength(7723);
    expect(data.channels.some((c) => c.epgId !== undefined)).toBe(false);
    data.channels.forEach((c, i) => {
      expect(c.id).toBe(`xtream-${streams[i].stream_id}`);
      expect(c.number).toBe(streams[i].num);
      expect(c.group).toBe(names.get(streams[i].category_id) || undefined);
    });
  });
});

describe('mapXtreamChannels', () => {
  it('matches category ids by their JSON type and keeps the last of repeated ids', () => {
    const channels = mapXtreamChannels(
      [
        { stream_id: 1, name: 'A', category_id: 5 },
        { stream_id: 2, name: 'B', category_id: '5' },
        { stream_id: 3, name: 'C', category_id: '9' },
      ],
      [
        { category_id: 5, category_name: 'Number' },
        { category_id: '5', category_name: 'First' },
        { category_id: '5', category_name: 'Text' },
      ],
      { server: 'h', username: 'u', password: 'p' },
    );
    expect(channels.map((c) => c.group)).toEqual(['Number', 'Text', undefined]);
  });
});
