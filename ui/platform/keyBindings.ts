// Key maps as data: each screen declares one table of rows `{ key, when, action }` and looks a
// key press up in it; the component only runs the action it gets back. `when` is the screen's
// own word for the situation a row applies in.

export interface KeyBinding<When extends string = string, Action extends string = string> {
  /** Key values (`KeyboardEvent.key`), or a test of the key value. */
  key: readonly string[] | ((key: string) => boolean);
  when: When;
  action: Action;
}

export function bindingMatches(binding: KeyBinding, key: string): boolean {
  return typeof binding.key === 'function' ? binding.key(key) : binding.key.includes(key);
}

/** The first row of the table for this key whose situation holds (every row's, by default). */
export function findBinding<B extends KeyBinding>(
  table: readonly B[],
  key: string,
  holds: (when: B['when']) => boolean = () => true,
): B | undefined {
  return table.find((binding) => holds(binding.when) && bindingMatches(binding, key));
}
