// The Connection tab's editor of an Xtream Codes account's servers and user agent. It
// holds the list taken when the settings page opened, saves every change at once
// (without making the account the active connection), and tests servers one at a time.
// Rows carry a key of their own, so a result lands on the server it belongs to even
// when rows are moved or removed while the test runs.
import { type Connection, loadConnections, updateConnection } from '../platform/connections';
import type { ServerStatus } from '../catalogue/types';
import { normalizeServerUrl, testXtreamServer } from '../catalogue/xtream';
import { Notifier } from '../platform/notifier';

export interface ServerRow {
  key: number;
  url: string;
  testing: boolean;
  online?: boolean;
  latencyMs?: number;
  error?: string;
}

export interface ServerListState {
  rows: readonly ServerRow[];
  addText: string;
  userAgent: string;
  /** A "Test All" run is under way: no single test starts until it ends. */
  testingAll: boolean;
}

export interface ServerListDeps {
  loadConnections(): Connection[];
  updateConnection(connection: Connection): boolean;
  testServer(server: string, username: string, password: string, userAgent?: string): Promise<ServerStatus>;
}

const defaultDeps: ServerListDeps = { loadConnections, updateConnection, testServer: testXtreamServer };

export class ServerListEditor extends Notifier {
  #state: ServerListState;
  #nextKey = 1;

  /** `connection`: the stored active connection as the page opened, or null. */
  constructor(
    readonly connection: Connection | null,
    private readonly deps: ServerListDeps = defaultDeps,
  ) {
    super();
    const urls = connection?.type === 'xtream' ? [connection.server ?? '', ...(connection.fallbackServers ?? [])] : [];
    this.#state = {
      rows: urls.map((url) => this.#row(normalizeServerUrl(url))),
      addText: '',
      userAgent: connection?.userAgent ?? '',
      testingAll: false,
    };
  }

  get state(): ServerListState {
    return this.#state;
  }

  get anyTesting(): boolean {
    return this.#state.rows.some((r) => r.testing);
  }

  setAddText(addText: string): void {
    this.#set({ addText });
  }

  setUserAgent(userAgent: string): void {
    this.#set({ userAgent });
  }

  addServer(): void {
    const url = normalizeServerUrl(this.#state.addText);
    if (url === '') return;
    if (this.#state.rows.some((r) => r.url === url)) {
      this.#set({ addText: '' });
      return;
    }
    this.#setRows([...this.#state.rows, this.#row(url)], { addText: '' });
  }

  removeServer(key: number): void {
    const rows = this.#state.rows;
    if (rows.length <= 1) return;
    this.#setRows(rows.filter((r) => r.key !== key));
  }

  moveServer(key: number, direction: 'up' | 'down'): void {
    const rows = [...this.#state.rows];
    const index = rows.findIndex((r) => r.key === key);
    const other = direction === 'up' ? index - 1 : index + 1;
    if (index < 0 || other < 0 || other >= rows.length) return;
    [rows[index], rows[other]] = [rows[other], rows[index]];
    this.#setRows(rows);
  }

  async testServer(key: number): Promise<void> {
    const row = this.#state.rows.find((r) => r.key === key);
    if (!row || row.testing || this.#state.testingAll) return;
    this.#patchRows(new Set([key]), { testing: true, online: undefined, latencyMs: undefined, error: undefined });
    await this.#test(row);
  }

  async testAllServers(): Promise<void> {
    if (this.anyTesting) return;
    const rows = this.#state.rows;
    this.#set({ testingAll: true });
    this.#patchRows(new Set(rows.map((r) => r.key)), {
      testing: true,
      online: undefined,
      latencyMs: undefined,
      error: undefined,
    });
    try {
      for (const row of rows) {
        if (this.destroyed) return;
        // A row removed meanwhile is not tested.
        if (this.#state.rows.some((r) => r.key === row.key)) await this.#test(row);
      }
    } finally {
      this.#set({ testingAll: false });
    }
  }

  saveUserAgent(): void {
    const stored = this.#stored();
    if (!stored) return;
    this.deps.updateConnection(withUserAgent(stored, this.#state.userAgent));
  }

  async #test(row: ServerRow): Promise<void> {
    const account = this.connection;
    if (!account) return;
    const userAgent = this.#state.userAgent.trim();
    const result = await this.deps.testServer(
      row.url,
      account.username ?? '',
      account.password ?? '',
      userAgent || undefined,
    );
    if (this.destroyed) return;
    this.#patchRows(new Set([row.key]), {
      testing: false,
      online: result.online,
      latencyMs: result.online ? result.latencyMs : undefined,
      error: result.online ? undefined : result.error,
    });
  }

  // The tab's connection as stored now; null when it is not an Xtream account any more.
  #stored(): Connection | null {
    const id = this.connection?.type === 'xtream' ? this.connection.id : null;
    return (id && this.deps.loadConnections().find((c) => c.id === id)) || null;
  }

  #saveServerList(rows: readonly ServerRow[]): void {
    if (rows.length === 0) return;
    const stored = this.#stored();
    if (!stored) return;
    const [primary, ...rest] = rows.map((r) => normalizeServerUrl(r.url));
    const record: Connection = { ...stored, server: primary };
    const fallbacks = rest.filter((u) => u !== '');
    if (fallbacks.length > 0) record.fallbackServers = fallbacks;
    else delete record.fallbackServers;
    this.deps.updateConnection(withUserAgent(record, this.#state.userAgent));
  }

  #row(url: string): ServerRow {
    return { key: this.#nextKey++, url, testing: false };
  }

  #setRows(rows: ServerRow[], extra: Partial<ServerListState> = {}): void {
    this.#set({ ...extra, rows });
    this.#saveServerList(rows);
  }

  #patchRows(keys: Set<number>, patch: Partial<ServerRow>): void {
    this.#set({ rows: this.#state.rows.map((r) => (keys.has(r.key) ? { ...r, ...patch } : r)) });
  }

  #set(patch: Partial<ServerListState>): void {
    if (this.destroyed) return;
    this.#state = { ...this.#state, ...patch };
    this.emit();
  }
}

function withUserAgent(record: Connection, text: string): Connection {
  const out = { ...record };
  const userAgent = text.trim();
  if (userAgent) out.userAgent = userAgent;
  else delete out.userAgent;
  return out;
}
