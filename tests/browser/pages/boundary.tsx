// Test scene for the app root's error boundary, mounted as the entry module mounts the app: a
// component that throws on its first render (?at=mount) or once its button is pressed.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../ui/styles/index.css';
import { AppErrorBoundary, ROOT_ERROR_OPTIONS } from '../../../ui/app/AppErrorBoundary';

const FAILURE = 'Cannot read title of http://tv.example/player_api.php?username=viewer&password=pa55word';

function Fragile({ throwAtMount }: { throwAtMount: boolean }) {
  const [broken, setBroken] = useState(throwAtMount);
  if (broken) throw new Error(FAILURE);
  return (
    <button type="button" onClick={() => setBroken(true)}>
      Break
    </button>
  );
}

const throwAtMount = new URLSearchParams(location.search).get('at') === 'mount';
createRoot(document.getElementById('root')!, ROOT_ERROR_OPTIONS).render(
  <StrictMode>
    <AppErrorBoundary>
      <Fragile throwAtMount={throwAtMount} />
    </AppErrorBoundary>
  </StrictMode>,
);
document.title = 'boundary ready';
