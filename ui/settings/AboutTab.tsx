// The About tab: version, counts, and the update check and install with every state.
// Release notes come from the feed document, which is not signed: they are shown only
// as plain text items.
import { useEffect, useRef, useState } from 'react';
import { APP_NAME, APP_VERSION, WEBSITE_URL, websiteHost } from './appInfo';
import { checkForUpdate, installUpdate, releaseNoteItems } from './updates';

export interface AboutTabProps {
  channelCount: number;
  favoriteCount: number;
  reminderCount: number;
}

type UpdateStatus = 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'error';

function failureMessage(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message ? failure.message : fallback;
}

export function AboutTab({ channelCount, favoriteCount, reminderCount }: AboutTabProps) {
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const [version, setVersion] = useState('');
  const [notes, setNotes] = useState('');
  const [error, setError] = useState('');
  // An install goes on after the tab is left; only this showing's state stops changing.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const check = async () => {
    setStatus('checking');
    setError('');
    try {
      const info = await checkForUpdate();
      if (!shown.current) return;
      if (info) {
        setVersion(info.version);
        setNotes(info.notes);
        setStatus('available');
      } else {
        setStatus('upToDate');
      }
    } catch (failure) {
      if (!shown.current) return;
      setError(failureMessage(failure, 'Check failed'));
      setStatus('error');
    }
  };

  const install = async () => {
    setStatus('downloading');
    try {
      const installed = await installUpdate();
      // The feed withdrew the update meanwhile: say so rather than wait for a restart.
      if (!installed && shown.current) setStatus('upToDate');
    } catch (failure) {
      if (!shown.current) return;
      setError(failureMessage(failure, 'Install failed'));
      setStatus('error');
    }
  };

  const items = releaseNoteItems(notes);

  return (
    <div className="settings-tab">
      <h2 className="settings-tab-title">About {APP_NAME}</h2>
      <div className="about-info">
        <div className="about-version">Version {APP_VERSION}</div>
        <p className="settings-description">
          {APP_NAME} is a desktop IPTV guide: browse what is on across your channels and watch them live.
        </p>
        <div className="about-update">
          {status === 'idle' && (
            <button type="button" className="settings-btn settings-btn-primary" onClick={check}>
              Check for Updates
            </button>
          )}
          {status === 'checking' && <p className="about-update-text">Checking for updates...</p>}
          {status === 'upToDate' && (
            <p className="about-update-text about-update-accent">You're on the latest version!</p>
          )}
          {status === 'available' && (
            <>
              <p className="about-update-text about-update-accent about-update-version">Update available: v{version}</p>
              <button type="button" className="settings-btn settings-btn-primary about-install-btn" onClick={install}>
                Download &amp; Install
              </button>
              {notes !== '' && (
                <ul className="update-notes">
                  {items.map((item, i) => (
                    <li key={i}>{item}</li>
                  ))}
                </ul>
              )}
            </>
          )}
          {status === 'downloading' && (
            <p className="about-update-text">Downloading update... The app will restart automatically.</p>
          )}
          {status === 'error' && (
            <>
              <p className="about-update-text about-update-error">{error || 'Update check failed'}</p>
              <button type="button" className="settings-btn about-retry-btn" onClick={check}>
                Try Again
              </button>
            </>
          )}
        </div>
        <div className="about-stats">
          <div className="about-stat">
            <span className="about-stat-value">{channelCount.toLocaleString()}</span>
            <span className="about-stat-label">Channels</span>
          </div>
          <div className="about-stat">
            <span className="about-stat-value">{favoriteCount}</span>
            <span className="about-stat-label">Favorites</span>
          </div>
          <div className="about-stat">
            <span className="about-stat-value">{reminderCount}</span>
            <span className="about-stat-label">Reminders</span>
          </div>
        </div>
        <p className="about-link">
          <a href={WEBSITE_URL} target="_blank" rel="noopener">
            {websiteHost()}
          </a>
        </p>
      </div>
    </div>
  );
}
