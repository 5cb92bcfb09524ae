// How long the picture stands still where a live window splices to another encoding, for
// the ad break (into an advert whose clock starts again or jumps forward, and back to the
// channel two minutes later) and each splice kind, in the real shell beside Chromium in the
// same run: the engine plays the stream across its splices, and the longest standstill of
// the picture (decoded frames) after the first frame is printed with the target, beside the
// segment requests and those of the same window without a splice (those asked for again show
// a player that keeps fetching the same segments).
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
const AD_BREAKS = ['ad-restart', 'ad-forward', 'ad-restart?join=return', 'ad-forward?join=return'];
const kinds = process.env.SPLICE_KINDS?.split(',') ?? [...AD_BREAKS, ...(Object.keys(SPLICE_KINDS) as SpliceKind[])];
const formUrl = (kind: string) => {
  const [form, query] = kind.split('?');
  const path = form.startsWith('ad-') ? form : `splice-${form}`;
  return `/forms/${path}/index.m3u8?${query ? `${query}&` : ''}from=FROM`;
};
const engine = {
  ...(process.env.SPLICE_HLS ? { hlsConfig: JSON.parse(process.env.SPLICE_HLS) } : {}),
  ...(process.env.SPLICE_TIMINGS ? { timings: JSON.parse(process.env.SPLICE_TIMINGS) } : {}),
};
const UNTIL = Number(process.env.SPLICE_UNTIL ?? 14.5);
// Ways to cross a splice tried by hand (SPLICE_LEVER), page-side statements run as the stream
// is set (`hls`, `video`, `player` in scope).
//   changetype  a changeType of each source buffer at every new initialisation after the start
//               (the web view then takes the new encoding as a new stream)
//   recover     a recoverMediaError at the first append past a splice (an append of a new
//               discontinuity that left its source buffer's range where it was), loading on
//               from the splice
//   recover-end the same once the picture has played out what is buffered before the splice
const recoverLever = (waitForEnd: boolean) => `{ let cc = null, done = new Set();
    const recover = (at) => {
      window.__velmoraTest.modules['ui/player/mediaElement.ts'].releaseElement(video);
      hls.recoverMediaError();
      hls.startLoad(at);
    };
    hls.on('hlsBufferAppended', (_e, d) => {
      if (d.frag.type !== 'main') return;
      if (cc === null) cc = d.frag.cc;
      const r = d.timeRanges[d.type];
      const end = r && r.length ? r.end(r.length - 1) : 0;
      if (d.frag.cc !== cc && !done.has(d.frag.cc) && end < d.frag.start + 0.5) {
        done.add(d.frag.cc);
        const at = d.frag.start + 0.05;
        if (!${waitForEnd}) return recover(at);
        hls.stopLoad();
        const wait = setInterval(() => {
          const b = video.buffered;
          if (video.currentTime < (b.length ? b.end(b.length - 1) : 0) - 0.3) return;
          clearInterval(wait);
          recover(at);
        }, 50);
      }
      if (end >= d.frag.start + 0.5) cc = d.frag.cc;
    }); }`;
const LEVERS: Record<string, string> = {
  changetype: `hls.on('hlsBufferCodecs', (_e, data) => {
      for (const [type, t] of Object.entries(data))
        if (hls.bufferController.tracks[type]?.buffer) hls.bufferController.appendChangeType(type, t.container, t.codec);
    });`,
  recover: recoverLever(false),
  'recover-end': recoverLever(true),
};
const lever = process.env.SPLICE_LEVER ?? '';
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
    setup: LEVERS[lever],
  });

const describe = (r: ProbeResult | string) =>
  typeof r === 'string'
    ? r
    : `${String(worstStandstill(r)).padStart(6)} ms  [${r.standstills.map((s) => `${s.ms}@${s.at}`).join(' ')}] (position ${Math.max(0, ...r.positionStandstills.map((s) => s.ms))} ms) splices ${r.splices.join(',')}; ${r.fragmentLoads} segment loads` +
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
    for (const kind of ['ad-clean', ...kinds]) {
      const url = process.env.SPLICE_URL ? iptv.url + process.env.SPLICE_URL : iptv.url + formUrl(kind);
      const page = await browser.newPage();
      await page.goto(`${app.url}/index.html`);
      const chromium = (await page.evaluate(`(async () => { ${probe(url)} })()`)) as ProbeResult;
      await page.close();
      const run = await runInShell(probe(url), { timeoutMs: 90_000 });
      const shell =
        run.exitCode === 0 ? (run.result as ProbeResult) : `failed: ${scriptError(run) ?? run.stderr.slice(-300)}`;
      rows.push(`${kind.padEnd(22)} shell ${describe(shell)}`);
      rows.push(`${''.padEnd(22)} chromium ${describe(chromium)}`);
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
    `settings: ${JSON.stringify(engine)}${process.env.SPLICE_BARE === '1' ? ' (bare hls.js)' : ''}${lever ? `, lever ${lever}` : ''}; load ${loadavg()[0].toFixed(1)}`,
  );
  console.log(rows.join('\n'));
});
