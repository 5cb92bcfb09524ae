// Closing the player never blocks the page: open and close, many times over, the channel
// with a separate audio rendition (closed as it starts and plays, in an append, and in a
// segment request with the element removed before the engine, the harder order), a live window
// that splices to another encoding (closed right at the splice, in the append after it, and
// while its segments after the splice never answer), a start-up that never plays (closed in its
// rebuild), zaps to another channel on the same element (at a splice, in an append, in a
// request) and a held channel key, with the page's longest frame gap measured throughout and
// no request left open at the fixture after each close. A page that stopped answering would be
// ended by the shell's watch (here after 10 s instead of 30) and loaded again: that must not
// happen either. Each case runs its own number of rounds (tests/shell/close-cases.ts;
// TEARDOWN_ROUNDS sets one number for all); bench/player-teardown-shell.bench.ts runs each 200
// times.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OPEN_REQUESTS_PATH, type IptvServer } from '../fixtures/iptv-server/server';
import { closeCases, holdCloseCaseSegments } from './close-cases';
import { runInShell, scriptError } from './harness';
import { startPlayerFixtures } from './player-fixtures';
import { type OpenCloseResult, openCloseLoop } from './playback-probe';

const roundsOf = (testRounds: number) => Number(process.env.TEARDOWN_ROUNDS ?? testRounds);

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startPlayerFixtures();
  holdCloseCaseSegments(iptv);
});

afterAll(async () => {
  await iptv?.close();
});

const limitMs = (rounds: number, openMs: number) => 60_000 + rounds * (openMs + 8000);

describe('closing the player', () => {
  it.each(closeCases())(
    'never blocks the page: $name',
    { timeout: 30 * 60_000 },
    async ({ name, paths, loop, testRounds }) => {
      const rounds = roundsOf(testRounds);
      const run = await runInShell(
        openCloseLoop(
          paths.map((p) => iptv.url + p),
          {
            ...loop,
            rounds,
            zapTo: loop.zapTo?.map((p) => iptv.url + p),
            openRequestsUrl: iptv.url + OPEN_REQUESTS_PATH,
          },
        ),
        { timeoutMs: limitMs(rounds, loop.openMs), env: { VELMORA_TEST_SILENT_LIMIT_MS: '10000' } },
      );
      expect(scriptError(run), run.stderr.slice(-3000)).toBeUndefined();
      // The shell's watch would have ended a page that stopped answering and loaded it again.
      expect(run.stderr).not.toMatch(/web process (was ended|crashed)/);
      const r = run.result as OpenCloseResult;
      console.log(`${name}: ${JSON.stringify(r)}`);
      expect(r.rounds).toBe(rounds);
      expect(r.longestFrameGapMs).toBeLessThan(1000);
      // Every request of a closed player was withdrawn, in the shell too.
      expect(r.openAfterClose).toEqual({});
      // The moment each case is about came, in most rounds.
      if (name.startsWith('start-up rebuild')) expect(r.closedAfterRebuild).toBeGreaterThanOrEqual(rounds / 2);
      else if (name.startsWith('splice')) expect(r.played).toBeGreaterThanOrEqual(rounds / 2);
      if (name.endsWith('in an append'))
        expect(r.closedAppending + r.zappedAppending).toBeGreaterThanOrEqual(rounds / 2);
      if (loop.zapTo) expect(r.zaps).toBeGreaterThanOrEqual(rounds);
    },
  );
});
