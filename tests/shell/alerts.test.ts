// Toasts and the bell in the real shell: a due reminder and the update notice raise toasts,
// the bell lists them, and real key presses from the X server go where they belong (a
// focused toast keeps its Escape; the open panel takes the next one before the window).
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { repoRoot, scriptError, startShell } from './harness';

function x(display: string, cmd: string, args: string[]): string {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Runs in the page: mounts the bell and the toast host, raises two toasts, opens the panel,
// then records the scene after every Escape that reaches the document.
const SCENE = String.raw`
const m = window.__velmoraTest.modules;
const { createElement: h, createRoot } = window.__velmoraTest.react;
const reminders = m['ui/alerts/reminders.ts'];
const theme = m['ui/settings/theme.ts'];
const events = m['ui/platform/events.ts'];
const { NotificationBell } = m['ui/alerts/NotificationBell.tsx'];
const { ToastHost } = m['ui/alerts/ToastHost.tsx'];
const { useGuideStore } = m['ui/guide-state/store.ts'];
localStorage.clear();
theme.initDensity();
theme.initTheme();
m['ui/platform/storage.ts'].setConnectionScope('shell-conn');
useGuideStore.getState().setEPGData({ channels: [{ id: 'm3u-0', name: 'BBC One', group: 'UK', streamUrl: 'http://127.0.0.1:9/a.m3u8', number: 1 }], programs: new Map() });

let windowEscapes = 0;
window.addEventListener('keydown', (e) => { if (e.key === 'Escape') windowEscapes++; });
const snapshots = [];
const snap = () => ({
  toasts: [...document.querySelectorAll('.toast-title')].map((t) => t.textContent),
  panel: !!document.querySelector('.notification-panel'),
  focus: document.activeElement === document.body ? 'body' : document.activeElement.textContent,
  windowEscapes,
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') setTimeout(() => snapshots.push(snap()), 100);
}, true);

document.body.innerHTML = '<div id="root"></div>';
const root = createRoot(document.getElementById('root'));
const noop = () => {};
root.render(h('div', { style: { display: 'flex', justifyContent: 'flex-end', padding: '12px', background: 'var(--epg-header-bg)' } },
  h(NotificationBell, { onPlay: noop, onOpenSettings: noop }),
  h(ToastHost, { onPlay: noop, onOpenSettings: noop })));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
await wait(200);
reminders.addReminder('The Evening News', 'BBC One', 'm3u-0', Date.now() + 3 * 60000, Date.now() + 33 * 60000);
reminders.startReminderChecker();
await wait(100);
events.emitDocumentEvent('velmora-update-available', { version: '0.6.0' });
await wait(300);
const shown = snap();
document.querySelector('.notification-bell').click();
await wait(300);
const opened = {
  items: [...document.querySelectorAll('.notification-item')].map((i) => [i.querySelector('.notification-item-title').textContent, i.className, [...i.querySelectorAll('button')].map((b) => b.textContent)]),
  stored: Object.keys(localStorage).sort(),
  surface: getComputedStyle(document.querySelector('.toast-notification')).backgroundColor,
};
await wait(400); // the slide-in ends
const watch = document.querySelector('.toast-watch').getBoundingClientRect();
console.log('SCENE READY ' + JSON.stringify({ x: Math.round(watch.x + 6), y: Math.round(watch.y + watch.height / 2) }));
for (let i = 0; i < 600 && snapshots.length < 4; i++) await wait(100);
reminders.stopReminderChecker();
return { shown, opened, snapshots };
`;

describe('toasts and the bell in the shell', () => {
  test('two toasts and the list; Escape closes the focused toast first, then the panel', async () => {
    const shell = await startShell(SCENE, { timeoutMs: 90_000 });
    let ended = false;
    void shell.done.then(() => (ended = true));
    // the page's console lines reach the shell's output streams
    const output = () => shell.stdout() + shell.stderr();
    for (let i = 0; i < 300 && !ended && !output().includes('SCENE READY'); i++) await sleep(100);
    expect(output()).toContain('SCENE READY');
    const id = x(shell.display, 'xdotool', ['search', '--onlyvisible', '--name', 'Velmora']).trim().split('\n')[0];

    const outDir = join(repoRoot, 'tests', 'output');
    mkdirSync(outDir, { recursive: true });
    const shot = join(outDir, 'alerts-toasts-bell.png');
    // A busy machine paints late: shoot until the first toast's Watch Now shows its accent blue.
    const line = output()
      .split('\n')
      .find((l) => l.includes('SCENE READY '))!;
    const probe = JSON.parse(line.slice(line.indexOf('SCENE READY ') + 12));
    let pixel = '';
    for (let i = 0; i < 40 && !/^s?rgba?\(59,130,246/.test(pixel); i++) {
      await sleep(250);
      x(shell.display, 'import', ['-window', id, shot]);
      pixel = x(shell.display, 'convert', [shot, '-format', `%[pixel:p{${probe.x},${probe.y}}]`, 'info:']).trim();
    }
    expect(pixel).toMatch(/^s?rgba?\(59,130,246/);

    // Real key presses: with no window manager the keyboard follows the pointer.
    x(shell.display, 'xdotool', ['mousemove', '--window', id, '400', '400']);
    await sleep(200);
    for (let i = 0; i < 4; i++) {
      x(shell.display, 'xdotool', ['key', 'Escape']);
      await sleep(400);
    }
    const r = await shell.done;
    expect(scriptError(r)).toBeUndefined();
    const { shown, opened, snapshots } = r.result as any;

    expect(shown).toEqual({
      toasts: ['The Evening News', 'Update Available: v0.6.0'],
      panel: false,
      focus: 'View Update',
      windowEscapes: 0,
    });
    expect(opened.items).toEqual([
      ['Update Available: v0.6.0', 'notification-item unseen', ['Update']],
      ['The Evening News', 'notification-item unseen', ['Watch']],
    ]);
    // per-connection keys, the global theme, and no density written by its start-up
    expect(opened.stored).toEqual([
      'velmora-notification-history-shell-conn',
      'velmora-reminders-shell-conn',
      'velmora-theme',
    ]);
    expect(opened.surface).toBe('rgb(26, 26, 46)');
    expect(snapshots).toEqual([
      { toasts: ['The Evening News'], panel: true, focus: 'Watch Now', windowEscapes: 0 },
      { toasts: [], panel: true, focus: 'body', windowEscapes: 0 },
      { toasts: [], panel: false, focus: 'body', windowEscapes: 0 },
      { toasts: [], panel: false, focus: 'body', windowEscapes: 1 },
    ]);
  });
});
