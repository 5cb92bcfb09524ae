// Restart of the application (plugin:process|restart): the shell closes the
// window, starts the installed program again with the same arguments and
// ends this process. Load lazily: `const { relaunch } = await import('../platform/shell/process/dist-js')`.
import { invoke } from '../invoke';

/** Never resolves in practice: the page ends with the process. */
export async function relaunch(): Promise<void> {
  await invoke<never>('plugin:process|restart', {});
}
