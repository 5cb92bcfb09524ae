// A live window that splices to another encoding (an advert, an encoder restart) plays on
// in the real shell: for each kind of splice the picture moves on soon after it, without the
// player's long-stall rebuild. (bench/splice-shell.bench.ts prints the standstills beside
// Chromium's.)
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SPLICE_KINDS, makeStreamForms } from '../fixtures/iptv-server/forms';
import { type IptvServer, startIptvServer } from '../fixtures/iptv-server/server';
import { runInShell, scriptError } from './harness';
import { type ProbeResult, playbackProbe, worstStandstill } from './playback-probe';

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startIptvServer();
  iptv.addStreamForms(await makeStreamForms());
});

afterAll(async () => {
  await iptv?.close();
});

const CHANGES: Record<keyof typeof SPLICE_KINDS, string> = {
  timestamps: 'only the timestamps',
  resolution: 'the resolution',
  profile: 'the H.264 profile',
  'frame-rate': 'the frame rate',
  'sample-rate': 'the audio sample rate',
  all: 'all of them',
};

/** Plays the kind's splice stream into the other encoding at 6 s and back at 12 s. */
async function playsAcrossSplices(kind: string): Promise<void> {
  const url = `${iptv.url}/forms/splice-${kind}/index.m3u8?from=FROM`;
  const run = await runInShell(playbackProbe(url, { untilSeconds: 13, limitMs: 40_000 }), { timeoutMs: 70_000 });
  expect(scriptError(run), run.stderr.slice(-2000)).toBeUndefined();
  const r = run.result as ProbeResult;
  const seen = JSON.stringify({ standstills: r.standstills, events: r.events.slice(0, 10) });
  expect(r.splices.length, seen).toBe(2);
  expect(r.currentTime, seen).toBeGreaterThan(13);
  expect(worstStandstill(r), seen).toBeLessThan(3000);
  expect(
    r.events.some((e) => e.message === 'Rebuilding stream player'),
    seen,
  ).toBe(false);
}

describe('crossing a splice in the shell', () => {
  it.each(Object.entries(CHANGES))('plays on over the %s splice (changing %s)', async (kind) => {
    await playsAcrossSplices(kind);
  });

  it('plays on when the segment after the splice arrives only as the picture reaches it', async () => {
    // As at a live edge: the web view then keeps only the first frame of that segment's
    // picture, and the player has to get past the hole without the long-stall rebuild.
    iptv.fault(/^\/forms\/splice-all\/seg3\.ts/, { delayMs: 4600, times: 1 });
    await playsAcrossSplices('all');
  });
});
