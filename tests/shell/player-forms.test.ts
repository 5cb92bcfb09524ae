// The stream forms providers serve, played by the engine in the real shell through the
// shell's HTTP service: a 302 to a token host whose playlist names its segments relatively,
// a master playlist with an audio group, AES-128 with and without an IV, fMP4 with
// EXT-X-MAP, byte ranges of one file, a discontinuity, and playlists and segments served as
// application/octet-stream or with no type at all. The server's log shows that each took the
// road the form asks for.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { IptvServer, RecordedRequest } from '../fixtures/iptv-server/server';
import { runInShell, scriptError } from './harness';
import { startPlayerFixtures } from './player-fixtures';
import { type ProbeResult, playbackProbe } from './playback-probe';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startPlayerFixtures();
});

afterAll(async () => {
  await iptv?.close();
});

const forms: Array<[string, string, number, (asked: RecordedRequest[]) => void]> = [
  [
    'a redirect to a token host with relative segments',
    '/forms/redirect/index.m3u8?from=FROM',
    3,
    (asked) => {
      const segments = asked.filter((q) => /\/seg\d\.ts$/.test(q.pathname));
      expect(segments.length).toBeGreaterThan(0);
      expect(
        segments.every((q) => q.pathname.startsWith('/token/') && String(q.headers.host).startsWith('localhost:')),
      ).toBe(true);
    },
  ],
  [
    'a master playlist with an audio group',
    '/stream/langs/master.m3u8',
    3,
    (asked) => {
      expect(asked.some((q) => q.pathname.startsWith('/stream/langs/audio-en/seg'))).toBe(true);
    },
  ],
  [
    'AES-128 with an IV',
    '/forms/aes-iv/index.m3u8?from=FROM',
    3,
    (asked) => {
      expect(asked.filter((q) => q.pathname === '/forms/aes-iv/key.bin').length).toBeGreaterThan(0);
    },
  ],
  [
    'AES-128 without an IV',
    '/forms/aes-seq/index.m3u8?from=FROM',
    3,
    (asked) => {
      expect(asked.filter((q) => q.pathname === '/forms/aes-seq/key.bin').length).toBeGreaterThan(0);
    },
  ],
  [
    'fMP4 with EXT-X-MAP',
    '/stream/langs/low/index.m3u8',
    3,
    (asked) => {
      expect(asked.some((q) => q.pathname === '/stream/langs/low/init.mp4')).toBe(true);
    },
  ],
  [
    'byte ranges of one file',
    '/forms/byterange/index.m3u8?from=FROM',
    3,
    (asked) => {
      const ranges = asked.filter((q) => q.pathname === '/forms/byterange/all.ts').map((q) => q.headers.range);
      expect(ranges.length).toBeGreaterThan(1);
      expect(ranges.every((r) => /^bytes=\d+-\d+$/.test(String(r)))).toBe(true);
      // (The loop starts over at the fourth segment, with the first one's range.)
      expect(new Set(ranges).size).toBeGreaterThan(1);
    },
  ],
  ['a discontinuity', '/forms/splice-timestamps/index.m3u8?from=FROM', 8, () => {}],
  ['octet-stream and missing content types', '/forms/octet/index.m3u8?from=FROM', 3, () => {}],
];

describe('stream forms in the shell', () => {
  it.each(forms)('plays %s', async (_what, path, seconds, check) => {
    const seen = iptv.requests.length;
    const run = await runInShell(playbackProbe(iptv.url + path, { untilSeconds: seconds, limitMs: 40_000 }), {
      timeoutMs: 60_000,
    });
    expect(scriptError(run), run.stderr.slice(-2000)).toBeUndefined();
    const r = run.result as ProbeResult;
    expect(r.inShell).toBe(true);
    expect({ error: r.error, reached: r.currentTime > seconds }, JSON.stringify(r.events.slice(0, 8))).toEqual({
      error: null,
      reached: true,
    });
    expect(r.videoWidth).toBeGreaterThan(0);
    const asked = iptv.requests.slice(seen);
    // Every request went through the shell's HTTP service, not the web view's own loader.
    expect(asked.every((q) => q.headers['user-agent'] === 'Velmora')).toBe(true);
    check(asked);
  });
});
