// The grid tests' guide: a playlist and an XMLTV document served by the fixture IPTV server,
// around a fixed "now" of 14:37 UTC. A few hand-made rows show the cases that matter (a
// five-minute programme, one that began hours earlier, a show that airs three more times,
// a duplicated programme id); generated rows fill the rest.
import { generateGuideText } from '../fixtures/xmltv/generate.mjs';

export const NOW = Date.UTC(2026, 5, 10, 14, 37);
const H = 3_600_000;
const M = 60_000;
const DAY0 = Date.UTC(2026, 5, 10);

function stamp(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}00 +0000`;
}

interface P {
  start: number;
  end: number;
  title: string;
  category?: string;
  desc?: string;
}

/** The hand-made rows on the day that starts at `day0` (UTC midnight). */
export function handRows(day0 = DAY0): Record<string, P[]> {
  const at = (h: number, m = 0) => day0 + h * H + m * M;
  return {
    'alpha.hand': [
      { start: at(6), end: at(13), title: 'Early Block', category: 'News' },
      { start: at(13), end: at(13, 5), title: 'Five Minutes', category: 'News' },
      {
        start: at(13, 5),
        end: at(15),
        title: 'Live Match',
        category: 'Sports',
        desc: 'Two teams <b>play</b> & one wins.',
      },
      { start: at(15), end: at(16), title: 'Evening Show', category: 'Entertainment' },
      { start: at(16), end: at(17), title: 'Late Show' },
      { start: at(18), end: at(19), title: '  evening show ', category: 'Entertainment' },
      { start: at(20), end: at(21), title: 'EVENING SHOW', category: 'Entertainment' },
    ],
    'gamma.hand': [
      { start: at(10), end: at(16), title: 'Marathon Coverage', category: 'Sports' },
      { start: at(16), end: at(18), title: 'After Marathon' },
    ],
    // Two programmes with the same start time: the same programme id twice.
    'dup.hand': [
      { start: at(14), end: at(14, 30), title: 'Twin A' },
      { start: at(14), end: at(15), title: 'Twin B' },
      { start: at(15), end: at(16), title: 'After Twins' },
    ],
    // The same show on another channel: a follow of alpha's must not mark it.
    'delta.hand': [{ start: at(15), end: at(16), title: 'Evening Show' }],
  };
}

const GENERATED = { channels: 30, days: 2, programmesPerDay: 48, seed: 3 };

/** The guide document around the day that starts at `day0` (UTC midnight). */
export function guideXml(day0 = DAY0): string {
  const generated = generateGuideText({ ...GENERATED, start: day0 - 12 * H });
  let hand = '';
  for (const [id, list] of Object.entries(handRows(day0))) {
    hand += `  <channel id="${id}"><display-name>${id}</display-name></channel>\n`;
    for (const p of list) {
      hand += `  <programme start="${stamp(p.start)}" stop="${stamp(p.end)}" channel="${id}"><title>${p.title}</title>`;
      if (p.desc) hand += `<desc>${p.desc.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</desc>`;
      if (p.category) hand += `<category>${p.category}</category>`;
      hand += '</programme>\n';
    }
  }
  return generated.replace('</tv>', hand + '</tv>');
}

export function playlist(base: string): string {
  const lines = ['#EXTM3U'];
  const entry = (id: string, name: string, group: string, logo = '') =>
    lines.push(
      `#EXTINF:-1 tvg-id="${id}" tvg-name="${name}" tvg-logo="${logo}" group-title="${group}",${name}`,
      `${base}/hls/live/index.m3u8`,
    );
  entry('alpha.hand', 'UK: Alpha One FHD', 'UK| Entertainment', `${base}/missing-logo.png`);
  entry('gamma.hand', 'Gamma Sport HD', 'UK| Sport HD');
  entry('dup.hand', 'Dup Channel', 'UK| Entertainment');
  entry('nodata.hand', 'No Data Channel', 'US| News');
  entry('delta.hand', 'Delta', 'US| News');
  for (let c = 0; c < GENERATED.channels; c++)
    entry(`ch${c}.synthetic`, `Channel ${c}${c % 3 === 0 ? ' HD' : ''}`, c % 2 ? 'US| Movies' : 'DE| Sport');
  return lines.join('\n') + '\n';
}
