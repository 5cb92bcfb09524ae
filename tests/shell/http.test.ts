// The page-side fetch inside the real web view, against loopback servers:
// headers on the wire, status texts, bodies, clones, aborts at each stage.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runInShell, scriptError } from './harness';
import { startHttpFixture, type HttpFixture } from '../fixtures/http/servers';

let fixture: HttpFixture;

beforeAll(async () => {
  fixture = await startHttpFixture();
});

afterAll(async () => {
  await fixture?.stop();
});

// Runs `body` in the test page with `fetch` (the page-side client) and `base`
// (the fixture's http origin) in scope.
async function inPage(body: string): Promise<Record<string, unknown>> {
  const run = await runInShell(
    `while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
     const { fetch } = window.__velmoraTest.modules['ui/platform/shell/http/dist-js.ts'];
     const base = ${JSON.stringify(fixture.url(''))};
     const outcome = async (p) => { try { return { value: await p }; } catch (e) { return { error: typeof e === 'string' ? e : e.name + ': ' + e.message }; } };
     ${body}`,
    { timeoutMs: 60_000 },
  );
  if (run.exitCode !== 0) throw new Error(scriptError(run) ?? run.stderr);
  return run.result as Record<string, unknown>;
}

describe('page-side fetch in the shell', () => {
  it('sends through the service and reads responses', async () => {
    const r = await inPage(`
      const echo = await fetch(base + '/echo', { headers: { Cookie: 'a=1', Origin: 'http://evil.example', 'User-Agent': 'Velmora', 'X-Test': 'yes' } });
      const echoed = await echo.json();
      const headers = Object.fromEntries(echoed.headers.map(([n, v]) => [n.toLowerCase(), v]));
      const missing = await fetch(base + '/status?code=404&reason=Nope');
      const gone = await fetch(base + '/empty');
      const big = await fetch(base + '/bytes?size=5000000');
      const bytes = new Uint8Array(await big.arrayBuffer());
      let exact = bytes.length === 5000000;
      for (let i = 0; i < bytes.length && exact; i += 997) exact = bytes[i] === i % 251;
      const twice = await fetch(base + '/echo?clone=1');
      const copy = twice.clone();
      const post = await fetch(base + '/echo', { method: 'POST', body: 'hi there', maxRedirections: 0 });
      return {
        status: echo.status, statusText: echo.statusText, url: echo.url,
        origin: headers.origin, cookie: headers.cookie ?? null, ua: headers['user-agent'], test: headers['x-test'],
        missing: [missing.status, missing.statusText, missing.ok],
        empty: await gone.text(),
        exact,
        clone: [copy.url, copy.headers.get('content-type'), (await copy.json()).url, (await twice.json()).url],
        post: JSON.parse(await post.text()),
      };
    `);
    expect(r.status).toBe(200);
    expect(r.statusText).toBe('OK');
    expect(r.url).toBe(fixture.url('/echo'));
    expect(r.origin).toBe('velmora://localhost');
    expect(r.cookie).toBeNull();
    expect(r.ua).toBe('Velmora');
    expect(r.test).toBe('yes');
    expect(r.missing).toEqual([404, 'Not Found', false]);
    expect(r.empty).toBe('');
    expect(r.exact).toBe(true);
    expect(r.clone).toEqual([fixture.url('/echo?clone=1'), 'application/json', '/echo?clone=1', '/echo?clone=1']);
    const post = r.post as { method: string; body: string; headers: [string, string][] };
    expect(post.method).toBe('POST');
    expect(Buffer.from(post.body, 'base64').toString()).toBe('hi there');
    expect(post.headers.find(([n]) => n.toLowerCase() === 'content-type')?.[1]).toBe('text/plain;charset=UTF-8');
  });

  it('fails with the texts the page expects', async () => {
    const r = await inPage(`
      const before = new AbortController(); before.abort();
      const duringSend = new AbortController();
      const slow = fetch(base + '/slow-head?ms=5000', { signal: duringSend.signal });
      setTimeout(() => duringSend.abort(), 200);
      const duringBody = new AbortController();
      const stalled = await fetch(base + '/stall-body', { signal: duringBody.signal });
      const reader = stalled.body.getReader();
      const first = await reader.read();
      setTimeout(() => duringBody.abort(), 100);
      return {
        before: await outcome(fetch(base + '/echo', { signal: before.signal })),
        duringSend: await outcome(slow),
        firstChunk: first.value.length,
        duringBody: await outcome(reader.read()),
        status600: await outcome(fetch(base + '/status?code=600')),
        redirects: await outcome(fetch(base + '/redirect?n=11', { maxRedirections: 10 })),
        noFollow: (await fetch(base + '/redirect?n=1', { maxRedirections: 0 })).status,
        refused: await outcome(fetch('http://127.0.0.1:1/x')),
        scheme: await outcome(fetch('ftp://127.0.0.1/x')),
        cutBody: await outcome(fetch(base + '/cut-body').then(async (res) => {
          const rd = res.body.getReader();
          for (;;) if ((await rd.read()).done) return 'ended';
        })),
        noContent: await fetch(base + '/status?code=204').then((res) => res.body),
      };
    `);
    expect(r.before).toEqual({ error: 'Error: Request cancelled' });
    expect(r.duringSend).toEqual({ error: 'Request canceled' });
    expect(r.firstChunk).toBe(10);
    expect(r.duringBody).toEqual({ error: 'Error: Request cancelled' });
    expect((r.status600 as { error: string }).error).toMatch(/^RangeError/);
    expect(r.redirects).toEqual({
      error: `error following redirect for url (${fixture.url('/redirect?n=1&code=302')})`,
    });
    expect(r.noFollow).toBe(302);
    expect(r.refused).toEqual({ error: 'error sending request for url (http://127.0.0.1:1/x)' });
    expect(r.scheme).toEqual({ error: 'scheme ftp not supported' });
    expect(r.cutBody).toEqual({ error: `request or response body error for url (${fixture.url('/cut-body')})` });
    expect(r.noContent).toBeNull();
  });

  it('keeps cookies the server set, including on a redirect hop', async () => {
    const r = await inPage(`
      const set = encodeURIComponent('sid=abc; Max-Age=3600');
      const first = await (await fetch(base + '/set-cookie?h=' + set + '&to=/echo')).json();
      const again = await (await fetch(base + '/echo')).json();
      const cookie = (e) => e.headers.find(([n]) => n.toLowerCase() === 'cookie')?.[1] ?? null;
      return { first: cookie(first), again: cookie(again) };
    `);
    expect(r).toEqual({ first: 'sid=abc', again: 'sid=abc' });
  });
});
