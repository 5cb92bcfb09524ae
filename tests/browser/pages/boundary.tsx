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

const params = new URLSearchParams(location.search);
const throwAtMount = params.get('at') === 'mount';
// ?choices=1: the boundary is given the app as the entry module gives it, as a function of the
// recovery screen's choice; the scene draws the choice it was started with.
createRoot(document.getElementById('root')!, ROOT_ERROR_OPTIONS).render(
  <StrictMode>
    {params.get('choices') === '1' ? (
      <AppErrorBoundary>
        {(start) =>
          start ? <p className="started">{JSON.stringify(start)}</p> : <Fragile throwAtMount={throwAtMount} />
        }
      </AppErrorBoundary>
    ) : (
      <AppErrorBoundary>
        <Fragile throwAtMount={throwAtMount} />
      </AppErrorBoundary>
    )}
  </StrictMode>,
);
document.title = 'boundary ready';
