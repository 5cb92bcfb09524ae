import { describe, expect, it } from 'vitest';
import { redactCredentials } from '../platform/redact';
import {
  diagnosticsReport,
  formatBitrate,
  formatBytes,
  formatSeconds,
  listQualityLevels,
  progressDetail,
} from './diagnostics';
import { codecsOf, mediaErrorText, redactStreamUrl, summarizeHlsError } from './errors';
import { initialHealth } from './types';

describe('formatters', () => {
  it.each([
    [null, 'n/a'],
    [undefined, 'n/a'],
    [NaN, 'n/a'],
    [0, '0.0s'],
    [3.26, '3.3s'],
  ])('formatSeconds(%s) is %s', (value, text) => expect(formatSeconds(value)).toBe(text));

  it.each([
    [0, 'n/a'],
    [null, 'n/a'],
    [NaN, 'n/a'],
    [999_499, '999 kbps'],
    [1_000_000, '1.0 Mbps'],
    [2_540_000, '2.5 Mbps'],
  ])('formatBitrate(%s) is %s', (value, text) => expect(formatBitrate(value)).toBe(text));

  it.each([
    [999, '999 B'],
    [1499, '1 KB'],
    [2_500_000, '2.5 MB'],
  ])('formatBytes(%s) is %s', (value, text) => expect(formatBytes(value)).toBe(text));

  it.each([
    [2_500_000, 1, 3.26, '2.5 MB loaded \u00b7 1 segment \u00b7 3.3s buffered'],
    [0, 3, 0.1, '3 segments'],
    [0, 0, 0, ''],
  ])('progressDetail(%s, %s, %s)', (bytes, segments, seconds, text) =>
    expect(progressDetail(bytes, segments, seconds)).toBe(text),
  );

  it('orders renditions by height, then bitrate, and labels them', () => {
    const levels = listQualityLevels([
      { height: 720, width: 1280, bitrate: 3e6 },
      { height: 1080, width: 1920, bitrate: 6e6 },
      { height: 0, width: 0, bitrate: 800_000 },
      { height: 720, width: 1280, bitrate: 4e6 },
    ]);
    expect(levels.map((l) => [l.index, l.label])).toEqual([
      [1, '1080p'],
      [3, '720p'],
      [0, '720p'],
      [2, '800k'],
    ]);
  });
});

describe('error texts', () => {
  it.each([
    [{ fatal: true, type: 'networkError', details: 'manifestLoadError' }, 'fatal networkError: manifestLoadError'],
    [{ fatal: 1, type: 7 }, 'non-fatal unknown: unknown'],
    [
      {
        fatal: true,
        type: 'mediaError',
        details: 'bufferAddCodecError',
        sourceBufferName: 'audio',
        mimeType: 'audio/mp4;codecs="mp4a.40.5"',
        error: new Error('not supported'),
      },
      'fatal mediaError: bufferAddCodecError \u00b7 sourceBuffer=audio \u00b7 audio/mp4;codecs="mp4a.40.5" \u00b7 not supported',
    ],
    [
      { type: 'networkError', details: 'fragLoadError', reason: 'same', error: new Error('same') },
      'non-fatal networkError: fragLoadError \u00b7 same',
    ],
    [
      {
        fatal: true,
        type: 'networkError',
        details: 'fragLoadError',
        error: new Error('error sending request for url (http://h:1/alice/s3cret/77.ts)'),
      },
      'fatal networkError: fragLoadError \u00b7 error sending request for url (http://h:1/***/***/77.ts)',
    ],
  ])('summarizes %o', (data, text) => expect(summarizeHlsError(data)).toBe(text));

  it.each([
    ['http://tv.example/live/alice/s3cret/1.m3u8', 'http://tv.example/live/[user]/[password]/1.m3u8'],
    [
      'http://bob:pw@tv.example/a.m3u8?monkey=1&q=2',
      'http://%5Bredacted%5D:%5Bredacted%5D@tv.example/a.m3u8?monkey=%5Bredacted%5D&q=2',
    ],
    ['http://tv.example:8080/alice/s3cret/1234.m3u8', 'http://tv.example:8080/[user]/[password]/1234.m3u8'],
    ['https://cdn.example/news/hd/index.m3u8', 'https://cdn.example/news/hd/index.m3u8'],
    ['/live/alice/s3cret/1.ts not a url', '/live/[user]/[password]/1.ts not a url'],
  ])('redactStreamUrl(%s)', (url, text) => expect(redactStreamUrl(url)).toBe(text));

  it.each([
    [null, 'Playback failed'],
    [{ code: 1, message: '' }, 'Playback was aborted'],
    [{ code: 2, message: '' }, 'Network error while loading stream'],
    [{ code: 3, message: '' }, 'Stream decode error'],
    [{ code: 4, message: '' }, 'Stream format is not supported'],
    [{ code: 9, message: 'odd' }, 'odd'],
    [{ code: 9, message: '' }, 'Playback failed'],
  ])('mediaErrorText(%o)', (error, text) => expect(mediaErrorText(error as MediaError | null)).toBe(text));

  it('reads the codecs of a MIME type', () => {
    expect(codecsOf('video/mp4; codecs="hvc1.1.6.L93.B0, mp4a.40.2"')).toEqual(['hvc1.1.6.L93.B0', 'mp4a.40.2']);
    expect(codecsOf(undefined)).toEqual([]);
  });
});

describe('diagnostics text', () => {
  const health = {
    ...initialHealth('stable', 'playing'),
    bufferSeconds: 4.25,
    bandwidthEstimate: 2_500_000,
    startupMs: 812,
    stallCount: 2,
    lastError: 'non-fatal x: y',
  };

  it('writes its lines in order with the redacted URL and the events newest first', () => {
    const text = diagnosticsReport('News HD', 'http://tv.example/live/alice/s3cret/1.m3u8?token=zz', health, [
      { id: 2, at: Date.UTC(2026, 0, 1, 12, 0, 1, 5), level: 'recovery', message: 'Skipped buffer gap', detail: 'gap' },
      { id: 1, at: Date.UTC(2026, 0, 1, 12, 0, 0), level: 'info', message: 'Loading stream' },
    ]);
    expect(text.split('\n')).toEqual([
      'Velmora Stream Diagnostics',
      'Channel: News HD',
      'URL: http://tv.example/live/[user]/[password]/1.m3u8?token=%5Bredacted%5D',
      'Mode: stable',
      'Status: playing',
      'Buffer: 4.3s',
      'Live latency: n/a',
      'Target latency: n/a',
      'Quality level: -1',
      'Auto level cap: -1',
      'Bandwidth estimate: 2.5 Mbps',
      'Startup: 812ms',
      'Stalls: 2',
      'Recoveries: 0',
      'Retries: 0',
      'Last error: non-fatal x: y',
      '',
      'Recent events:',
      '- 2026-01-01T12:00:01.005Z [recovery] Skipped buffer gap (gap)',
      '- 2026-01-01T12:00:00.000Z [info] Loading stream',
    ]);
  });

  it('ends with the events heading when there are none', () => {
    const text = diagnosticsReport('x', 'http://a/b.m3u8', initialHealth('balanced'), []);
    expect(text.endsWith('\nRecent events:')).toBe(true);
    expect(text).toContain('Startup: n/a\n');
    expect(text).toContain('Last error: none\n');
  });
});

describe('every stream URL layout, in the report and in the log', () => {
  // The account is alice / s3cret in every row; each URL goes into the report's URL line and,
  // quoted by a failed request, into an event line.
  it.each([
    {
      form: 'live',
      url: 'http://tv.example/live/alice/s3cret/1.m3u8',
      report: 'http://tv.example/live/[user]/[password]/1.m3u8',
      log: 'http://tv.example/live/***/***/1.m3u8',
    },
    {
      form: 'movie',
      url: 'http://tv.example/movie/alice/s3cret/123.mkv',
      report: 'http://tv.example/movie/[user]/[password]/123.mkv',
      log: 'http://tv.example/movie/***/***/123.mkv',
    },
    {
      form: 'series',
      url: 'http://tv.example:8080/Series/alice/s3cret/456.mp4',
      report: 'http://tv.example:8080/Series/[user]/[password]/456.mp4',
      log: 'http://tv.example:8080/Series/***/***/456.mp4',
    },
    {
      form: 'timeshift',
      url: 'http://tv.example/timeshift/alice/s3cret/120/2026-01-15:20-00/789.ts',
      report: 'http://tv.example/timeshift/[user]/[password]/120/2026-01-15:20-00/789.ts',
      log: 'http://tv.example/timeshift/***/***/120/2026-01-15:20-00/789.ts',
    },
    {
      form: 'short',
      url: 'http://tv.example:8080/alice/s3cret/1234.m3u8',
      report: 'http://tv.example:8080/[user]/[password]/1234.m3u8',
      log: 'http://tv.example:8080/***/***/1234.m3u8',
    },
    {
      form: 'short without extension',
      url: 'http://tv.example/alice/s3cret/1234',
      report: 'http://tv.example/[user]/[password]/1234',
      log: 'http://tv.example/***/***/1234',
    },
    {
      form: 'user information',
      url: 'http://alice:s3cret@tv.example/hls/1.m3u8',
      report: 'http://%5Bredacted%5D:%5Bredacted%5D@tv.example/hls/1.m3u8',
      log: 'http://***@tv.example/hls/1.m3u8',
    },
    {
      form: 'query',
      url: 'http://tv.example/get.php?username=alice&password=s3cret&type=m3u_plus',
      report: 'http://tv.example/get.php?username=%5Bredacted%5D&password=%5Bredacted%5D&type=m3u_plus',
      log: 'http://tv.example/get.php?username=***&password=***&type=m3u_plus',
    },
    {
      form: 'path and query together',
      url: 'https://tv.example/movie/alice/s3cret/9.mp4?auth_token=alice-s3cret',
      report: 'https://tv.example/movie/[user]/[password]/9.mp4?auth_token=%5Bredacted%5D',
      log: 'https://tv.example/movie/***/***/9.mp4?auth_token=***',
    },
    {
      form: 'HLS redirect',
      url: 'http://tv.example/hlsr/4f9a1c/alice/s3cret/1234/index.m3u8',
      report: 'http://tv.example/hlsr/[redacted]/[user]/[password]/1234/index.m3u8',
      log: 'http://tv.example/hlsr/***/***/***/1234/index.m3u8',
    },
    {
      form: 'encoded inside a query value',
      url: 'http://proxy.example/r?url=http%3A%2F%2Ftv.example%2Flive%2Falice%2Fs3cret%2F1.ts&hd=1',
      report: 'http://proxy.example/r?url=http%3A%2F%2Ftv.example%2Flive%2F%5Buser%5D%2F%5Bpassword%5D%2F1.ts&hd=1',
      log: 'http://proxy.example/r?url=http%3A%2F%2Ftv.example%2Flive%2F***%2F***%2F1.ts&hd=1',
    },
    {
      form: 'not a URL',
      url: '/timeshift/alice/s3cret/60/1.ts?token=s3cret',
      report: '/timeshift/[user]/[password]/60/1.ts?token=[redacted]',
      log: '/timeshift/***/***/60/1.ts?token=***',
    },
  ])('$form', ({ url, report, log }) => {
    expect(redactStreamUrl(url)).toBe(report);
    const logged = summarizeHlsError({
      fatal: true,
      type: 'networkError',
      details: 'fragLoadError',
      error: new Error(`error sending request for url (${url})`),
    });
    expect(logged).toBe(`fatal networkError: fragLoadError \u00b7 error sending request for url (${log})`);
    const text = diagnosticsReport('News', url, initialHealth('balanced'), [
      { id: 1, at: 0, level: 'error', message: 'Load failed', detail: logged },
    ]);
    expect(text).toContain(`URL: ${report}\n`);
    expect(text).not.toMatch(/alice|s3cret/);
  });

  it('leaves a path of another layout as it is', () => {
    const url = 'https://cdn.example/news/hd/index.m3u8';
    expect(redactStreamUrl(url)).toBe(url);
    expect(redactCredentials(url)).toBe(url);
  });
});
