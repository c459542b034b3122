import { Component, type ErrorInfo, type ReactNode } from 'react';
import { i18n } from '../i18n';

interface State {
  error: Error | null;
}

/** Replaces the page with an error screen when rendering fails. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Uncaught rendering error:', error, info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    // Plain i18n rather than the hook: the provider tree may be what failed.
    return (
      <div className="error-screen" role="alert">
        <h1>{i18n.t('error.somethingWentWrong')}</h1>
        <p>{error.message || i18n.t('error.unexpectedError')}</p>
        <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
          {i18n.t('error.reload')}
        </button>
      </div>
    );
  }
}
