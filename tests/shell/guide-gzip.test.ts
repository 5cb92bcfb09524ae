// A gzip guide in the real shell: inflated in the web view's own workers (by the cutting worker,
// or by a helper when there are helpers to spare), it reads into the same programmes as the
// plain document; a body that does not inflate fails the load with the inflater's reason.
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
       const failures = {};
       for (const path of ['/bad-crc.xml.gz', '/cut.xml.gz', '/trailing.xml.gz']) {
         try {
           await parse(path, 3);
           failures[path] = 'loaded';
         } catch (err) {
           failures[path] = String(err && err.message);
         }
       }
       return { channels: JSON.parse(plain).length, same, failures };`,
      { timeoutMs: 120_000 },
    );
    if (r.exitCode !== 0) throw new Error(scriptError(r) ?? r.stderr);
    const out = r.result as { channels: number; same: Record<string, boolean>; failures: Record<string, string> };
    expect(out.channels).toBe(200);
    expect(out.same).toEqual({ 1: true, 3: true });
    expect(out.failures).toEqual({
      '/bad-crc.xml.gz': expect.stringMatching(/incorrect data check/),
      '/cut.xml.gz': expect.stringMatching(/unexpected end of data/),
      '/trailing.xml.gz': expect.stringMatching(/unexpected data after the end of the stream/),
    });
  });
});
