// General tab: colour theme and row density, both applied and stored at once.
import { useState } from 'react';
import { DENSITIES, type Density, THEMES, applyTheme, getDensity, getThemeId, setDensity } from './theme';

export interface GeneralTabProps {
  onDensityChange?: (mode: Density) => void;
}

export function GeneralTab({ onDensityChange }: GeneralTabProps) {
  const [themeId, setThemeId] = useState(getThemeId);
  const [density, setDensityState] = useState(getDensity);

  const pickTheme = (id: string) => {
    applyTheme(id);
    setThemeId(id);
  };
  const pickDensity = (mode: Density) => {
    setDensity(mode);
    setDensityState(mode);
    onDensityChange?.(mode);
  };

  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">Theme</h2>
      <p className="settings-description">Choose a color theme for the app.</p>
      <div className="theme-grid">
        {THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            className={'theme-option' + (theme.id === themeId ? ' active' : '')}
            onClick={() => pickTheme(theme.id)}
          >
            <span
              className="theme-swatch"
              style={{ background: theme.variables['--epg-bg'], borderColor: theme.variables['--epg-accent'] }}
            >
              <span className="theme-swatch-accent" style={{ background: theme.variables['--epg-accent'] }} />
            </span>
            <span className="theme-name">{theme.name}</span>
          </button>
        ))}
      </div>
      <h2 className="settings-tab-title settings-section-gap">Display Density</h2>
      <p className="settings-description">Choose how compact the channel list appears.</p>
      <div className="density-options">
        {DENSITIES.map((d) => (
          <button
            key={d.id}
            type="button"
            className={'density-option' + (d.id === density ? ' active' : '')}
            onClick={() => pickDensity(d.id)}
          >
            {d.label}
          </button>
        ))}
      </div>
    </div>
  );
}
