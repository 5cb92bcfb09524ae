import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type AppServer, startAppServer } from '../browser/app-server';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';

let iptv: IptvServer;
let app: AppServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  app = await startAppServer({ distDir: '/nonexistent-velmora-dist' });
});

afterAll(async () => {
  await app.close();
  await iptv.close();
});

const proxyPath = (target: string) => `/api/proxy?url=${encodeURIComponent(target)}`;
const proxied = (target: string) => app.url + proxyPath(target);

describe('development proxy', () => {
  it('forwards a GET with Range but without cookies, and sends no cookies back', async () => {
    iptv.requests.length = 0;
    const res = await fetch(proxied(`${iptv.url}/echo?x=1`), {
      headers: { Cookie: 'session=abc', Range: 'bytes=0-9', 'User-Agent': 'Box/1' },
    });
    expect(res.status).toBe(200);
    const echo = await res.json();
    expect(echo.url).toBe('/echo?x=1');
    expect(echo.headers.range).toBe('bytes=0-9');
    expect(echo.headers.cookie).toBeUndefined();
    expect(echo.headers['user-agent']).not.toBe('Box/1');
  });

  it('passes statuses through', async () => {
    iptv.fault('/gone', { status: 410, body: 'gone' });
    const res = await fetch(proxied(`${iptv.url}/gone`));
    expect([res.status, await res.text()]).toEqual([410, 'gone']);
  });

  it.each([
    ['a POST', 'POST', proxyPath('http://127.0.0.1:1/x'), 405],
    ['no target', 'GET', `/api/proxy`, 400],
    ['a file target', 'GET', proxyPath('file:///etc/passwd'), 400],
    ['a target that is no URL', 'GET', proxyPath('not a url'), 400],
    ['an unreachable target', 'GET', proxyPath('http://127.0.0.1:9/'), 502],
  ])('refuses %s', async (_name, method, path, status) => {
    const res = await fetch(app.url + path, { method });
    expect(res.status).toBe(status);
  });

  it('cuts the body short when the target does', async () => {
    iptv.setPlaylist('long.m3u', '#EXTM3U\n' + '#EXTINF:-1,A\nhttp://a\n'.repeat(2000));
    iptv.fault('/playlists/long.m3u', { truncateAt: 100 });
    const res = await fetch(proxied(`${iptv.url}/playlists/long.m3u`));
    expect(res.status).toBe(200);
    await expect(res.text()).rejects.toThrow();
  });
});
