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
});
