// Favorites tab: count, export, import and clearing with an in-place confirmation.
import type { FavoritesTransfer } from './favoritesTransfer';
import type { StatusLine } from './statusLine';
import { useObserved } from '../platform/useOwned';

export interface FavoritesTabProps {
  count: number;
  transfer: FavoritesTransfer;
  status: StatusLine;
  confirming: boolean;
  onConfirmingChange(confirming: boolean): void;
  onClear(): void;
}

export function favoritesDescription(count: number): string {
  if (count === 0) return 'No favorites yet. Star channels in the guide to add them here.';
  return `${count} favorite channel${count === 1 ? '' : 's'}.`;
}

export function FavoritesTab({ count, transfer, status, confirming, onConfirmingChange, onClear }: FavoritesTabProps) {
  const busy = useObserved(transfer, (t) => t.busy);
  const statusText = useObserved(status, (s) => s.text);

  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">Favorites</h2>
      <p className="settings-description">{favoritesDescription(count)}</p>
      <div className="settings-actions">
        <button
          type="button"
          className="settings-btn settings-btn-primary"
          disabled={count === 0 || busy}
          onClick={() => void transfer.exportFavorites()}
        >
          Export Favorites
        </button>
        <button type="button" className="settings-btn" disabled={busy} onClick={() => void transfer.importFavorites()}>
          Import Favorites
        </button>
        {count > 0 && !confirming && (
          <button type="button" className="settings-btn settings-btn-danger" onClick={() => onConfirmingChange(true)}>
            Clear All
          </button>
        )}
        {confirming && (
          <span className="settings-confirm">
            <span className="settings-confirm-text">Remove all {count} favorites?</span>
            <button type="button" className="settings-btn settings-btn-danger" onClick={onClear}>
              Yes, Clear
            </button>
            <button type="button" className="settings-btn" onClick={() => onConfirmingChange(false)}>
              Cancel
            </button>
          </span>
        )}
      </div>
      {statusText !== null && <div className="settings-status">{statusText}</div>}
    </div>
  );
}
