// Catalogue speed figures: playlist parsing, name cleaning on cold caches and the
// mapping of Xtream Codes streams. Prints each figure beside its target.
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { it, vi } from 'vitest';

const PREFIXES = ['UK: ', 'US| ', 'FR - ', 'DE: ', 'EXYU HR: ', '', 'ᴜᴋ: ', 'AR| '];
const WORDS = ['BBC', 'SKY SPORTS', 'Discovery', 'CNN', 'NEWS', 'Movies', 'Kids', 'ʙʙᴄ ᴏɴᴇ', 'Canal+', 'RTL'];
const TAGS = [' HD', ' FHD', ' 4K UHD', '', ' HEVC', ' 60fps', ' | SD', ' ᴴᴰ', ' Ultra Raw', ''];
const GROUPS = ['UK| NEWS', 'US| SPORTS', 'DE| FILME', '4K| MOVIES', 'ASIA', 'Sports', 'AR| قنوات'];

function channelName(i: number): string {
  return `${PREFIXES[i % PREFIXES.length]}${WORDS[(i >> 3) % WORDS.length]} ${i}${TAGS[(i >> 5) % TAGS.length]}`;
}

function playlist(entries: number): string {
  const lines = ['#EXTM3U x-tvg-url="http://guide.example/epg.xml.gz"'];
  for (let i = 0; i < entries; i++) {
    const group = GROUPS[i % GROUPS.length];
    lines.push(
      `#EXTINF:-1 tvg-id="ch${i}.example" tvg-name="${channelName(i)}" tvg-logo="http://logo.example/${i}.png" group-title="${group}",${channelName(i)}`,
    );
    if (i % 10 === 0) lines.push('#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux x86_64)');
    lines.push(`http://stream.example:8080/live/user/pass/${100000 + i}.m3u8?token=abcdef${i}`);
  }
  return lines.join('\n') + '\n';
}

// Wall time of one call; the machine's load shows in it, so runs are repeated.
function timed<T>(fn: () => T): [T, number] {
  const start = performance.now();
  const value = fn();
  return [value, performance.now() - start];
}

function report(what: string, runs: number[], targetMs: number): void {
  const sorted = [...runs].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    `${what}: first ${runs[0].toFixed(1)} ms, median ${median.toFixed(1)} ms, best ${sorted[0].toFixed(1)} ms` +
      ` over ${runs.length} runs (target <= ${targetMs} ms)`,
  );
}

it('machine load', () => {
  console.log(
    `load average ${os
      .loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')} on ${os.cpus().length} cores`,
  );
});

it('parseM3U of a 100,000-entry playlist', async () => {
  const { parseM3U } = await import('../ui/catalogue/m3u');
  const text = playlist(100_000);
  const runs: number[] = [];
  let count = 0;
  for (let r = 0; r < 7; r++) {
    const [result, ms] = timed(() => parseM3U(text));
    count = result.channels.length;
    runs.push(ms);
  }
  console.log(`playlist: ${(text.length / 1e6).toFixed(1)} MB, ${count} channels`);
  report('parseM3U 100,000 entries', runs, 300);
});

it('parseM3U of each provider entry form at 50,000 and 100,000 entries', async () => {
  const { parseM3U } = await import('../ui/catalogue/m3u');
  const { M3U_FORMS, formPlaylist } = await import('../tests/fixtures/m3u/forms');
  const { M3U_SIZES, measureM3UForms, printM3UForms } = await import('./m3u-forms');
  printM3UForms('Node', measureM3UForms(parseM3U, formPlaylist, M3U_FORMS, M3U_SIZES, 7));
});

it('display names of 100,000 channels on cold caches', async () => {
  // Every round loads the module afresh: empty caches, as on a page's first load.
  const names = Array.from({ length: 100_000 }, (_, i) => channelName(i));
  const display: number[] = [];
  const parsed: number[] = [];
  for (let r = 0; r < 5; r++) {
    vi.resetModules();
    const first = await import('../ui/catalogue/channel');
    display.push(timed(() => names.forEach((n) => first.displayChannelName(n)))[1]);
    vi.resetModules();
    const second = await import('../ui/catalogue/channel');
    parsed.push(timed(() => names.forEach((n) => second.parseChannelName(n)))[1]);
  }
  report('displayChannelName 100,000 distinct names (fresh module, cold caches)', display, 500);
  report('parseChannelName 100,000 distinct names, with tags (fresh module, cold caches)', parsed, 500);
});

it('mapping 50,000 Xtream Codes streams', async () => {
  const { mapXtreamChannels } = await import('../ui/catalogue/xtream');
  const categories = Array.from({ length: 400 }, (_, i) => ({
    category_id: String(i),
    category_name: `UK| GROUP ${i}`,
    parent_id: 0,
  }));
  const streams = Array.from({ length: 50_000 }, (_, i) => ({
    num: i + 1,
    name: channelName(i),
    stream_type: 'live',
    stream_id: 200000 + i,
    stream_icon: i % 3 ? `http://logo.example/${i}.png` : '',
    epg_channel_id: i % 4 ? `ch${i}.example` : null,
    added: '1700000000',
    category_id: String(i % 400),
    tv_archive: 0,
  }));
  const creds = { server: 'http://tv.example:8080', username: 'a b&c/', password: 'secret' };
  const runs: number[] = [];
  for (let r = 0; r < 7; r++) runs.push(timed(() => mapXtreamChannels(streams, categories, creds))[1]);
  report('mapXtreamChannels 50,000 streams', runs, 200);
});

it('a name of 20,000 "/" and "|" characters', async () => {
  const { QUALITY_TAG_PATTERN, replaceQualityMarkers, displayChannelName } = await import('../ui/catalogue/channel');
  const raw = 'News ' + '/|'.repeat(10_000) + ' x';
  const [, pattern] = timed(() => raw.replace(QUALITY_TAG_PATTERN, ' '));
  const [, linear] = timed(() => replaceQualityMarkers(raw));
  const [, whole] = timed(() => displayChannelName(raw));
  console.log(
    `marker removal on 20,000 separators: pattern as written ${pattern.toFixed(1)} ms, linear scan ${linear.toFixed(2)} ms, whole display name ${whole.toFixed(2)} ms`,
  );
});

it('the sliced playlist reader on 20 MB without a line feed, in 16 KB pieces', async () => {
  const { M3UReader, parseM3U } = await import('../ui/catalogue/m3u');
  const { formPlaylist } = await import('../tests/fixtures/m3u/forms');
  // A CR-only list: one line for the reader, however long. Read whole as the measure beside it.
  const body = formPlaylist('crlf', 140_000).replaceAll('\n', '');
  const piece = 16 * 1024;
  const sliced: number[] = [];
  const whole: number[] = [];
  for (let r = 0; r < 5; r++) {
    sliced.push(
      timed(() => {
        const reader = new M3UReader();
        for (let at = 0; at < body.length; at += piece) reader.push(body.slice(at, at + piece));
        return reader.end();
      })[1],
    );
    whole.push(timed(() => parseM3U(body))[1]);
  }
  const mb = (body.length / 1024 / 1024).toFixed(1);
  report(`M3UReader ${mb} MB CR-only in ${Math.ceil(body.length / piece)} pieces of 16 KB`, sliced, 200);
  report(`parseM3U of the same ${mb} MB whole`, whole, 200);
});
