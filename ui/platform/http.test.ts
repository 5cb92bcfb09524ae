import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type HttpModule = typeof import('./http');

const clientFetch = vi.fn();
let clientLoads = 0;
let clientFails = false;

async function freshModule(): Promise<HttpModule> {
  vi.resetModules();
  vi.doMock('./shell/http/dist-js', () => {
    clientLoads++;
    if (clientFails) throw new Error('client chunk missing');
    return { fetch: (...args: unknown[]) => clientFetch(...args) };
  });
  return import('./http');
}

function enterShell() {
  vi.stubGlobal('window', { __VELMORA_BRIDGE__: { invoke: () => Promise.resolve(null) } });
}

beforeEach(() => {
  clientFetch.mockReset();
  clientFetch.mockResolvedValue(new Response('ok'));
  clientLoads = 0;
  clientFails = false;
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('withDefaultUserAgent', () => {
  it.each<[string, HeadersInit | undefined, Record<string, string>]>([
    ['no headers', undefined, { 'User-Agent': 'Velmora' }],
    ['a header collection', new Headers({ Accept: 'x/y' }), { accept: 'x/y', 'User-Agent': 'Velmora' }],
    [
      'a list of pairs, later wins',
      [
        ['X-A', '1'],
        ['X-A', '2'],
      ],
      { 'X-A': '2', 'User-Agent': 'Velmora' },
    ],
    ['lower-case user agent', { 'user-agent': 'Mine' }, { 'user-agent': 'Mine' }],
    ['upper-case user agent', { 'USER-AGENT': 'Mine' }, { 'USER-AGENT': 'Mine' }],
    ['user agent in a collection', new Headers({ 'User-Agent': 'Mine' }), { 'user-agent': 'Mine' }],
    [
      "another realm's collection",
      { forEach: (fn: (v: string, k: string) => void) => fn('x/y', 'accept'), get: () => null } as unknown as Headers,
      { accept: 'x/y', 'User-Agent': 'Velmora' },
    ],
  ])('%s', async (_name, headers, expected) => {
    const { withDefaultUserAgent } = await freshModule();
    expect(withDefaultUserAgent(headers)).toEqual(expected);
  });
});

describe('shellFetch', () => {
  it('passes the limits, the caller fields and the default user agent', async () => {
    const { shellFetch } = await freshModule();
    const signal = new AbortController().signal;
    await shellFetch('http://h/x', { headers: { Range: 'bytes=0-' }, signal });
    expect(clientFetch).toHaveBeenCalledWith('http://h/x', {
      maxRedirections: 10,
      connectTimeout: 15000,
      signal,
      headers: { Range: 'bytes=0-', 'User-Agent': 'Velmora' },
    });
  });

  it('loads the client once for overlapping requests', async () => {
    const { shellFetch } = await freshModule();
    await Promise.all([shellFetch('http://h/1'), shellFetch('http://h/2'), shellFetch('http://h/3')]);
    expect(clientLoads).toBe(1);
    expect(clientFetch).toHaveBeenCalledTimes(3);
  });

  it('keeps a failed client load failed', async () => {
    clientFails = true;
    const { shellFetch } = await freshModule();
    const first = await shellFetch('http://h/1').catch((e: unknown) => e);
    clientFails = false;
    const second = await shellFetch('http://h/2').catch((e: unknown) => e);
    expect(first).toBeInstanceOf(Error);
    expect(second).toBe(first);
    expect(clientLoads).toBe(1);
    expect(clientFetch).not.toHaveBeenCalled();
  });
});

describe('fetchUrl', () => {
  it('uses the shell inside it, keeping the caller user agent', async () => {
    enterShell();
    const { fetchUrl } = await freshModule();
    await fetchUrl('http://h/player_api.php', { headers: { 'User-Agent': 'Box/1' } });
    expect(clientFetch.mock.calls[0][1].headers).toEqual({ 'User-Agent': 'Box/1' });
  });

  it('goes through the development proxy outside the shell, as a plain GET', async () => {
    const pageFetch = vi.fn().mockResolvedValue(new Response('body'));
    vi.stubGlobal('fetch', pageFetch);
    const { fetchUrl } = await freshModule();
    const res = await fetchUrl('http://h/a b?x=1&y=2', { headers: { 'User-Agent': 'Box/1' }, method: 'POST' });
    expect(await res.text()).toBe('body');
    expect(pageFetch).toHaveBeenCalledWith('/api/proxy?url=http%3A%2F%2Fh%2Fa%20b%3Fx%3D1%26y%3D2');
    expect(clientFetch).not.toHaveBeenCalled();
  });

  it('returns error statuses as responses', async () => {
    enterShell();
    clientFetch.mockResolvedValue(new Response('gone', { status: 404 }));
    const { fetchUrl } = await freshModule();
    const res = await fetchUrl('http://h/x');
    expect(res.ok).toBe(false);
    expect(res.status).toBe(404);
  });

  it.each([
    ['a text', 'error sending request for url (http://h/player_api.php?username=al&password=pw)'],
    ['an error', new Error('error sending request for url (http://h/live/al/pw/1.m3u8)')],
  ])('removes credentials from %s failure', async (_kind, failure) => {
    enterShell();
    clientFetch.mockRejectedValue(failure);
    const { fetchUrl } = await freshModule();
    const caught = await fetchUrl('http://h/x').then(
      () => null,
      (e: unknown) => e,
    );
    expect(typeof caught).toBe(typeof failure);
    const text = typeof caught === 'string' ? caught : (caught as Error).message;
    expect(text).toContain('error sending request');
    expect(text).not.toMatch(/al|pw/);
  });
});
