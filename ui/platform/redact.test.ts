import { describe, expect, it } from 'vitest';
import { redactCredentials } from './redact';

describe('redactCredentials', () => {
  it.each([
    [
      'error sending request for url (http://tv.example:8080/player_api.php?username=alice&password=s3cret)',
      'error sending request for url (http://tv.example:8080/player_api.php?username=***&password=***)',
    ],
    [
      'http://tv.example/player_api.php?username=a%20b%26c%2F&password=p&action=get_live_streams',
      'http://tv.example/player_api.php?username=***&password=***&action=get_live_streams',
    ],
    ['http://tv.example/live/alice/s3cret/1234.m3u8', 'http://tv.example/live/***/***/1234.m3u8'],
    ['GET http://tv.example:80/alice/s3cret/1234 failed', 'GET http://tv.example:80/***/***/1234 failed'],
    ['http://tv.example/alice/s3cret/1234.ts', 'http://tv.example/***/***/1234.ts'],
    ['https://bob:hunter2@tv.example/get.php', 'https://***@tv.example/get.php'],
    [
      'https://cdn.example/a.m3u8?api_key=k1&access_token=t2&sessionid=s3&Auth=x&quality=hd',
      'https://cdn.example/a.m3u8?api_key=***&access_token=***&sessionid=***&Auth=***&quality=hd',
    ],
    ['http://tv.example/xmltv.php?username=&password=', 'http://tv.example/xmltv.php?username=&password='],
    ['Auth failed: 401', 'Auth failed: 401'],
    ['https://iptv.example/countries/de.m3u', 'https://iptv.example/countries/de.m3u'],
    ['http://tv.example/news/today.html', 'http://tv.example/news/today.html'],
    ['', ''],
  ])('%s', (text, expected) => {
    expect(redactCredentials(text)).toBe(expected);
  });

  it.each([
    ['letters', 'a'.repeat(100_000)],
    ['dotted letters', 'a.'.repeat(50_000)],
    ['a query name without value', '?' + 'x'.repeat(100_000)],
    ['many query marks', '?user'.repeat(20_000)],
    ['path segments', 'http://h/' + 'a/'.repeat(50_000)],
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
