// How long the picture stands still where a live window splices to another encoding, for
// each splice kind, in the real shell beside Chromium in the same run: the engine plays the
// splice stream across two splices (into the other encoding and back), and the longest
// standstill after the first frame is printed with the target, beside the segment requests
// (those asked for again show a player that keeps fetching the same segments).
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { it } from 'vitest';
import { startAppServer } from '../tests/browser/app-server';
import { launchChromium } from '../tests/browser/lib/chromium';
import { SPLICE_KINDS, type SpliceKind } from '../tests/fixtures/iptv-server/forms';
import { makeHlsMedia } from '../tests/fixtures/iptv-server/hls';
import { repoRoot, runInShell, scriptError } from '../tests/shell/harness';
import { startPlayerFixtures } from '../tests/shell/player-fixtures';
import { type ProbeResult, playbackProbe, worstStandstill } from '../tests/shell/playback-probe';

const TARGET_MS = 1500;
const kinds = (process.env.SPLICE_KINDS?.split(',') ?? Object.keys(SPLICE_KINDS)) as SpliceKind[];
const engine = {
  ...(process.env.SPLICE_HLS ? { hlsConfig: JSON.parse(process.env.SPLICE_HLS) } : {}),
  ...(process.env.SPLICE_TIMINGS ? { timings: JSON.parse(process.env.SPLICE_TIMINGS) } : {}),
};
const UNTIL = Number(process.env.SPLICE_UNTIL ?? 14.5);
const probe = (url: string) =>
  playbackProbe(url, {
    untilSeconds: UNTIL,
    limitMs: 30_000 + UNTIL * 1000,
    engine,
    width: Number(process.env.SPLICE_WIDTH ?? 640),
    sound: process.env.SPLICE_SOUND === '1',
    bare: process.env.SPLICE_BARE === '1',
    warm: process.env.SPLICE_WARM === '1',
    trace: process.env.SPLICE_TRACE === '1',
    during: process.env.SPLICE_DURING,
  });

const describe = (r: ProbeResult | string) =>
  typeof r === 'string'
    ? r
    : `${String(worstStandstill(r)).padStart(6)} ms  [${r.standstills.map((s) => `${s.ms}@${s.at}`).join(' ')}] splices ${r.splices.join(',')}; ${r.fragmentLoads} segment loads` +
      (Object.keys(r.repeatedLoads).length ? ` (again: ${JSON.stringify(r.repeatedLoads)})` : '') +
      (r.currentTime < UNTIL ? ` (reached only ${r.currentTime.toFixed(1)} s, ${r.status})` : '');

it('standstill at each splice kind, real shell beside Chromium', async () => {
  const iptv = await startPlayerFixtures();
  iptv.addHlsStream('main', await makeHlsMedia());
  // The first segment after the splice answers this much later: it reaches the player when the
  // picture is at the splice, as at a live edge.
  if (process.env.SPLICE_DELAY_MS)
    iptv.fault(/^\/forms\/splice-[^/]+\/seg3\.ts/, { delayMs: Number(process.env.SPLICE_DELAY_MS) });
  const pageDir = join(repoRoot, process.env.VELMORA_TEST_PAGE_DIR ?? 'build/tests/shell/page-dist');
  const app = await startAppServer({ distDir: pageDir });
  const browser = await launchChromium({ args: ['--autoplay-policy=no-user-gesture-required'] });
  const rows: string[] = [];
  try {
    for (const kind of kinds) {
      const url = process.env.SPLICE_URL
        ? iptv.url + process.env.SPLICE_URL
        : `${iptv.url}/forms/splice-${kind}/index.m3u8?from=FROM`;
      const page = await browser.newPage();
      await page.goto(`${app.url}/index.html`);
      const chromium = (await page.evaluate(`(async () => { ${probe(url)} })()`)) as ProbeResult;
      await page.close();
      const run = await runInShell(probe(url), { timeoutMs: 90_000 });
      const shell =
        run.exitCode === 0 ? (run.result as ProbeResult) : `failed: ${scriptError(run) ?? run.stderr.slice(-300)}`;
      rows.push(`${kind.padEnd(12)} shell ${describe(shell)}`);
      rows.push(`${''.padEnd(12)} chromium ${describe(chromium)}`);
      if (typeof shell !== 'string' && process.env.SPLICE_EVENTS)
        rows.push(
          ...shell.events
            .slice(0, 30)
            .reverse()
            .map((e) => `      ${e.level} ${e.message} ${e.detail ?? ''}`),
        );
      if (typeof shell !== 'string' && process.env.SPLICE_TRACE) {
        rows.push('      shell trace:', ...shell.trace.map((l) => `        ${l}`));
        rows.push('      chromium trace:', ...chromium.trace.map((l) => `        ${l}`));
      }
      console.log(rows.slice(-2).join('\n'));
    }
  } finally {
    await browser.close();
    await app.close();
    await iptv.close();
  }
  console.log(
    `\nlongest standstill per splice kind (target under ${TARGET_MS} ms in the shell; Chromium is the bare figure)`,
  );
  console.log(
    `settings: ${JSON.stringify(engine)}${process.env.SPLICE_BARE === '1' ? ' (bare hls.js)' : ''}; load ${loadavg()[0].toFixed(1)}`,
  );
  console.log(rows.join('\n'));
});
