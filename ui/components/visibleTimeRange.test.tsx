// @vitest-environment happy-dom
// The tracker of the visible time range, as the guide's scroll frames use it.
import { act, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { useVisibleTimeRange, type VisibleTimeRange } from './timeline';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const START = Date.UTC(2026, 0, 1);

function mount(el: { scrollLeft: number; clientWidth: number }): VisibleTimeRange {
  let tracker: VisibleTimeRange | undefined;
  function Probe() {
    const ref = useRef(el as unknown as HTMLElement);
    tracker = useVisibleTimeRange(ref, START);
    return null;
  }
  const root = createRoot(document.createElement('div'));
  act(() => root.render(<Probe />));
  return tracker!;
}

describe('updateVisibleRange', () => {
  it('says whether the range moved and keeps the same record while it did not', () => {
    const el = { scrollLeft: 240, clientWidth: 1280 };
    const { visibleRangeRef, updateVisibleRange } = mount(el);
    // [what, change, moved]
    const steps: [string, () => void, boolean][] = [
      ['first read', () => {}, true],
      ['again, nothing moved sideways', () => {}, false],
      ['a sideways scroll', () => (el.scrollLeft = 264), true],
      ['a wider container', () => (el.clientWidth = 1400), true],
    ];
    for (const [what, change, moved] of steps) {
      const before = visibleRangeRef.current;
      change();
      expect(updateVisibleRange(), what).toBe(moved);
      expect(visibleRangeRef.current === before, what).toBe(!moved);
    }
    expect(visibleRangeRef.current).toEqual({ startTime: START + 66 * 60_000, endTime: START + 366 * 60_000 });
  });
});
