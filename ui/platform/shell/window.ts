// The main window's fullscreen state (plugin:window|is_fullscreen,
// plugin:window|set_fullscreen).
import { invoke } from './invoke';

const LABEL = 'main';

export function isFullscreen(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_fullscreen', { label: LABEL });
}

export async function setFullscreen(value: boolean): Promise<void> {
  await invoke<null>('plugin:window|set_fullscreen', { label: LABEL, value });
}
