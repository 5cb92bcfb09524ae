// A gzip guide in the real shell: inflated in the web view's own workers (by the cutting worker,
// or by a helper when there are helpers to spare), it reads into the same programmes as the
// plain document, as `gzip -d` reads it (members, zero padding, bytes after the data read past,
// a body cut off keeping what arrived whole); a body that does not inflate fails the load with
// the inflater's reason.
import zlib from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runInShell, scriptError } from './harness';
import { generateGuideText } from '../fixtures/xmltv/generate.mjs';
import { startGuideServer, type GuideServer } from '../fixtures/xmltv/server';

let guides: GuideServer;

beforeAll(async () => {
  const text = generateGuideText({ channels: 200, days: 2, seed: 8 });
  const gzip = zlib.gzipSync(text);
  guides = await startGuideServer();
  guides.route('/guide.xml', { body: { text } });
  guides.route('/guide.xml.gz', { body: { bytes: gzip } });
  guides.route('/bad-crc.xml.gz', {
    body: { bytes: Uint8Array.from(gzip, (b, i) => (i === gzip.length - 8 ? b ^ 1 : b)) },
  });
  guides.route('/cut.xml.gz', { body: { bytes: gzip.subarray(0, gzip.length - 100) } });
  guides.route('/trailing.xml.gz', { body: { bytes: Buffer.concat([gzip, Buffer.from('junk')]) } });
  guides.route('/newline.xml.gz', { body: { bytes: Buffer.concat([gzip, Buffer.from('\n')]) } });
  const half = text.indexOf('<programme', text.length >> 1);
  const members = Buffer.concat([zlib.gzipSync(text.slice(0, half)), zlib.gzipSync(text.slice(half))]);
  // A gzip bomb: 20 MB that inflate to 20 GB, members of 64 MB of zeros after a guide's start.
  const zeros = zlib.gzipSync(Buffer.alloc(64 << 20), { level: 9 });
  const bomb = Buffer.concat([zlib.gzipSync('<?xml version="1.0"?><tv>'), ...new Array(320).fill(zeros)]);
  guides.route('/bomb.xml.gz', { body: { bytes: bomb } });
  guides.route('/members.xml.gz', { body: { bytes: Buffer.concat([members, Buffer.alloc(4096)]) } });
});

afterAll(async () => {
  await guides?.close();
});

describe('gzip guide in the real shell', () => {
  it('inflates in the workers into the plain guide, and fails the load on bytes that do not inflate', async () => {
    const r = await runInShell(
      `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
       const m = window.__velmoraTest.modules;
       const { fetch, bodySocket } = m['ui/platform/shell/http/dist-js.ts'];
       const { parseXMLTVStream } = m['ui/guide-data/workerRun.ts'];
       const base = ${JSON.stringify(guides.url)};
       const flat = (map) => JSON.stringify([...map]);
       const parse = async (path, helpers) => {
         const response = await fetch(base + path);
         return parseXMLTVStream(response.body, { connectionId: null, writeCache: false, helpers, socket: () => bodySocket(response) });
       };
       const plain = flat(await parse('/guide.xml', 1));
       const same = {};
       // One helper: the cutting worker inflates; three: a helper inflates for it.
       for (const helpers of [1, 3]) same[helpers] = flat(await parse('/guide.xml.gz', helpers)) === plain;
       same.members = flat(await parse('/members.xml.gz', 3)) === plain;
       for (const path of ['/trailing.xml.gz', '/newline.xml.gz']) same[path] = flat(await parse(path, 3)) === plain;
       const whole = new Set(JSON.parse(plain).flatMap(([, list]) => list.map((p) => JSON.stringify(p))));
       const cut = [...(await parse('/cut.xml.gz', 3)).values()].flat();
       const cutOff = { kept: cut.length, of: whole.size, foreign: cut.filter((p) => !whole.has(JSON.stringify(p))).length };
       const failures = {};
       const bombAt = performance.now();
       try {
         await parse('/bomb.xml.gz', 3);
         failures.bomb = 'loaded';
       } catch (err) {
         failures.bomb = String(err && err.message);
       }
       const bombMs = performance.now() - bombAt;
       for (const path of ['/bad-crc.xml.gz']) {
         try {
           await parse(path, 3);
           failures[path] = 'loaded';
         } catch (err) {
           failures[path] = String(err && err.message);
         }
       }
       return { channels: JSON.parse(plain).length, same, cutOff, failures, bombMs };`,
      { timeoutMs: 120_000 },
    );
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    const out = r.result as {
      channels: number;
      same: Record<string, boolean>;
      cutOff: { kept: number; of: number; foreign: number };
      failures: Record<string, string>;
      bombMs: number;
    };
    console.log(`gzip bomb stopped after ${Math.round(out.bombMs)} ms`);
    expect(out.channels).toBe(200);
    expect(out.same).toEqual({ 1: true, 3: true, members: true, '/trailing.xml.gz': true, '/newline.xml.gz': true });
    expect(out.cutOff.foreign).toBe(0);
    expect(out.cutOff.kept).toBeGreaterThan(out.cutOff.of * 0.9);
    expect(out.cutOff.kept).toBeLessThan(out.cutOff.of);
    expect(out.failures).toEqual({
      // Stopped by the guide limit, not by a time-out, and named as such.
      bomb: 'Guide is larger than the limit of 1536 MB',
      '/bad-crc.xml.gz': expect.stringMatching(/^Guide decompression failed: incorrect data check/),
    });
  });
});
