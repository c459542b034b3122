// Importing the native module first installs the event entry point before anything else runs.
import './native';
import './i18n';
import { createRoot } from 'react-dom/client';
import { StrictMode } from 'react';
import { CapsuleApp } from './app/CapsuleApp';
import { MainApp } from './app/MainApp';
import { ErrorBoundary } from './components/ErrorBoundary';
import { isCapsuleHash } from './lib/routing';
import './styles/base.css';

// Decided once per page load: the capsule window opens the page as "index.html#capsule".
const capsule = isCapsuleHash(window.location.hash);
if (capsule) document.documentElement.classList.add('capsule-page');

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <ErrorBoundary>{capsule ? <CapsuleApp /> : <MainApp />}</ErrorBoundary>
    </StrictMode>,
  );
}
