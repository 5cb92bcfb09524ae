import { describe, expect, it } from 'vitest';
import redactionCases from '../../tests/fixtures/redaction-cases.json';
import { redactCredentials } from './redact';

describe('redactCredentials', () => {
  // The shell's log lines are checked against the same table.
  it.each(redactionCases.cases.map((c) => [c.name, c.text, c.redacted]))('%s', (_name, text, redacted) => {
    expect(redactCredentials(text)).toBe(redacted);
  });

  it.each([
    ['letters', 'a'.repeat(100_000)],
    ['dotted letters', 'a.'.repeat(50_000)],
    ['a query name without value', '?' + 'x'.repeat(100_000)],
    ['many query marks', '?user'.repeat(20_000)],
    ['path segments', 'http://h/' + 'a/'.repeat(50_000)],
    ['encoded path segments', 'http%3A%2F%2Fh%2F' + 'a%2F'.repeat(30_000)],
    ['encoded URLs within each other', 'http%3A%2F%2F'.repeat(20_000)],
    ['user information marks', 'a://' + '@'.repeat(100_000)],
  ])('gets through a long text of %s', (_name, text) => {
    expect(redactCredentials(text).length).toBeGreaterThan(0);
  });

  it('leaves no trace of the secrets in a quoted service failure', () => {
    const text = redactCredentials(
      'error sending request for url (http://u:p@h/live/alice/pa(ss/1.m3u8?token=zz9): connection refused',
    );
    for (const secret of ['alice', 'pa(ss', 'zz9', 'u:p']) expect(text).not.toContain(secret);
  });
});
