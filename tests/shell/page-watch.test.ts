// A page that never answers again (its thread caught in a wait that never ends, as inside the
// media pipeline) leaves no frozen window: the shell ends its web process and loads the page
// again, and the new page works.
import { expect, it } from 'vitest';
import { runInShell, scriptError } from './harness';

it('ends the web process of a page that stopped answering and loads the page again', async () => {
  // The first page holds its thread for good; the page loaded again answers.
  const script = `
    const held = localStorage.getItem('held');
    if (!held) {
      localStorage.setItem('held', 'once');
      for (;;);
    }
    return { held, bridge: typeof window.__velmoraTest };`;
  const r = await runInShell(script, { env: { VELMORA_TEST_SILENT_LIMIT_MS: '2000' }, timeoutMs: 90_000 });
  expect(scriptError(r), r.stderr.slice(-2000)).toBeUndefined();
  expect(r.result).toEqual({ held: 'once', bridge: 'object' });
  expect(r.stderr).toMatch(/The page has not answered for \d+ s: its web process is ended/);
  expect(r.stderr).toMatch(/The page's web process was ended: loading the page again/);
});
