// parseM3U over the provider entry forms at two sizes, for the Node and the real-shell
// benchmarks. `measureM3UForms` is self-contained (no outer names): the shell benchmark
// hands its source to the page.
import type { M3UForm } from '../tests/fixtures/m3u/forms';

export interface FormFigure {
  form: string;
  entries: number;
  megabytes: number;
  channels: number;
  medianMs: number;
  bestMs: number;
  /** Splitting the same text into lines: the platform's floor for any line-based reader. */
  bareMs: number;
}

export const M3U_SIZES = [50_000, 100_000];

export function measureM3UForms(
  parse: (text: string) => { channels: unknown[] },
  playlist: (form: M3UForm, entries: number) => string,
  forms: readonly M3UForm[],
  sizes: readonly number[],
  runs: number,
): FormFigure[] {
  const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const figures: FormFigure[] = [];
  for (const form of forms) {
    for (const entries of sizes) {
      const text = playlist(form, entries);
      const ours: number[] = [];
      const bare: number[] = [];
      let channels = 0;
      for (let r = 0; r < runs; r++) {
        let t = performance.now();
        channels = parse(text).channels.length;
        ours.push(performance.now() - t);
        t = performance.now();
        text.split('\n');
        bare.push(performance.now() - t);
      }
      figures.push({
        form,
        entries,
        megabytes: text.length / 1e6,
        channels,
        medianMs: median(ours),
        bestMs: Math.min(...ours),
        bareMs: median(bare),
      });
    }
  }
  return figures;
}

/** One line a form and size, then the growth from the smaller to the larger size. */
export function printM3UForms(where: string, figures: FormFigure[]): void {
  console.log(`\nparseM3U by entry form (${where}; target <= 300 ms median at 100,000, 100k <= 2.2x 50k):`);
  for (const f of figures) {
    const smaller = figures.find((g) => g.form === f.form && g.entries < f.entries);
    const growth = smaller ? `   ${(f.medianMs / smaller.medianMs).toFixed(2)}x of ${smaller.entries / 1000}k` : '';
    console.log(
      `  ${f.form.padEnd(16)} ${String(f.entries).padStart(7)} entries ${f.megabytes.toFixed(1).padStart(5)} MB: ` +
        `median ${f.medianMs.toFixed(1).padStart(6)} ms, best ${f.bestMs.toFixed(1).padStart(6)} ms` +
        ` (bare line split ${f.bareMs.toFixed(1)} ms)${growth}` +
        (f.channels === f.entries ? '' : `  [${f.channels} channels!]`),
    );
  }
}
