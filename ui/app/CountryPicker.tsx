// The free-channel countries: a search, one chip per country, and how many are picked.
import { useState } from 'react';
import { FREE_CHANNEL_COUNTRIES, type FreeChannelCountry } from '../catalogue/free';

export interface CountryPickerProps {
  selectedCountries: string[];
  onCountriesChange(codes: string[]): void;
}

/** Countries whose name holds the search text in any letter case; the text is not trimmed. */
export function filterCountries(search: string): readonly FreeChannelCountry[] {
  if (search === '') return FREE_CHANNEL_COUNTRIES;
  const needle = search.toLowerCase();
  return FREE_CHANNEL_COUNTRIES.filter((c) => c.name.toLowerCase().includes(needle));
}

/** Removes a picked code, or appends it, so the list keeps the order of picking. */
export function toggleCountry(selected: readonly string[], code: string): string[] {
  return selected.includes(code) ? selected.filter((c) => c !== code) : [...selected, code];
}

export function selectedCountText(count: number): string {
  return `${count} ${count === 1 ? 'country' : 'countries'} selected`;
}

export function CountryPicker({ selectedCountries, onCountriesChange }: CountryPickerProps) {
  const [search, setSearch] = useState('');
  return (
    <div className="wizard-field">
      <input
        type="text"
        autoFocus
        placeholder="Search countries..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="wizard-country-grid">
        {filterCountries(search).map((country) => (
          <button
            type="button"
            key={country.code}
            className={'wizard-country-chip' + (selectedCountries.includes(country.code) ? ' selected' : '')}
            onClick={() => onCountriesChange(toggleCountry(selectedCountries, country.code))}
          >
            <span className="wizard-country-flag">{country.flag}</span>
            {country.name}
          </button>
        ))}
      </div>
      {selectedCountries.length > 0 && <p className="wizard-hint">{selectedCountText(selectedCountries.length)}</p>}
    </div>
  );
}
