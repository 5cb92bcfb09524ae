// Glue between React and the settings page's plain classes: one instance for the life of
// the component, destroyed on unmount. A remount in development's double effects gets a
// fresh instance instead of a destroyed one.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Observable, Owned } from './notifier';

export function useOwned<T extends Owned>(create: () => T): T {
  const [instance, setInstance] = useState(create);
  const live = useRef<T | null>(instance);
  useEffect(() => {
    let current = live.current;
    if (current === null) {
      current = create();
      live.current = current;
      setInstance(current);
    }
    const owned = current;
    return () => {
      owned.destroy();
      live.current = null;
    };
    // The factory is read once, like useState's initialiser.
  }, []);
  return instance;
}

/** Re-renders when `source` announces a change and gives `read(source)`. */
export function useObserved<S extends Observable, V>(source: S, read: (s: S) => V): V {
  return useSyncExternalStore(
    (listener) => source.subscribe(listener),
    () => read(source),
  );
}
