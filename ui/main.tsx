import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { App } from './app/App';
import { AppErrorBoundary, ROOT_ERROR_OPTIONS } from './app/AppErrorBoundary';
import { initDensity } from './settings/theme';

initDensity();

createRoot(document.getElementById('root')!, ROOT_ERROR_OPTIONS).render(
  <StrictMode>
    <AppErrorBoundary>{(start) => <App start={start} />}</AppErrorBoundary>
  </StrictMode>,
);
