// The folders of the web application form layers: the foundation (platform) at the bottom,
// the subsystems above it, the app root on top. Each folder may import only the folders its
// row names; the table itself has no cycle, so neither has the tree.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const UI = path.resolve(import.meta.dirname);

// What every feature folder may use: the foundation, the data subsystems, the shared widgets
// and the alerts.
const BELOW_FEATURES = ['platform', 'catalogue', 'guide-data', 'guide-state', 'components', 'player', 'alerts'];

const MAY_IMPORT: Readonly<Record<string, readonly string[]>> = {
  platform: [],
  catalogue: ['platform'],
  player: ['platform'],
  'guide-data': ['platform', 'catalogue'],
  'guide-state': ['platform', 'catalogue', 'guide-data'],
  components: ['platform', 'catalogue', 'guide-data', 'guide-state'],
  alerts: ['platform', 'catalogue', 'guide-data', 'guide-state', 'components'],
  'player-screen': BELOW_FEATURES,
  settings: BELOW_FEATURES,
  // The guide screen hosts the settings page; its shortcut help lists the player screen's keys.
  guide: [...BELOW_FEATURES, 'settings', 'player-screen'],
  app: [...BELOW_FEATURES, 'player-screen', 'settings', 'guide'],
  // The files at the top of ui/: the entry module (and this test).
  '(top)': ['app', 'settings', 'styles'],
  styles: [],
};

interface ImportLine {
  file: string;
  target: string;
  typeOnly: boolean;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) ? [full] : [];
  });
}

const STATIC = /^\s*(import|export)\s+(type\s+)?([^'";]*?)\s*from\s*['"]([^'"]+)['"]/gm;
const BARE = /^\s*import\s+['"]([^'"]+)['"]/gm;
const DYNAMIC = /(?:\bimport|vi\.(?:mock|doMock|importActual))\(\s*['"]([^'"]+)['"]/g;

/** Every relative import of a source text, resolved to a path under ui/ (or outside it). */
function importLines(file: string, text: string): ImportLine[] {
  const out: ImportLine[] = [];
  const add = (spec: string, typeOnly: boolean) => {
    if (!spec.startsWith('.')) return;
    out.push({ file, target: path.relative(UI, path.resolve(path.dirname(path.join(UI, file)), spec)), typeOnly });
  };
  for (const m of text.matchAll(STATIC)) {
    const names = m[3].replace(/^\{|\}$/g, '').trim();
    const everyNameIsType =
      /^\{/.test(m[3].trim()) && names.split(',').every((n) => n.trim() === '' || /^type\s/.test(n.trim()));
    add(m[4], m[2] !== undefined || everyNameIsType);
  }
  for (const m of text.matchAll(BARE)) add(m[1], false);
  for (const m of text.matchAll(DYNAMIC)) add(m[1], false);
  return out;
}

/** The layer a path under ui/ belongs to: its top folder, "(top)" for the files beside the folders. */
function layerOf(relative: string): string {
  const parts = relative.split(path.sep);
  return parts.length === 1 ? '(top)' : parts[0];
}

describe('import layers', () => {
  // This file's own examples below are not imports.
  const files = sourceFiles(UI)
    .map((f) => path.relative(UI, f))
    .filter((f) => f !== path.basename(import.meta.filename));
  const lines = files.flatMap((f) => importLines(f, readFileSync(path.join(UI, f), 'utf8')));

  it('finds the sources and knows the layer of each', () => {
    expect(files.length).toBeGreaterThan(0);
    const unknown = [...new Set(files.map(layerOf))].filter((l) => !(l in MAY_IMPORT));
    expect(unknown, 'each top folder of ui/ needs a row in the layer table').toEqual([]);
  });

  // A type import counts as any other: a record type two layers share lives in the lower one.
  it('imports only from the layers each folder may use', () => {
    const wrong = lines
      .filter((l) => !l.target.startsWith('..'))
      .filter((l) => {
        const from = layerOf(l.file);
        const to = layerOf(l.target);
        return from !== to && !MAY_IMPORT[from]?.includes(to);
      })
      .map((l) => `${l.file} -> ${l.target}${l.typeOnly ? ' (type)' : ''}`);
    expect(wrong).toEqual([]);
  });

  it('keeps the table free of cycles', () => {
    const state = new Map<string, 'open' | 'done'>();
    const cycle: string[] = [];
    const visit = (layer: string, trail: string[]): boolean => {
      if (state.get(layer) === 'done') return false;
      if (state.get(layer) === 'open') {
        cycle.push(...trail, layer);
        return true;
      }
      state.set(layer, 'open');
      const found = (MAY_IMPORT[layer] ?? []).some((next) => visit(next, [...trail, layer]));
      state.set(layer, 'done');
      return found;
    };
    for (const layer of Object.keys(MAY_IMPORT)) if (visit(layer, [])) break;
    expect(cycle).toEqual([]);
  });

  it.each([
    { what: 'a named import', text: "import { a } from '../app/App';", target: 'app/App', typeOnly: false },
    { what: 'a type import', text: "import type { A } from '../app/App';", target: 'app/App', typeOnly: true },
    {
      what: 'names that are all types',
      text: "import { type A, type B } from './x';",
      target: 'platform/x',
      typeOnly: true,
    },
    { what: 'a value beside a type', text: "import { type A, b } from './x';", target: 'platform/x', typeOnly: false },
    {
      what: 'an import over lines',
      text: "import {\n  a,\n  b,\n} from '../guide/G';",
      target: 'guide/G',
      typeOnly: false,
    },
    { what: 'a re-export', text: "export { a } from '../guide/G';", target: 'guide/G', typeOnly: false },
    {
      what: 'a side-effect import',
      text: "import '../styles/index.css';",
      target: 'styles/index.css',
      typeOnly: false,
    },
    {
      what: 'a dynamic import',
      text: "const m = await import('./shell/fs');",
      target: 'platform/shell/fs',
      typeOnly: false,
    },
    { what: 'a mocked module', text: "vi.mock('../app/http', () => ({}));", target: 'app/http', typeOnly: false },
  ])('reads $what', ({ text, target, typeOnly }) => {
    expect(importLines('platform/file.ts', text)).toEqual([{ file: 'platform/file.ts', target, typeOnly }]);
  });

  it('leaves package imports alone', () => {
    expect(importLines('platform/file.ts', "import { useState } from 'react';\nimport x from 'hls.js';")).toEqual([]);
  });
});
