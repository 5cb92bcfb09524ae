// Memory over days of refreshes, in the real shell (velmora-test-shell under Xvfb): the same
// synthetic guide as the load benchmarks (GUIDE_BENCH=smoke for a tenth of it) downloaded and
// merged into the guide store twelve times, as the four-hourly refresh does, with the first
// screen's lists read after each merge. After each merge the page lets a full collection run,
// then the web process's resident memory is read, beside the store's retained batch bytes.
// The web process runs without generational collection: a reading after a pause otherwise
// still holds earlier guides' garbage and says nothing.
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { it } from 'vitest';
import { programmeCount } from '../tests/fixtures/xmltv/generate.mjs';
import { startGuideServer } from '../tests/fixtures/xmltv/server';
import { startShell } from '../tests/shell/harness';
import { OPTIONS, line, webProcesses, writeGuide } from './guide-common';

const MERGES = 12;
/** Merges at the end over which the growth per merge is taken. */
const TAIL = 4;
const MARK = 'velmora-refresh-bench ';
/** How long the page rests after each mark, for the reading. */
const REST_MS = 1500;

const SCRIPT = (url: string) => `
  const m = window.__velmoraTest.modules;
  const { fetchEPG } = m['ui/guide-data/loaders.ts'];
  const { useGuideStore } = m['ui/guide-state/store.ts'];
  const conn = { id: 'bench', createdAt: 0, type: 'm3u', name: 'Bench', playlistUrl: 'x', epgUrl: ${JSON.stringify(url)} };
  const rest = (ms) => new Promise((r) => setTimeout(r, ms));
  // A full collection has run once an object that only a weak reference holds is gone (a weak
  // reference keeps its object to the end of the current task: hence the turns).
  async function collect() {
    for (let round = 0; round < 2; round++) {
      const ref = new WeakRef({});
      let junk = [];
      for (let turn = 0; turn < 5000 && ref.deref(); turn++) {
        for (let i = 0; i < 2000; i++) junk.push({ i, s: 'x' + i });
        if (junk.length > 200000) junk = [];
        await rest(0);
      }
    }
  }
  const mark = async (figures) => {
    await collect();
    console.log(${JSON.stringify(MARK)} + JSON.stringify(figures));
    await rest(${REST_MS});
  };
  await mark({ merge: 0 });
  for (let merge = 1; merge <= ${MERGES}; merge++) {
    const t = performance.now();
    let map = await fetchEPG(conn);
    useGuideStore.getState().mergeEPG(map);
    const programmes = [...map.keys()].reduce((n, k) => n + (map.countOf ? map.countOf(k) : map.get(k).length), 0);
    map = null;
    const loadMs = performance.now() - t;
    // What the screens read: about thirty channels' lists.
    const shown = useGuideStore.getState().programsByChannel;
    for (const key of [...shown.keys()].slice(0, 30)) shown.get(key);
    await mark({ merge, loadMs, programmes, retained: shown.retained() });
  }
  return { ok: true };
`;

interface Mark {
  merge: number;
  loadMs?: number;
  programmes?: number;
  retained?: { batches: number; bytes: number };
  mb: number;
}

it(`web-process memory over ${MERGES} merged refreshes of a ${programmeCount(OPTIONS).toLocaleString('en')}-programme guide, real shell`, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-guide-refresh-bench-'));
  const file = path.join(dir, 'guide.xml');
  await writeGuide(file);
  const guides = await startGuideServer();
  guides.route('/guide.xml', { body: { file } });
  try {
    const shell = await startShell(SCRIPT(`${guides.url}/guide.xml`), {
      timeoutMs: 1_500_000,
      env: { JSC_useGenerationalGC: 'false' },
    });
    const marks: Mark[] = [];
    let seen = 0;
    const poll = setInterval(() => {
      // The page's console reaches the shell's output streams.
      const lines = (shell.stdout() + shell.stderr()).split('\n').filter((l) => l.includes(MARK));
      for (; seen < lines.length; seen++) {
        const figures = JSON.parse(lines[seen].slice(lines[seen].indexOf(MARK) + MARK.length)) as Mark;
        // The page rests for REST_MS after its mark: three readings within it, the least kept
        // (what is held, not what a passing task allocates).
        void (async () => {
          let mb = Infinity;
          for (let i = 0; i < 3; i++) {
            if (i) await new Promise((resolve) => setTimeout(resolve, REST_MS / 3));
            mb = Math.min(mb, (await webProcesses(shell.child.pid ?? -1)).mb);
          }
          marks.push({ ...figures, mb });
        })();
      }
    }, 100);
    const r = await shell.done;
    clearInterval(poll);
    await new Promise((resolve) => setTimeout(resolve, REST_MS));
    marks.sort((a, b) => a.merge - b.merge);
    console.log(
      `\nguide (real shell, refreshed ${MERGES} times): ${(statSync(file).size / 1e6).toFixed(0)} MB, ` +
        `${programmeCount(OPTIONS).toLocaleString('en')} programmes`,
    );
    if (marks.length < MERGES + 1) {
      console.log(
        `refresh benchmark did not complete: exit ${r.exitCode}, ${marks.length} readings\n${r.stderr.slice(-2000)}`,
      );
      return;
    }
    console.log('merge  web process   retained batches  retained MB  load s');
    for (const k of marks) {
      console.log(
        `${String(k.merge).padStart(5)}  ${k.mb.toFixed(0).padStart(8)} MB  ` +
          `${String(k.retained?.batches ?? '-').padStart(16)}  ${k.retained ? (k.retained.bytes / 1e6).toFixed(1).padStart(11) : '          -'}` +
          `  ${k.loadMs ? (k.loadMs / 1000).toFixed(1).padStart(6) : '     -'}`,
      );
    }
    const first = marks[1].mb;
    const last = marks[MERGES].mb;
    const growth = (last - marks[MERGES - TAIL].mb) / TAIL;
    console.log(`  bare web process before any guide (same run): ${marks[0].mb.toFixed(0)} MB`);
    line(
      `growth per merge over the last ${TAIL}`,
      `${growth.toFixed(1)} MB`,
      `<= ${(first / 100).toFixed(1)} MB (1% of ${first.toFixed(0)} MB)`,
    );
    // The first refresh holds two guides for a while; what the allocator took then it keeps.
    console.log(`  merge 1 to 2 (the first guide replaced): ${(marks[2].mb - first).toFixed(0)} MB`);
    line(`growth from merge 2 to ${MERGES}`, `${(last - marks[2].mb).toFixed(0)} MB`, 'flat');
    const retained = marks.slice(1).map((k) => k.retained!.bytes);
    line(
      'store retained batch bytes, merge 1 / last',
      `${(retained[0] / 1e6).toFixed(0)} / ${(retained[MERGES - 1] / 1e6).toFixed(0)} MB`,
      'equal',
    );
  } finally {
    await guides.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
