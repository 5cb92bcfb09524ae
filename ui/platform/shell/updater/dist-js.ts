// Page-side client of the shell's updater service. Loaded lazily as its own
// chunk: `check()` asks for a newer release and wraps the answer in an
// `Update`, whose `downloadAndInstall` has the shell download, verify and
// install it. Restarting afterwards is the process service's job.
import { Channel, invoke } from '../invoke';

export interface CheckOptions {
  headers?: HeadersInit;
  timeout?: number;
  proxy?: string;
  target?: string;
  allowDowngrades?: boolean;
}

export interface DownloadOptions {
  headers?: HeadersInit;
  timeout?: number;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

// The shell's answer to a check that found an update.
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

// Header lists travel as [name, value] pairs.
function headerPairs(headers: HeadersInit | undefined): [string, string][] | undefined {
  if (headers === undefined) return undefined;
  if (Array.isArray(headers)) return headers.map(([k, v]) => [String(k), String(v)]);
  if (typeof Headers !== 'undefined' && headers instanceof Headers) return [...headers.entries()];
  return Object.entries(headers as Record<string, string>).map(([k, v]) => [k, String(v)]);
}

function withoutUndefined<T extends object>(obj: T): Partial<T> {
  return Object.fromEntries(Object.entries(obj).filter(([, v]) => v !== undefined)) as Partial<T>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: Record<string, unknown>;

  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date ?? null;
    this.body = meta.body ?? null;
    this.rawJson = meta.rawJson;
  }

  // Resolves once the package is installed; rejects with the shell's failure text.
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options: DownloadOptions = {}): Promise<void> {
    const channel = new Channel<DownloadEvent>();
    if (onEvent) channel.onmessage = onEvent;
    await invoke<null>(
      'plugin:updater|download_and_install',
      withoutUndefined({
        onEvent: channel,
        rid: this.rid,
        headers: headerPairs(options.headers),
        timeout: options.timeout,
      }),
    );
  }
}

// Resolves with an Update when the feed offers one, else null.
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const args = withoutUndefined({ ...options, headers: headerPairs(options.headers) });
  const meta = await invoke<UpdateMetadata | null>('plugin:updater|check', args);
  return meta ? new Update(meta) : null;
}
