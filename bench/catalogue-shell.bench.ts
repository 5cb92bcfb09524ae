// Playlist parsing inside the real shell (velmora-test-shell under Xvfb), where users run it:
// parseM3U over each provider entry form at 50,000 and 100,000 entries, with the bare line
// split of the same text beside each figure.
import { it } from 'vitest';
import { M3U_FORMS, formPlaylist } from '../tests/fixtures/m3u/forms';
import { startShell } from '../tests/shell/harness';
import { M3U_SIZES, measureM3UForms, printM3UForms, type FormFigure } from './m3u-forms';

const SMOKE = process.env.CATALOGUE_BENCH === 'smoke';

const SCRIPT = `
  const { parseM3U } = window.__velmoraTest.modules['ui/catalogue/m3u.ts'];
  const formPlaylist = ${formPlaylist.toString()};
  const measure = ${measureM3UForms.toString()};
  return measure(parseM3U, formPlaylist, ${JSON.stringify(M3U_FORMS)}, ${JSON.stringify(SMOKE ? [5000, 10_000] : M3U_SIZES)}, ${SMOKE ? 2 : 7});
`;

it('parseM3U of each provider entry form in the real shell', async () => {
  const shell = await startShell(SCRIPT, { timeoutMs: 300_000 });
  const r = await shell.done;
  const figures = r.result as FormFigure[] | undefined;
  if (!figures) throw new Error(`the shell run did not complete: exit ${r.exitCode}\n${r.stderr.slice(-2000)}`);
  printM3UForms('real shell', figures);
});
