import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  iptv.addAccount({ username: 'u', password: 'p', streams: [{ stream_id: 3 }], guide: '<tv></tv>' });
});

afterAll(async () => {
  await iptv.close();
});

describe('fixture IPTV server', () => {
  it.each([
    ['/player_api.php?username=u&password=p', 200, /"auth":1/],
    ['/player_api.php?username=u&password=bad', 200, /"auth":0/],
    ['/xmltv.php?username=u&password=p', 200, /^<tv>/],
    ['/live/u/p/3.m3u8', 200, /#EXT-X-MEDIA-SEQUENCE:\d+[\s\S]*\/hls\/live\/seg\d\.ts/],
    ['/live/u/p/4.m3u8', 404, /Not Found/],
    ['/hls/vod/index.m3u8', 200, /#EXT-X-ENDLIST/],
    ['/hls/master.m3u8', 200, /#EXT-X-STREAM-INF:BANDWIDTH=150000[\s\S]*BANDWIDTH=300000/],
  ])('answers %s', async (path, status, body) => {
    const res = await fetch(iptv.url + path);
    expect(res.status).toBe(status);
    expect(await res.text()).toMatch(body);
  });

  it('serves the committed TS segments', async () => {
    const bytes = new Uint8Array(await (await fetch(`${iptv.url}/hls/vod/seg1.ts`)).arrayBuffer());
    expect(bytes.byteLength).toBeGreaterThan(1000);
    expect(bytes[0]).toBe(0x47); // MPEG-TS sync byte
  });

  it('applies a fault a given number of times', async () => {
    iptv.fault('/hls/vod/', { status: 503, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await fetch(`${iptv.url}/hls/vod/index.m3u8`)).status);
    expect(statuses).toEqual([503, 503, 200]);
  });

  it.each([
    ['reset', { reset: true }],
    ['truncated', { truncateAt: 10 }],
  ])('cuts the connection when %s', async (_name, fault) => {
    iptv.fault('/hls/vod/seg0', fault);
    await expect(fetch(`${iptv.url}/hls/vod/seg0.ts`).then((r) => r.arrayBuffer())).rejects.toThrow();
    iptv.clearFaults();
  });

  it('holds or delays an answer', async () => {
    iptv.fault('/hold', { hold: true });
    iptv.fault('/slow', { delayMs: 150, status: 418 });
    const held = fetch(`${iptv.url}/hold`, { signal: AbortSignal.timeout(300) });
    const started = Date.now();
    const slow = await fetch(`${iptv.url}/slow`);
    expect(slow.status).toBe(418);
    expect(Date.now() - started).toBeGreaterThanOrEqual(140);
    await expect(held).rejects.toThrow();
    iptv.clearFaults();
  });

  // Waits until the server has seen the client close every held connection.
  async function allClosed(): Promise<void> {
    for (let i = 0; i < 100 && iptv.unanswered() > 0; i++) await new Promise((r) => setTimeout(r, 10));
    expect(iptv.unanswered()).toBe(0);
  }

  // Resolves with what the request produced within `ms`: 'head' when its status arrived.
  function outcome(url: string, ms: number): Promise<{ seen: 'head' | 'nothing'; abort: AbortController }> {
    const abort = new AbortController();
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ seen: 'nothing', abort }), ms);
      fetch(url, { signal: abort.signal })
        .then(() => {
          clearTimeout(timer);
          resolve({ seen: 'head', abort });
        })
        .catch(() => {});
    });
  }

  it.each([
    ['the account check', '/player_api.php?username=u&password=p'],
    ['a channel list', '/player_api.php?username=u&password=p&action=get_live_streams'],
    ['a playlist download', '/playlists/list.m3u'],
    ['a free-country download', '/countries/de.m3u'],
    ['the base itself', ''],
  ])('never answers %s under the silent base, and sees the client give up', async (_what, path) => {
    iptv.setPlaylist('list.m3u', '#EXTM3U\n');
    iptv.setCountry('de', '#EXTM3U\n');
    const before = iptv.requests.length;
    const { seen, abort } = await outcome(iptv.silentUrl + path, 150);
    expect(seen).toBe('nothing');
    expect(iptv.requests.length).toBe(before + 1);
    expect(iptv.unanswered()).toBe(1);
    abort.abort();
    await allClosed();
    // The same path without the prefix still answers.
    if (path !== '') expect((await fetch(iptv.url + path)).status).toBe(200);
  });

  it('goes quiet on every path while silenced, and answers again after', async () => {
    iptv.silence(true);
    const { seen, abort } = await outcome(`${iptv.url}/player_api.php?username=u&password=p`, 150);
    expect(seen).toBe('nothing');
    abort.abort();
    await allClosed();
    iptv.silence(false);
    expect((await fetch(`${iptv.url}/player_api.php?username=u&password=p`)).status).toBe(200);
  });

  it('sends the head and the first bytes of a stalled body, then nothing while the connection stays open', async () => {
    iptv.fault('/playlists/', { stallAt: 4 });
    iptv.setPlaylist('stall.m3u', '#EXTM3U\n#EXTINF:-1,A\nhttp://a/1.m3u8\n');
    const abort = new AbortController();
    const res = await fetch(`${iptv.url}/playlists/stall.m3u`, { signal: abort.signal });
    expect(res.status).toBe(200);
    const reader = res.body!.getReader();
    const first = await reader.read();
    expect(new TextDecoder().decode(first.value)).toBe('#EXT');
    const next = await Promise.race([
      reader.read().then(() => 'more'),
      new Promise((r) => setTimeout(() => r('stalled'), 150)),
    ]);
    expect(next).toBe('stalled');
    expect(iptv.unanswered()).toBe(1);
    abort.abort();
    await allClosed();
    iptv.clearFaults();
  });
});
