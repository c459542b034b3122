import { useTranslation } from 'react-i18next';

/**
 * A failure said in one sentence in the UI's language, with the raw text (often the service's
 * own English) behind "Details".
 */
export function FailureNote({
  sentence,
  details,
  className = 'test-message fail',
  testId,
}: {
  sentence: string;
  details: string | null;
  className?: string;
  testId?: string;
}) {
  const { t } = useTranslation();
  return (
    <div className={`failure-note ${className}`} role="alert" data-testid={testId}>
      <span className="failure-sentence">{sentence}</span>
      {details && (
        <details className="failure-details">
          <summary>{t('common.details')}</summary>
          <code>{details}</code>
        </details>
      )}
    </div>
  );
}
