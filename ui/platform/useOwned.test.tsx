// @vitest-environment happy-dom
import { StrictMode, act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { useOwned } from './useOwned';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class Thing {
  destroyed = false;
  destroy() {
    this.destroyed = true;
  }
}

it('gives the component a live instance through development double effects and destroys it on unmount', async () => {
  const seen = new Set<Thing>();
  let used: Thing | null = null;
  function Probe() {
    used = useOwned(() => new Thing());
    seen.add(used);
    return null;
  }
  const root = createRoot(document.createElement('div'));
  await act(async () => root.render(createElement(StrictMode, null, createElement(Probe))));
  expect(used!.destroyed).toBe(false);
  await act(async () => root.unmount());
  // Every instance a render was given is destroyed by now.
  expect([...seen].map((t) => t.destroyed)).toEqual([...seen].map(() => true));
});
