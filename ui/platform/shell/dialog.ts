// Native open and save dialogs (plugin:dialog|open, plugin:dialog|save).
// A picked path becomes readable and writable through ./fs.ts for the rest
// of the run.
import { invoke } from './invoke';

export interface DialogFilter {
  name: string;
  /** Extensions without the dot: ["json"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  recursive?: boolean;
  canCreateDirectories?: boolean;
  pickerMode?: string;
  fileAccessMode?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

/** The picked path (paths with `multiple`), or null when the user cancelled. */
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (typeof options === 'object') Object.freeze(options);
  return invoke('plugin:dialog|open', { options });
}

/** The chosen path, or null when the user cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  if (typeof options === 'object') Object.freeze(options);
  return invoke('plugin:dialog|save', { options });
}
