// Closing the player never blocks the page: open and close, many times over, the channel
// with a separate audio rendition (closed as it starts and plays, in an append, and in a
// segment request with the element removed before the engine, the harder order), a live window
// that splices to another encoding (closed right at the splice, and while its segments after
// the splice never answer) and a start-up that never plays (closed in its rebuild), with the
// page's longest frame gap measured throughout. A page that stopped answering would be ended
// by the shell's watch (here after 10 s instead of 30) and loaded again: that must not happen
// either. Ten rounds each here (TEARDOWN_ROUNDS for more); bench/player-teardown-shell.bench.ts
// runs these and slower moments 50 times, too long for every run.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { IptvServer } from '../fixtures/iptv-server/server';
import { closeCases, holdCloseCaseSegments } from './close-cases';
import { runInShell, scriptError } from './harness';
import { startPlayerFixtures } from './player-fixtures';
import { type OpenCloseResult, openCloseLoop } from './playback-probe';

const ROUNDS = Number(process.env.TEARDOWN_ROUNDS ?? 10);

let iptv: IptvServer;

beforeAll(async () => {
  iptv = await startPlayerFixtures();
  holdCloseCaseSegments(iptv);
});

afterAll(async () => {
  await iptv?.close();
});

const limitMs = (openMs: number) => 60_000 + ROUNDS * (openMs + 3000);

describe('closing the player', () => {
  const cases = closeCases().filter((c) => c.inTest);
  it.each(cases)(
    'never blocks the page: $name',
    { timeout: limitMs(15_000) + 30_000 },
    async ({ name, paths, loop }) => {
      const run = await runInShell(
        openCloseLoop(
          paths.map((p) => iptv.url + p),
          { ...loop, rounds: ROUNDS },
        ),
        { timeoutMs: limitMs(loop.openMs), env: { VELMORA_TEST_SILENT_LIMIT_MS: '10000' } },
      );
      expect(scriptError(run), run.stderr.slice(-3000)).toBeUndefined();
      // The shell's watch would have ended a page that stopped answering and loaded it again.
      expect(run.stderr).not.toMatch(/web process (was ended|crashed)/);
      const r = run.result as OpenCloseResult;
      console.log(`${name}: ${JSON.stringify(r)}`);
      expect(r.rounds).toBe(ROUNDS);
      expect(r.longestFrameGapMs).toBeLessThan(1000);
      // The moment each case is about came, in most rounds.
      if (name.startsWith('start-up rebuild')) expect(r.closedAfterRebuild).toBeGreaterThanOrEqual(ROUNDS / 2);
      else if (name.startsWith('splice')) expect(r.played).toBeGreaterThanOrEqual(ROUNDS / 2);
      if (name.endsWith('in an append')) expect(r.closedAppending).toBeGreaterThanOrEqual(ROUNDS / 2);
    },
  );
});
