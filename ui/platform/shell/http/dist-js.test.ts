// The page-side fetch against a fake bridge that plays the shell's HTTP
// service: what it sends, how it streams, and how aborts and failures end.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

let sent: Sent[] = [];
let handlers: Record<string, Handler> = {};

function chunk(bytes: number[], flag: number): ArrayBuffer {
  return new Uint8Array([...bytes, flag]).buffer;
}

function head(status: number, extra: Partial<Record<string, unknown>> = {}) {
  return {
    status,
    statusText: 'OK',
    headers: [
      ['content-type', 'text/plain'],
      ['x-a', '1'],
      ['x-a', '2'],
    ],
    url: 'http://final.example/x',
    rid: 7,
    ...extra,
  };
}

beforeEach(() => {
  sent = [];
  handlers = {
    'plugin:http|fetch': () => 3,
    'plugin:http|fetch_send': () => head(200),
    'plugin:http|fetch_read_body': (() => {
      const replies = [chunk([104, 105], 0), chunk([], 1)];
      return () => replies.shift() ?? Promise.reject('The resource id 7 is invalid.');
    })(),
    'plugin:http|fetch_cancel': () => null,
    'plugin:http|fetch_cancel_body': () => null,
  };
  (globalThis as { window?: unknown }).window = {
    __VELMORA_BRIDGE__: {
      invoke: (cmd: string, args: Record<string, unknown>) => {
        sent.push({ cmd, args });
        const h = handlers[cmd];
        return h ? Promise.resolve().then(() => h(args)) : Promise.reject(`Command ${cmd} not found`);
      },
      transformCallback: () => 1,
      unregisterCallback: () => {},
      runCallback: () => {},
    },
  };
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const { fetch } = await import('./dist-js');

const commands = () => sent.map((s) => s.cmd.replace('plugin:http|', ''));
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('request', () => {
  it('sends the request as clientConfig and takes the four extra fields out of init', async () => {
    const init = {
      method: 'post',
      headers: { 'X-B': '2', 'x-a': '1', Cookie: 'c=1', 'X-Rep': 'a' },
      body: 'hello',
      maxRedirections: 10,
      connectTimeout: 15000,
      proxy: { all: 'http://p:1' },
      danger: { acceptInvalidCerts: true },
    };
    const res = await fetch('http://h.example/p?q=1', init);
    expect(await res.text()).toBe('hi');
    const cfg = sent[0].args.clientConfig as Record<string, unknown>;
    expect(cfg).toEqual({
      method: 'POST',
      url: 'http://h.example/p?q=1',
      headers: [
        ['content-type', 'text/plain;charset=UTF-8'],
        ['cookie', 'c=1'],
        ['x-a', '1'],
        ['x-b', '2'],
        ['x-rep', 'a'],
      ],
      data: [104, 101, 108, 108, 111],
      maxRedirections: 10,
      connectTimeout: 15000,
      proxy: { all: 'http://p:1' },
      danger: { acceptInvalidCerts: true },
    });
    expect(Object.keys(init).sort()).toEqual(['body', 'headers', 'method']);
    expect(commands()).toEqual(['fetch', 'fetch_send', 'fetch_read_body', 'fetch_read_body']);
    expect(sent[1].args).toEqual({ rid: 3 });
    expect(sent[2].args).toEqual({ rid: 7 });
  });

  it('joins repeated header values, accepts pairs and Headers, sends null data for an empty body', async () => {
    for (const headers of [
      [
        ['X-A', '1'],
        ['x-a', '2'],
      ] as [string, string][],
      new Headers([
        ['x-a', '1'],
        ['X-A', '2'],
      ]),
    ]) {
      sent = [];
      handlers['plugin:http|fetch_read_body'] = () => chunk([], 1);
      await fetch(new URL('http://h.example'), { headers });
      const cfg = sent[0].args.clientConfig as Record<string, unknown>;
      expect(cfg.headers).toEqual([['x-a', '1, 2']]);
      expect(cfg.data).toBeNull();
      expect(cfg.url).toBe('http://h.example/');
      expect(cfg.method).toBe('GET');
    }
  });
});

describe('response', () => {
  it('has the status, the service headers and final url, read-only, on clones too', async () => {
    handlers['plugin:http|fetch_send'] = () => head(404, { statusText: 'Not Found' });
    const res = await fetch('http://h.example/');
    expect(res.status).toBe(404);
    expect(res.ok).toBe(false);
    expect(res.statusText).toBe('Not Found');
    expect(res.url).toBe('http://final.example/x');
    expect(res.headers.get('x-a')).toBe('1, 2');
    expect(() => {
      (res as { url: string }).url = 'changed';
    }).toThrow(TypeError);
    const copy = res.clone();
    expect(copy.url).toBe('http://final.example/x');
    expect(copy.headers.get('content-type')).toBe('text/plain');
    expect(await copy.text()).toBe('hi');
    expect(await res.text()).toBe('hi');
  });

  it.each([101, 103, 204, 205, 304].filter((s) => s >= 200))(
    'status %i has no body and releases the shell body',
    async (status) => {
      handlers['plugin:http|fetch_send'] = () => head(status);
      const res = await fetch('http://h.example/');
      expect(res.body).toBeNull();
      expect(await res.text()).toBe('');
      await settle();
      expect(commands()).toEqual(['fetch', 'fetch_send', 'fetch_cancel_body']);
    },
  );

  it.each([100, 199, 600, 999])('status %i rejects with the page RangeError', async (status) => {
    handlers['plugin:http|fetch_send'] = () => head(status);
    await expect(fetch('http://h.example/')).rejects.toThrow(RangeError);
  });

  it('streams chunks without their flag byte', async () => {
    const replies = [chunk([1, 2, 3], 0), chunk([0], 0), chunk([1], 0), chunk([], 1)];
    handlers['plugin:http|fetch_read_body'] = () => replies.shift();
    const res = await fetch('http://h.example/');
    expect(Array.from(new Uint8Array(await res.arrayBuffer()))).toEqual([1, 2, 3, 0, 1]);
  });
});

describe('failures and aborts', () => {
  it('rejects with the shell text when the send fails', async () => {
    handlers['plugin:http|fetch_send'] = () => Promise.reject('error sending request for url (http://h.example/)');
    await expect(fetch('http://h.example/')).rejects.toBe('error sending request for url (http://h.example/)');
  });

  it('sends nothing when the signal is already aborted', async () => {
    const ctl = new AbortController();
    ctl.abort();
    await expect(fetch('http://h.example/', { signal: ctl.signal })).rejects.toThrow('Request cancelled');
    expect(sent).toEqual([]);
  });

  it('withdraws the prepared request when aborted while it was prepared', async () => {
    const ctl = new AbortController();
    handlers['plugin:http|fetch'] = () => {
      ctl.abort();
      return 3;
    };
    await expect(fetch('http://h.example/', { signal: ctl.signal })).rejects.toThrow('Request cancelled');
    expect(commands()).toEqual(['fetch', 'fetch_cancel']);
    expect(sent[1].args).toEqual({ rid: 3 });
  });

  it('cancels a waiting send on abort', async () => {
    const ctl = new AbortController();
    let failSend: (e: unknown) => void = () => {};
    handlers['plugin:http|fetch_send'] = () => new Promise((_, reject) => (failSend = reject));
    handlers['plugin:http|fetch_cancel'] = () => {
      failSend('Request canceled');
      return null;
    };
    const pending = fetch('http://h.example/', { signal: ctl.signal });
    await settle();
    ctl.abort();
    await expect(pending).rejects.toBe('Request canceled');
    expect(commands()).toEqual(['fetch', 'fetch_send', 'fetch_cancel']);
  });

  it('errors the body on abort and releases it', async () => {
    const ctl = new AbortController();
    handlers['plugin:http|fetch_read_body'] = () => chunk([1], 0);
    const res = await fetch('http://h.example/', { signal: ctl.signal });
    const reader = res.body!.getReader();
    expect((await reader.read()).value).toEqual(new Uint8Array([1]));
    ctl.abort();
    await expect(reader.read()).rejects.toThrow('Request cancelled');
    await settle();
    expect(commands().filter((c) => c === 'fetch_cancel_body')).toHaveLength(1);
    expect(commands()).not.toContain('fetch_cancel');
  });

  it('errors the body when the abort came while the head was on its way', async () => {
    const ctl = new AbortController();
    handlers['plugin:http|fetch_send'] = () => {
      ctl.abort();
      return head(200);
    };
    handlers['plugin:http|fetch_cancel'] = () => Promise.reject('The resource id 3 is invalid.');
    const res = await fetch('http://h.example/', { signal: ctl.signal });
    await expect(res.text()).rejects.toThrow('Request cancelled');
    await settle();
    expect(commands()).toEqual(['fetch', 'fetch_send', 'fetch_cancel', 'fetch_cancel_body']);
  });

  it('errors the body with the shell text on a failed read and releases it', async () => {
    handlers['plugin:http|fetch_read_body'] = () =>
      Promise.reject('request or response body error for url (http://h.example/)');
    const res = await fetch('http://h.example/');
    await expect(res.text()).rejects.toBe('request or response body error for url (http://h.example/)');
    await settle();
    expect(commands()).toEqual(['fetch', 'fetch_send', 'fetch_read_body', 'fetch_cancel_body']);
  });

  it('asks for the next piece as soon as one arrives, before the page reads on', async () => {
    const pieces = [chunk([1], 0), chunk([2], 0), chunk([], 1)];
    handlers['plugin:http|fetch_read_body'] = () => pieces.shift() ?? Promise.reject('The resource id 7 is invalid.');
    const res = await fetch('http://h.example/');
    const reader = res.body!.getReader();
    expect((await reader.read()).value).toEqual(new Uint8Array([1]));
    await settle();
    expect(commands().filter((c) => c === 'fetch_read_body').length).toBeGreaterThanOrEqual(2);
    expect((await reader.read()).value).toEqual(new Uint8Array([2]));
    expect((await reader.read()).done).toBe(true);
    expect(commands().filter((c) => c === 'fetch_read_body')).toHaveLength(3);
  });

  it('a read still on its way when the body is let go fails quietly', async () => {
    let calls = 0;
    handlers['plugin:http|fetch_read_body'] = () =>
      calls++ === 0 ? chunk([1], 0) : Promise.reject('The resource id 7 is invalid.');
    const res = await fetch('http://h.example/');
    const reader = res.body!.getReader();
    await reader.read();
    await reader.cancel();
    await settle();
    expect(calls).toBe(2);
    expect(commands().at(-1)).toBe('fetch_cancel_body');
  });

  it('releases the body when the reader cancels it', async () => {
    handlers['plugin:http|fetch_read_body'] = () => chunk([1], 0);
    const res = await fetch('http://h.example/');
    const reader = res.body!.getReader();
    await reader.read();
    await reader.cancel();
    await settle();
    expect(commands().at(-1)).toBe('fetch_cancel_body');
  });
});

describe('a body of declared length', () => {
  const withHeaders = (pairs: [string, string][]) => () => head(200, { headers: pairs });

  // The end marker's read is held back: a stream that waits for it never ends here.
  function heldEnd(pieces: ArrayBuffer[]) {
    let release: (last: ArrayBuffer) => void = () => {};
    handlers['plugin:http|fetch_read_body'] = () =>
      pieces.length > 0 ? pieces.shift() : new Promise((resolve) => (release = resolve));
    return (last: ArrayBuffer) => release(last);
  }

  it.each([
    { what: 'all declared bytes in one piece', length: '3', pieces: [[1, 2, 3]] },
    { what: 'all declared bytes over two pieces', length: '3', pieces: [[1], [2, 3]] },
    { what: 'a length padded with blanks', length: ' 2 ', pieces: [[1, 2]] },
  ])('ends without waiting for the end marker: $what', async ({ length, pieces }) => {
    handlers['plugin:http|fetch_send'] = withHeaders([['content-length', length]]);
    const release = heldEnd(pieces.map((p) => chunk(p, 0)));
    const res = await fetch('http://h.example/');
    expect(Array.from(new Uint8Array(await res.arrayBuffer()))).toEqual(pieces.flat());
    // The end is still asked for, so the shell releases the body itself.
    expect(commands().filter((c) => c === 'fetch_read_body')).toHaveLength(pieces.length + 1);
    release(chunk([], 1));
    await settle();
    expect(commands()).not.toContain('fetch_cancel_body');
  });

  it.each([
    { what: 'more bytes than declared', last: () => chunk([9], 0) },
    { what: 'a failed read', last: () => Promise.reject('request or response body error') },
  ])('lets the body go when the late read brings $what', async ({ last }) => {
    handlers['plugin:http|fetch_send'] = withHeaders([['content-length', '1']]);
    const release = heldEnd([chunk([1], 0)]);
    const res = await fetch('http://h.example/');
    expect(await res.text()).toBe('\u0001');
    release(last() as ArrayBuffer);
    await settle();
    await settle();
    expect(commands().at(-1)).toBe('fetch_cancel_body');
  });

  it.each([
    { what: 'no length', headers: [] as [string, string][] },
    { what: 'fewer bytes than declared', headers: [['content-length', '4']] as [string, string][] },
    { what: 'a transfer encoding', headers: [['content-length', '2'], ['transfer-encoding', 'chunked']] as [string, string][] },
    { what: 'two lengths', headers: [['content-length', '2'], ['content-length', '2']] as [string, string][] },
    { what: 'a length that is no number', headers: [['content-length', '2x']] as [string, string][] },
  ])('waits for the end marker with $what', async ({ headers }) => {
    handlers['plugin:http|fetch_send'] = withHeaders(headers);
    const release = heldEnd([chunk([1, 2], 0)]);
    const res = await fetch('http://h.example/');
    let ended = false;
    const text = res.text().then((t) => ((ended = true), t));
    await settle();
    await settle();
    expect(ended).toBe(false);
    release(chunk([], 1));
    expect(await text).toBe('\u0001\u0002');
  });
});
