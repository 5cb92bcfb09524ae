// The shortcut help: the keys of the guide and of the video player side by side.
import { useEffect } from 'react';
import { isToastKey, useBackdropClose } from '../components/modal';
import { GUIDE_SHORTCUTS, PLAYER_SHORTCUTS, ShortcutKeys, type ShortcutRow } from './shortcuts';

function Section({ title, rows }: { title: string; rows: readonly ShortcutRow[] }) {
  return (
    <div className="shortcuts-section">
      <div className="shortcuts-section-title">{title}</div>
      <ul className="shortcuts-list">
        {rows.map((row) => (
          <li className="shortcuts-item" key={row.label}>
            <ShortcutKeys keys={row.keys} />
            <span className="shortcuts-label">{row.label}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function KeyboardShortcutsOverlay({ onClose }: { onClose: () => void }) {
  // Capture phase, so the guide's own Escape and ? handling never sees these two keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' && e.key !== '?') return;
      if (e.key === 'Escape' && isToastKey(e)) return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  const backdrop = useBackdropClose(onClose);

  return (
    <div className="shortcuts-overlay" {...backdrop}>
      <div className="shortcuts-panel" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="epg-detail-close" onClick={onClose}>
          ×
        </button>
        <div className="shortcuts-title">Keyboard Shortcuts</div>
        <div className="shortcuts-columns">
          <Section title="Guide" rows={GUIDE_SHORTCUTS} />
          <Section title="Video Player" rows={PLAYER_SHORTCUTS} />
        </div>
        <div className="shortcuts-hint">
          Press <kbd className="shortcuts-key">?</kbd> or <kbd className="shortcuts-key">Escape</kbd> to close
        </div>
      </div>
    </div>
  );
}
