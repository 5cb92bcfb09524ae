// Quick tune over the guide in the real shell under Xvfb, driven by the X server's own pointer
// and keys: after a click on quick tune's hint the keyboard stays with it, so the guide's keys
// do nothing behind it and Escape closes it.
import { spawnSync } from 'node:child_process';
import { expect, test } from 'vitest';
import { scriptError, startShell } from './harness';

function x(display: string, args: string[]): string {
  const r = spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return (r.stdout ?? '') + (r.stderr ?? '');
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Mounts the guide screen over three channels, waits for quick tune to open (the test presses
// "/"), reports where its hint is, and records the focus and the guide's state at every key.
const SCENE = String.raw`
const m = window.__velmoraTest.modules;
const { createElement: h, createRoot } = window.__velmoraTest.react;
const { GuideScreen } = m['ui/guide/GuideScreen.tsx'];
const { useGuideStore } = m['ui/guide-state/store.ts'];
localStorage.clear();
const now = Date.now();
const channels = [0, 1, 2].map((i) => ({ id: 'm3u-' + i, name: 'Channel ' + i, group: 'UK| News', streamUrl: 'http://127.0.0.1:9/' + i + '.m3u8', number: i + 1 }));
const programs = new Map(channels.map((c) => [c.id, [{ id: c.id + '-1', channelId: c.id, title: 'Show ' + c.id, startTime: now - 1800000, endTime: now + 1800000 }]]));
useGuideStore.getState().setEPGData({ channels, programs });
document.body.innerHTML = '<div id="root" style="width:100vw;height:100vh"></div>';
const root = createRoot(document.getElementById('root'));
root.render(h(GuideScreen, { onSwitchAccount() {}, onAddConnection() {}, onRemoveConnection() {}, epgStatus: null, onPlay() {} }));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, ok, ms = 30000) => {
  for (let t = 0; t < ms; t += 50) { if (ok()) return; await wait(50); }
  throw new Error('timed out waiting for ' + what);
};
const state = () => {
  const s = useGuideStore.getState();
  return { row: s.focusedChannelIndex, guideOnly: s.showWithGuideOnly, focus: document.activeElement?.className || document.activeElement?.tagName };
};
const keys = [];
window.addEventListener('keydown', (e) => keys.push({ key: e.key, ...state() }), true);
const presses = [];
window.addEventListener('mousedown', (e) => presses.push(e.target.className), true);
console.log('SCENE MOUNTED');
await until('quick tune', () => document.activeElement?.classList.contains('channel-search-input'));
const hint = document.querySelector('.channel-search-hint').getBoundingClientRect();
console.log('SCENE READY ' + JSON.stringify({ x: Math.round(hint.left + 4), y: Math.round(hint.top + hint.height / 2) }));
await until('Escape', () => keys.some((k) => k.key === 'Escape'));
await wait(300);
const after = { open: !!document.querySelector('.channel-search-backdrop'), ...state() };
root.unmount();
return { keys, after, presses };
`;

test('after a click on its hint quick tune keeps the keyboard; Escape closes it', async () => {
  const shell = await startShell(SCENE, { timeoutMs: 90_000 });
  let ended = false;
  void shell.done.then(() => (ended = true));
  const output = () => shell.stdout() + shell.stderr();
  const waitFor = async (text: string) => {
    for (let i = 0; i < 300 && !ended && !output().includes(text); i++) await sleep(100);
    expect(output()).toContain(text);
  };
  await waitFor('SCENE MOUNTED');
  const id = x(shell.display, ['search', '--onlyvisible', '--name', 'Velmora']).trim().split('\n')[0];
  // With no window manager the keyboard follows the pointer.
  x(shell.display, ['mousemove', '--window', id, '600', '400']);
  await sleep(300);
  x(shell.display, ['key', 'slash']);
  await waitFor('SCENE READY');
  const line = output()
    .split('\n')
    .find((l) => l.includes('SCENE READY '))!;
  const hint = JSON.parse(line.slice(line.indexOf('SCENE READY ') + 12));
  // (one command each: a click chained after the move does not arrive)
  x(shell.display, ['mousemove', '--window', id, String(hint.x), String(hint.y)]);
  await sleep(200);
  x(shell.display, ['click', '1']);
  await sleep(400);
  for (const key of ['Next', 'g', 'Escape']) {
    x(shell.display, ['key', key]);
    await sleep(300);
  }
  const r = await shell.done;
  expect(scriptError(r), r.stdout + r.stderr).toBeUndefined();
  const { keys, after, presses } = r.result as any;
  expect(presses).toEqual(['channel-search-hint']);
  // every key found the focus on quick tune's box and the guide's focus and filters unchanged
  const still = { row: 0, guideOnly: false, focus: 'channel-search-overlay' };
  expect(keys.slice(-3)).toEqual([
    { key: 'PageDown', ...still },
    { key: 'g', ...still },
    { key: 'Escape', ...still },
  ]);
  expect(after).toMatchObject({ open: false, row: 0, guideOnly: false });
});
