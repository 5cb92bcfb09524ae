// A run's home that already holds a saved connection: a first shell stores it in the page's
// local storage, and later shells started with homeEnv(home) connect it at start-up.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { homeEnv, scriptError, startShell } from './harness';

export interface SavedConnection {
  id: string;
  type: string;
  name: string;
  [field: string]: unknown;
}

const STORE = (connection: SavedConnection) => String.raw`
localStorage.setItem('velmora-connections', JSON.stringify([${JSON.stringify({ createdAt: 1, ...connection })}]));
localStorage.setItem('velmora-active-connection', ${JSON.stringify(connection.id)});
await new Promise((r) => setTimeout(r, 500));
return localStorage.getItem('velmora-active-connection');
`;

/** A fresh home (the caller removes it) whose stored active connection is `connection`. */
export async function homeWithConnection(connection: SavedConnection): Promise<string> {
  const home = mkdtempSync(join(tmpdir(), 'velmora-saved-'));
  const shell = await startShell(STORE(connection), { page: 'app', env: homeEnv(home), timeoutMs: 60_000 });
  const r = await shell.done;
  if (r.result !== connection.id)
    throw new Error(`the connection was not saved: ${scriptError(r) ?? r.stderr.slice(-1000)}`);
  return home;
}
