// The web application's one door to the shell: typed calls over the bridge
// that the shell installs as `window.__VELMORA_BRIDGE__` before any page
// script runs. Calls made while the bridge is absent wait in a queue that is
// looked at every 50 ms and sent in order once the bridge appears.

// Objects with this method are replaced by its result when a call's argument
// is encoded (a channel becomes its "__CHANNEL__:<id>" text).
export const SERIALIZE_TO_IPC_FN = '__VELMORA_TO_IPC__';

// The window property under which the shell installs the bridge (the fake bridge of the
// browser tests takes the same name).
export const BRIDGE_GLOBAL = '__VELMORA_BRIDGE__';

// An argument object (keys in camel case), or raw bytes: an ArrayBuffer, a typed-array
// view or a plain array of byte numbers.
export type InvokeArgs = object | ArrayBuffer | ArrayBufferView | number[];

export interface InvokeOptions {
  headers?: HeadersInit;
}

export interface VelmoraBridge {
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, data: unknown): void;
}

declare global {
  interface Window {
    [BRIDGE_GLOBAL]?: VelmoraBridge;
  }
}

const READY_POLL_MS = 50;

function bridge(): VelmoraBridge | undefined {
  return typeof window === 'undefined' ? undefined : window[BRIDGE_GLOBAL];
}

/** True inside the desktop shell: looked up at every call, as the bridge may arrive late. */
export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && window !== null && BRIDGE_GLOBAL in window;
}

export function isBridgePresent(): boolean {
  return bridge() !== undefined;
}

interface QueuedCall {
  cmd: string;
  args: unknown;
  options: InvokeOptions | undefined;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

const queue: QueuedCall[] = [];
let pollTimer: ReturnType<typeof setTimeout> | undefined;

function send(b: VelmoraBridge, call: QueuedCall): void {
  let sent: Promise<unknown>;
  try {
    sent = b.invoke(call.cmd, call.args, call.options);
  } catch (e) {
    call.reject(e);
    return;
  }
  sent.then(call.resolve, call.reject);
}

function flush(): void {
  pollTimer = undefined;
  const b = bridge();
  if (!b) {
    pollTimer = setTimeout(flush, READY_POLL_MS);
    return;
  }
  for (const call of queue.splice(0)) send(b, call);
}

// Calls the shell command `cmd` with its argument object (or raw bytes).
// Resolves with the command's result; rejects with its failure text.
export function invoke<T>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const call: QueuedCall = { cmd, args, options, resolve: resolve as (v: unknown) => void, reject };
    const b = bridge();
    if (b && queue.length === 0) {
      send(b, call);
      return;
    }
    queue.push(call);
    if (pollTimer === undefined) pollTimer = setTimeout(flush, b ? 0 : READY_POLL_MS);
  });
}

function requireBridge(): VelmoraBridge {
  const b = bridge();
  if (!b) throw new Error('the shell bridge is not available');
  return b;
}

// Registers `fn` as a page-side callback the shell can run; returns its id.
export function transformCallback<T = unknown>(fn?: (response: T) => void, once = false): number {
  return requireBridge().transformCallback((data) => fn?.(data as T), once);
}

interface ChannelPayload<T> {
  message?: T;
  index: number;
  end?: boolean;
}

// A stream of messages from one command. Messages reach `onmessage` strictly
// in index order; an early one waits until every lower index has arrived.
// The end marker unregisters the callback once all messages are delivered.
export class Channel<T = unknown> {
  #id: number | undefined;
  #onmessage: (response: T) => void;
  #next = 0;
  #held = new Map<number, T>();
  #endIndex: number | undefined;
  #closed = false;

  constructor(onmessage?: (response: T) => void) {
    this.#onmessage = onmessage ?? (() => {});
    if (isBridgePresent()) this.#register();
  }

  #register(): number {
    if (this.#id === undefined) {
      this.#id = requireBridge().transformCallback((data) => this.#receive(data as ChannelPayload<T>));
    }
    return this.#id;
  }

  get id(): number {
    return this.#register();
  }

  set onmessage(handler: (response: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (response: T) => void {
    return this.#onmessage;
  }

  #receive(payload: ChannelPayload<T>): void {
    if (this.#closed || payload === null || typeof payload !== 'object') return;
    const index = payload.index;
    if (!Number.isInteger(index) || index < this.#next) return;
    if (payload.end === true) this.#endIndex = index;
    else if (!this.#held.has(index)) this.#held.set(index, payload.message as T);
    while (this.#held.has(this.#next)) {
      const message = this.#held.get(this.#next) as T;
      this.#held.delete(this.#next);
      this.#next += 1;
      this.#onmessage(message);
    }
    if (this.#endIndex !== undefined && this.#next >= this.#endIndex) this.#close();
  }

  #close(): void {
    this.#closed = true;
    this.#held.clear();
    if (this.#id !== undefined) bridge()?.unregisterCallback(this.#id);
  }

  [SERIALIZE_TO_IPC_FN](): string {
    return `__CHANNEL__:${this.id}`;
  }
}
