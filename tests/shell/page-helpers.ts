// Page-side helpers for the real-shell scripts that drive the application as a user would:
// waits, clicks and typing go through the DOM. `screen(name)` prints an "E2E-SCREEN" line that
// asks the test for a screenshot (or another look from outside) and holds still for `screenMs`,
// since the page cannot hear the test. A script may define `pageDetail()` to add its own state
// to the message of a wait that ran out.
export const pageHelpers = (screenMs: number): string => String.raw`
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, probe, ms = 45000) => {
  for (let t = 0; t < ms; t += 50) {
    const v = probe();
    if (v) return v;
    await wait(50);
  }
  const detail = typeof pageDetail === 'function' ? pageDetail() : '';
  throw new Error(what + ' did not appear; page: ' + document.body.innerText.slice(0, 300) + detail);
};
const buttonNamed = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
const press = async (text) => (await until('button ' + text, () => buttonNamed(text))).click();
const type = (selector, value) => {
  const input = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const screen = async (name) => {
  console.log('E2E-SCREEN ' + name);
  await wait(${screenMs});
};
`;

/**
 * The start of a script that drives the stream engine itself rather than the application: once
 * the page's modules are there, a muted 640x360 `video` in the page and a `player` on it, made
 * with `engine` (the engine's options, as JSON: shorter recovery waits, say).
 */
export const enginePage = (engine: Record<string, unknown> = {}): string => `
while (!window.__velmoraTest?.modules) await new Promise((r) => setTimeout(r, 20));
const { StreamPlayer } = window.__velmoraTest.modules['ui/player/StreamPlayer.ts'];
const video = document.createElement('video');
video.muted = true;
video.width = 640;
video.height = 360;
document.body.appendChild(video);
const player = new StreamPlayer({ ...${JSON.stringify(engine)}, getVideo: () => video });
`;
