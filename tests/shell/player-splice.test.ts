// A live window that splices to another encoding (an advert, an encoder restart) plays on
// in the real shell: for each kind of splice the picture (its decoded frames) moves on soon
// after it, without the player's long-stall rebuild; the ad break, whose advert's clock starts
// again or jumps forward, is crossed into the advert with no more than twice the segment
// requests of the same window without a splice, and so is the splice back to the channel two
// minutes later.
// (bench/splice-shell.bench.ts prints the standstills beside Chromium's.)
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

async function play(path: string, untilSeconds: number): Promise<ProbeResult> {
  const run = await runInShell(playbackProbe(iptv.url + path, { untilSeconds, limitMs: 40_000 }), {
    timeoutMs: 70_000,
  });
  expect(scriptError(run), run.stderr.slice(-2000)).toBeUndefined();
  return run.result as ProbeResult;
}

/** Plays the kind's splice stream into the other encoding at 6 s and back at 12 s. */
async function playsAcrossSplices(kind: string): Promise<void> {
  const r = await play(`/forms/splice-${kind}/index.m3u8?from=FROM`, 13);
  const seen = JSON.stringify({ standstills: r.standstills, events: r.events.slice(0, 10) });
  // (In the shell a splice may be crossed by a new load, whose time line starts afresh: the
  // play to 13 s then meets more of the stream's splices.)
  expect(r.splices.length, seen).toBeGreaterThanOrEqual(2);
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

describe('crossing an ad break in the shell', () => {
  // The splice comes 4 s after the start (at 8 s), the play runs 6 s past it.
  const UNTIL = 14;
  let clean: ProbeResult;

  beforeAll(async () => {
    clean = await play('/forms/ad-clean/index.m3u8?from=FROM', UNTIL);
  });

  const playsOn = async (form: string, join: string) => {
    const r = await play(`/forms/${form}/index.m3u8?${join ? `${join}&` : ''}from=FROM`, UNTIL);
    const seen = JSON.stringify({
      r: { ...r, trace: undefined, events: r.events.slice(0, 12) },
      clean: clean.fragmentLoads,
    });
    expect(r.splices.length, seen).toBe(1);
    expect(r.currentTime, seen).toBeGreaterThan(UNTIL);
    expect(worstStandstill(r), seen).toBeLessThan(3000);
    // A player that keeps fetching the segments after the splice asks for hundreds.
    expect(r.fragmentLoads, seen).toBeLessThanOrEqual(2 * clean.fragmentLoads);
    expect(
      r.events.some((e) => e.message === 'Rebuilding stream player'),
      seen,
    ).toBe(false);
  };
  it.each([
    ['into an advert whose clock starts again', 'ad-restart'],
    ['into an advert whose clock jumps forward', 'ad-forward'],
  ])('plays on %s', (_what, form) => playsOn(form, ''));

  // The splice back (a media source begun at 44.1 kHz meeting 48 kHz sound) stood 11-15 s in
  // WebKitGTK's media source with hundreds of requests before the player crossed it.
  it.each([
    ['back to the channel from the advert whose clock started again', 'ad-restart'],
    ['back to the channel from the advert whose clock jumped forward', 'ad-forward'],
  ])('plays on %s', (_what, form) => playsOn(form, 'join=return'));
});
