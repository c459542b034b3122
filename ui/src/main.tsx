// Importing the native module first installs the event entry point before anything else runs.
import './native';
import './i18n';
import { createRoot } from 'react-dom/client';
import { StrictMode, type ComponentType } from 'react';
import { ErrorBoundary } from './components/ErrorBoundary';
import { isCapsuleHash } from './lib/routing';
import './styles/base.css';

// Decided once per page load: the capsule window opens the page as "index.html#capsule".
const capsule = isCapsuleHash(window.location.hash);
if (capsule) document.documentElement.classList.add('capsule-page');

// Each window loads only its own view's code: the capsule's page stays small (no screens, no
// settings forms, no history), and the main window's page has no capsule. Events that come while
// the view's module is loading are held by the native module until the view subscribes.
const view: Promise<ComponentType> = capsule
  ? import('./app/CapsuleApp').then((m) => m.CapsuleApp)
  : import('./app/MainApp').then((m) => m.MainApp);

const container = document.getElementById('root');
if (container) {
  const root = createRoot(container);
  void view.then(
    (View) =>
      root.render(
        <StrictMode>
          <ErrorBoundary>
            <View />
          </ErrorBoundary>
        </StrictMode>,
      ),
    (error: unknown) => {
      console.error('Failed to load the page:', error);
      root.render(
        <ErrorBoundary>
          <Thrower error={error} />
        </ErrorBoundary>,
      );
    },
  );
}

// Shows a failed module load on the error screen, with its reload button.
function Thrower({ error }: { error: unknown }): never {
  throw error instanceof Error ? error : new Error(String(error));
}
