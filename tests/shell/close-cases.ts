// The moments at which the close-loop test and benchmark close the player: the channel with a
// separate audio rendition closed as it starts, plays, appends and requests; a live window that
// splices to another encoding closed at the splice and while its segments after it never
// answer; closes inside the rebuilds of a long stall and of a start-up that never plays; and
// zaps (a new URL on the same element, as the channel keys do) at a splice, in an append and in
// a request, and a held key zapping at key-repeat rate.
import type { IptvServer } from '../fixtures/iptv-server/server';
import type { OpenCloseOptions } from './playback-probe';

/** The fixture server's faults the cases rely on. */
export function holdCloseCaseSegments(iptv: IptvServer): void {
  iptv.fault(/^\/forms\/splice-resolution\/seg[345]\.ts/, { hold: true });
  iptv.fault(/^\/forms\/splice-profile\/seg\d\.ts/, { hold: true });
}

const PLAYING = `s.status === 'playing' && video.currentTime > 0.3`;
// Odd rounds close while the stream is still starting, at a moment that moves round by round.
const PLAYING_OR_STARTING = `${PLAYING} || (i % 2 === 1 && since > 300 + (97 * i) % 700)`;

export interface CloseCase {
  name: string;
  /** Fixture paths, opened in turn round by round. */
  paths: string[];
  loop: Omit<OpenCloseOptions, 'rounds' | 'trace' | 'heartbeat'>;
  /**
   * Rounds in the real-shell test (the benchmark runs every case 200 times); the most for the
   * moments that once ended the web process (a video sink waiting for the page's thread while
   * that thread stopped or flushed the pipeline: a splice's fetch loop flushing it many times a
   * second, or a held key tearing down a load in its first moments at every repeat).
   */
  testRounds: number;
}

export function closeCases(): CloseCase[] {
  const master = '/stream/langs/master.m3u8';
  const splice = '/forms/splice-all/index.m3u8?from=FROM';
  // Its segments after the first splice never answer (the fixture server holds them).
  const held = '/forms/splice-resolution/index.m3u8?from=FROM';
  // Every segment never answers: start-up fails and the (shortened) start-up limit rebuilds.
  const dead = '/forms/splice-profile/index.m3u8?from=FROM';
  const quickRebuild = { timings: { startupWatchdogMs: 1500 } };
  // The ad break joined as the advert ends: the splice back to the channel.
  const adBreak = '/forms/ad-restart/index.m3u8?join=return&from=FROM';
  const zapTo = [master, splice, adBreak];
  return [
    {
      name: 'audio rendition, at first frame or starting',
      paths: [master],
      loop: { closeWhen: PLAYING_OR_STARTING, openMs: 15_000 },
      testRounds: 8,
    },
    {
      name: 'audio rendition, element removed first',
      paths: [master],
      loop: { closeWhen: PLAYING_OR_STARTING, openMs: 15_000, order: 'element-first' },
      testRounds: 4,
    },
    {
      name: 'audio rendition, in an append',
      paths: [master],
      loop: { closeWhen: `since > 200 * (i % 8)`, openMs: 15_000, at: 'append' },
      testRounds: 8,
    },
    {
      name: 'audio rendition, in a segment request',
      paths: [master],
      loop: { closeWhen: `since > 150 * (i % 10)`, openMs: 15_000, at: 'request', order: 'element-first' },
      testRounds: 8,
    },
    {
      name: 'audio rendition, after an append, page busy',
      paths: [master],
      loop: { closeWhen: `since > 120 * (i % 5)`, openMs: 15_000, at: 'appended', busyMs: 80 },
      testRounds: 4,
    },
    {
      name: 'audio rendition, playing, page busy',
      paths: [master],
      loop: { closeWhen: PLAYING, openMs: 15_000, busyMs: 100 },
      testRounds: 4,
    },
    {
      name: 'splice, at it or stalled after it',
      paths: [splice, held],
      loop: { closeWhen: `crossed || (i % 2 === 1 && video.currentTime > 5.5 && since > 9000)`, openMs: 14_000 },
      testRounds: 6,
    },
    {
      name: 'splice, in the append after it',
      paths: [splice, adBreak],
      loop: { closeWhen: `crossed`, openMs: 14_000, at: 'append', order: 'element-first' },
      testRounds: 12,
    },
    {
      name: 'stall rebuild, in it',
      paths: [held],
      // Stalled at 6 s, rebuilt 15 s later: closed in the new load's first moments.
      loop: { closeWhen: `rebuilt && since > 21000 + (i % 4) * 150`, openMs: 40_000 },
      testRounds: 1,
    },
    {
      name: 'start-up rebuild, in it',
      paths: [dead],
      loop: { closeWhen: `rebuilt && since > 1500 + (i % 10) * 60`, openMs: 10_000, engine: quickRebuild },
      testRounds: 6,
    },
    {
      name: 'zap, at the splice',
      paths: [splice, adBreak],
      loop: { closeWhen: `crossed`, openMs: 14_000, zapTo },
      testRounds: 10,
    },
    {
      name: 'zap, in the append after a splice',
      paths: [splice, adBreak],
      loop: { closeWhen: `crossed`, openMs: 14_000, at: 'append', zapTo },
      testRounds: 8,
    },
    {
      name: 'zap, in an append',
      paths: [master],
      loop: { closeWhen: `since > 200 * (i % 8)`, openMs: 15_000, at: 'append', zapTo },
      testRounds: 6,
    },
    {
      name: 'zap, in a segment request',
      paths: [master],
      loop: { closeWhen: `since > 150 * (i % 10)`, openMs: 15_000, at: 'request', zapTo },
      testRounds: 6,
    },
    {
      name: 'held key, zapping every 33 ms for 3 s',
      paths: [master, splice],
      loop: { closeWhen: `since > 100 * (i % 6)`, openMs: 15_000, zapTo, zapEveryMs: 33, zapForMs: 3000 },
      testRounds: 8,
    },
  ];
}
