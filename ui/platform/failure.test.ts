import { describe, expect, it, vi } from 'vitest';
import { failureText, redactFailure, redactedError, releaseBody } from './failure';

const LEAKY = 'error sending request for url (http://h/player_api.php?username=u1&password=p1)';
const CLEAN = 'error sending request for url (http://h/player_api.php?username=***&password=***)';

describe('failureText', () => {
  it.each<[string, unknown, string]>([
    ['an error', new Error('boom'), 'boom'],
    ['a text of the HTTP layer', LEAKY, CLEAN],
    ['an error quoting a URL', new Error(LEAKY), CLEAN],
    ['an error-like record', { message: LEAKY }, CLEAN],
    ['a plain object', { code: 7 }, '{"code":7}'],
    ['a list', [1, 2], '[1,2]'],
    ['nothing', undefined, 'Connection failed'],
    ['an error without a message', new Error(''), 'Connection failed'],
    ['an empty text', '', 'Connection failed'],
    ['a number', 42, 'Connection failed'],
  ])('%s', (_what, failure, expected) => {
    expect(failureText(failure, 'Connection failed')).toBe(expected);
  });

  it('an object that cannot be written as JSON gives the fallback', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(failureText(loop)).toBe('Unknown error');
  });

  it('redactedError carries the same text', () => {
    const error = redactedError(LEAKY);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(CLEAN);
  });
});

describe('redactFailure', () => {
  it('keeps an error with nothing to remove as the very object', () => {
    const error = new TypeError('offline');
    expect(redactFailure(error)).toBe(error);
  });

  it('copies an error quoting credentials, keeping its name', () => {
    const error = new TypeError(LEAKY);
    const out = redactFailure(error) as Error;
    expect(out).not.toBe(error);
    expect([out.name, out.message]).toEqual(['TypeError', CLEAN]);
  });

  it.each<[string, unknown, unknown]>([
    ['a text', LEAKY, CLEAN],
    ['a number', 7, 7],
    ['nothing', undefined, undefined],
  ])('%s', (_what, failure, expected) => {
    expect(redactFailure(failure)).toEqual(expected);
  });
});

describe('releaseBody', () => {
  it('cancels the body and swallows a refusal', async () => {
    const cancel = vi.fn(() => Promise.reject(new Error('already closed')));
    releaseBody({ body: { cancel } as unknown as Response['body'] });
    await Promise.resolve();
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it('a response without a body is fine', () => {
    expect(() => releaseBody({ body: null })).not.toThrow();
  });
});
