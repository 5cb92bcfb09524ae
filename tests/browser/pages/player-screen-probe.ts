// Render probe for the player screen page: stands in for the React developer tools' hook (so
// it must load before react-dom) and counts, per watched component, the commits in which that
// component actually ran its render. Skipped subtrees and memo bail-outs do not count.
type Fiber = {
  type: unknown;
  elementType: unknown;
  flags: number;
  child: Fiber | null;
  sibling: Fiber | null;
};

const PERFORMED_WORK = 1;
const watched = new Map<unknown, string>();
const counts = new Map<string, number>();
const lastSeen = new Map<string, Fiber>();

function visit(root: Fiber): void {
  const stack: Fiber[] = [root];
  while (stack.length) {
    const fiber = stack.pop()!;
    const label = watched.get(fiber.elementType) ?? watched.get(fiber.type);
    if (label) {
      // A re-rendered fiber is the other copy of the pair and carries the performed-work flag;
      // an untouched subtree keeps last commit's fiber object.
      if (fiber.flags & PERFORMED_WORK && lastSeen.get(label) !== fiber)
        counts.set(label, (counts.get(label) ?? 0) + 1);
      lastSeen.set(label, fiber);
    }
    if (fiber.sibling) stack.push(fiber.sibling);
    if (fiber.child) stack.push(fiber.child);
  }
}

(window as unknown as { __REACT_DEVTOOLS_GLOBAL_HOOK__: object }).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
  supportsFiber: true,
  isDisabled: false,
  renderers: new Map(),
  inject: () => 1,
  checkDCE: () => {},
  onScheduleFiberRoot: () => {},
  onCommitFiberRoot: (_id: number, root: { current: Fiber }) => visit(root.current),
  onCommitFiberUnmount: () => {},
  onPostCommitFiberRoot: () => {},
};

export const renderProbe = {
  watch(component: unknown, label: string): void {
    watched.set(component, label);
  },
  reset(): void {
    counts.clear();
  },
  counts(): Record<string, number> {
    return Object.fromEntries([...watched.values()].map((label) => [label, counts.get(label) ?? 0]));
  },
};
