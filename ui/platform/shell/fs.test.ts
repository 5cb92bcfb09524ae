import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = await vi.hoisted(async () => (await import('./testing/fakeInvoke')).createFakeInvoke());
vi.mock('./invoke', () => ({ invoke: (...a: unknown[]) => invoke.call(...a) }));

const { readTextFile, writeTextFile } = await import('./fs');

const bytes = (...b: number[]) => new Uint8Array(b).buffer;

beforeEach(() => {
  invoke.calls = [];
  invoke.reply = undefined;
  invoke.fail = undefined;
});

describe('readTextFile', () => {
  it.each([
    ['plain UTF-8', bytes(0x63, 0x61, 0x66, 0xc3, 0xa9), 'café'],
    ['leading byte-order mark dropped', bytes(0xef, 0xbb, 0xbf, 0x7b, 0x7d), '{}'],
    ['only the leading mark is dropped', bytes(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x61), '\uFEFFa'],
    ['invalid sequences become replacement characters', bytes(0x61, 0xff, 0x62, 0xc3), 'a\uFFFDb\uFFFD'],
    ['empty file', bytes(), ''],
    ['byte array form', [0x68, 0x69], 'hi'],
  ])('%s', async (_name, reply, text) => {
    invoke.reply = reply;
    await expect(readTextFile('/home/u/favs.json')).resolves.toBe(text);
    expect(invoke.calls).toEqual([['plugin:fs|read_text_file', { path: '/home/u/favs.json' }]]);
  });

  it.each([
    ['file URL object', new URL('file:///home/u/a%20b.json'), 'file:///home/u/a%20b.json'],
    ['file URL text', 'file:///home/u/a.json', 'file:///home/u/a.json'],
    ['relative path', 'favs.json', 'favs.json'],
  ])('sends a %s as the path', async (_name, path, sent) => {
    invoke.reply = bytes();
    await readTextFile(path);
    expect(invoke.calls[0][1]).toEqual({ path: sent });
  });

  it.each([new URL('https://example.com/a.json'), 'http://example.com/a.json', 'data:text/plain,hi'])(
    'refuses the URL %s on the page',
    async (path) => {
      await expect(readTextFile(path)).rejects.toThrow(new TypeError('Must be a file URL.'));
      expect(invoke.calls).toEqual([]);
    },
  );

  it('passes options and the shell failure text through', async () => {
    invoke.fail = 'forbidden path: /etc/passwd';
    await expect(readTextFile('x.json', { baseDir: 21 })).rejects.toBe('forbidden path: /etc/passwd');
    expect(invoke.calls[0][1]).toEqual({ path: 'x.json', options: { baseDir: 21 } });
  });
});

describe('writeTextFile', () => {
  it('sends the text as UTF-8 bytes with the path and options headers', async () => {
    invoke.reply = null;
    await writeTextFile('/tmp/dir with space/favé.json', '{"name":"Ünïcode 📺"}');
    const [cmd, body, options] = invoke.calls[0];
    expect(cmd).toBe('plugin:fs|write_text_file');
    expect(new TextDecoder().decode(body as Uint8Array)).toBe('{"name":"Ünïcode 📺"}');
    expect(body).toBeInstanceOf(Uint8Array);
    expect(options).toEqual({
      headers: { path: '%2Ftmp%2Fdir%20with%20space%2Ffav%C3%A9.json', options: 'undefined' },
    });
  });

  it('sends given options as JSON and refuses other URLs', async () => {
    invoke.reply = null;
    await writeTextFile(new URL('file:///tmp/a.json'), '', { append: true });
    expect(invoke.calls[0][2]).toEqual({
      headers: { path: encodeURIComponent('file:///tmp/a.json'), options: '{"append":true}' },
    });
    await expect(writeTextFile('https://x.test/a', 'x')).rejects.toThrow('Must be a file URL.');
  });
});
