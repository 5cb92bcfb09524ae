// Closing the player, 50 times over, in the real shell: the loop of
// tests/shell/player-teardown.test.ts with more rounds (TEARDOWN_ROUNDS, default 50), its
// page's longest frame gap and longest close printed beside the target (no gap over 1 s, no
// web-process restart) and the bare figure of the same page with no player open.
// TEARDOWN_CASE=audio (or splice, bare) runs one case only.
import { loadavg } from 'node:os';
import { it } from 'vitest';
import { runInShell, scriptError } from '../tests/shell/harness';
import { startPlayerFixtures } from '../tests/shell/player-fixtures';
import { type OpenCloseResult, openCloseLoop } from '../tests/shell/playback-probe';

const ROUNDS = Number(process.env.TEARDOWN_ROUNDS ?? 50);

it('open and close the player, real shell', async () => {
  const iptv = await startPlayerFixtures();
  iptv.fault(/^\/forms\/splice-resolution\/seg[345]\.ts/, { hold: true });
  const master = `${iptv.url}/stream/langs/master.m3u8`;
  const cases: Array<[string, string[], string, number]> = [
    ['bare page (no stream opened)', [], 'true', 0],
    [
      'audio rendition, closed playing or starting',
      [master],
      `s.status === 'playing' && video.currentTime > 0.5 || (i % 2 === 1 && since > 300 + 97 * i % 700)`,
      15_000,
    ],
    [
      'splice, closed at it or stalled after it',
      [`${iptv.url}/forms/splice-all/index.m3u8?from=FROM`, `${iptv.url}/forms/splice-resolution/index.m3u8?from=FROM`],
      `crossed || (i % 2 === 1 && video.currentTime > 5.5 && since > 9000)`,
      14_000,
    ],
  ];
  const rows: string[] = [];
  try {
    for (const [name, urls, closeWhen, openMs] of cases) {
      if (process.env.TEARDOWN_CASE && !name.startsWith(process.env.TEARDOWN_CASE)) continue;
      const script =
        urls.length === 0
          ? `const t0 = performance.now(); let tick = t0, longest = 0;
             while (performance.now() - t0 < 5000) { await new Promise((r) => setTimeout(r, 20)); const n = performance.now(); longest = Math.max(longest, n - tick - 20); tick = n; }
             return { rounds: 0, played: 0, longestFrameGapMs: Math.round(longest), longestCloseMs: 0, gaps: [] };`
          : openCloseLoop(urls, { rounds: ROUNDS, closeWhen, openMs });
      const run = await runInShell(script, { timeoutMs: 120_000 + ROUNDS * (openMs + 3000) });
      const restarted = /web process (was ended|crashed)/.test(run.stderr);
      const r = run.result as OpenCloseResult | undefined;
      rows.push(
        r && run.exitCode === 0
          ? `${name.padEnd(44)} longest gap ${String(r.longestFrameGapMs).padStart(5)} ms, longest close ${String(r.longestCloseMs).padStart(4)} ms, ` +
              `played ${r.played}/${r.rounds}${restarted ? ', WEB PROCESS RESTARTED' : ''}   target gap < 1000 ms, no restart` +
              (r.gaps.length
                ? `\n${''.padEnd(44)} gaps over 200 ms: ${r.gaps.filter((g) => g > 200).join(' ') || 'none'}`
                : '')
          : `${name.padEnd(44)} failed${restarted ? ' (web process restarted)' : ''}: ${scriptError(run) ?? run.stderr.slice(-400)}`,
      );
      for (const l of run.stderr.split('\n').filter((l) => /web process|not answered/i.test(l)))
        rows.push(`${''.padEnd(44)} shell: ${l.trim()}`);
      console.log(rows[rows.length - 1]);
    }
  } finally {
    await iptv.close();
  }
  console.log(`\nplayer close loop, ${ROUNDS} rounds per case, load ${loadavg()[0].toFixed(1)}`);
  console.log(rows.join('\n'));
});
