// Export of the current connection's favourites to a file the user picks, and import
// from one. The native dialogs do not block the page: while one is open the user can
// close the settings page or switch connection, so an import reads the favourites and
// channels only after the file is read, drops its result when the guide's connection
// changed meanwhile, and nothing reports after destroy().
import type { Channel } from '../catalogue/types';
import { favoritesKey } from '../guide-state/persist';
import { useGuideStore } from '../guide-state/store';
import * as dialog from '../platform/shell/dialog';
import * as fs from '../platform/shell/fs';
import {
  buildFavoritesExport,
  favoritesExportText,
  favoritesFileName,
  importedStatus,
  matchImportedFavorites,
} from './favoritesFile';
import { Notifier } from '../platform/notifier';
import { STATUS_MS } from './statusLine';

export const IMPORT_SUCCESS_MS = 5000;
const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

/** What the transfer reads and calls; the defaults are the guide store and the shell. */
export interface FavoritesTransferDeps {
  favorites(): Set<string>;
  channels(): readonly Channel[];
  setFavorites(favorites: Set<string>): void;
  /** Names the connection the favourites belong to; a change means the guide switched. */
  connectionKey(): string;
  saveDialog: typeof dialog.save;
  openDialog: typeof dialog.open;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, text: string): Promise<void>;
  now(): Date;
}

export const shellFavoritesDeps: FavoritesTransferDeps = {
  favorites: () => useGuideStore.getState().favorites,
  channels: () => useGuideStore.getState().allChannels,
  setFavorites: (favorites) => useGuideStore.getState().setFavorites(favorites),
  connectionKey: favoritesKey,
  saveDialog: dialog.save,
  openDialog: dialog.open,
  readTextFile: (path) => fs.readTextFile(path),
  writeTextFile: (path, text) => fs.writeTextFile(path, text),
  now: () => new Date(),
};

export type StatusSink = (text: string, ms: number) => void;

export class FavoritesTransfer extends Notifier {
  #busy = false;

  constructor(
    private readonly report: StatusSink,
    private readonly deps: FavoritesTransferDeps = shellFavoritesDeps,
  ) {
    super();
  }

  /** An export or import is running; the buttons of both stay disabled meanwhile. */
  get busy(): boolean {
    return this.#busy;
  }

  exportFavorites(): Promise<void> {
    return this.#run(async () => {
      const now = this.deps.now();
      const record = buildFavoritesExport(this.deps.favorites(), this.deps.channels(), now);
      try {
        const path = await this.deps.saveDialog({ defaultPath: favoritesFileName(now), filters: JSON_FILTER });
        if (!path) return;
        await this.deps.writeTextFile(path, favoritesExportText(record));
        this.#status(`Exported ${record.favorites.length} favorites.`);
      } catch (failure) {
        console.error('Export failed:', failure);
        this.#status('Export failed.');
      }
    });
  }

  importFavorites(): Promise<void> {
    return this.#run(async () => {
      const key = this.deps.connectionKey();
      try {
        const path = await this.deps.openDialog({ filters: JSON_FILTER, multiple: false });
        if (!path) return;
        const parsed: unknown = JSON.parse(await this.deps.readTextFile(path));
        if (this.deps.connectionKey() !== key) {
          console.log('Import dropped: the connection changed while the file was chosen');
          return;
        }
        const outcome = matchImportedFavorites(parsed, this.deps.channels(), this.deps.favorites());
        if (outcome.kind === 'noFavorites') {
          this.#status('Invalid file — no favorites found.');
        } else if (outcome.kind === 'noMatch') {
          this.#status(`Could not match any of ${outcome.entries} favorites.`);
        } else {
          this.deps.setFavorites(outcome.favorites);
          this.#status(importedStatus(outcome.matched, outcome.unmatched), IMPORT_SUCCESS_MS);
        }
      } catch (failure) {
        console.error('Import failed:', failure);
        this.#status('Import failed — invalid file.');
      }
    });
  }

  async #run(job: () => Promise<void>): Promise<void> {
    if (this.#busy) return;
    this.#setBusy(true);
    try {
      await job();
    } finally {
      this.#setBusy(false);
    }
  }

  #setBusy(busy: boolean): void {
    this.#busy = busy;
    this.emit();
  }

  #status(text: string, ms: number = STATUS_MS): void {
    if (!this.destroyed) this.report(text, ms);
  }
}
