import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { commands, type KeyStorage } from '../../native';
import { useAppStore } from '../../stores/appStore';
import { Section } from './GeneralPane';

const onWindows = () => (globalThis.navigator?.platform ?? '').toUpperCase().startsWith('WIN');

/**
 * Where the keys are: the system keyring, or the settings file because no keyring answered;
 * and how to change it. Asked again after every save, which is when a keyring may have failed.
 */
export function KeyStorageSection() {
  const { t } = useTranslation();
  const saved = useAppStore((s) => s.savedConfig);
  const [storage, setStorage] = useState<KeyStorage | null>(null);
  useEffect(() => {
    let current = true;
    commands
      .getKeyStorage()
      .then((answer) => current && setStorage(answer))
      .catch((error: unknown) => console.error('Where the keys are kept is unknown:', error));
    return () => {
      current = false;
    };
  }, [saved]);
  if (!storage) return null;
  const windows = onWindows();
  const inKeyring = storage.place === 'keyring';
  const said = inKeyring
    ? t(windows ? 'services.keys.keyringWindows' : 'services.keys.keyring')
    : t(storage.detail ? 'services.keys.file' : 'services.keys.fileNoStore');
  const how = inKeyring
    ? t(windows ? 'services.keys.keyringHowWindows' : 'services.keys.keyringHow')
    : t('services.keys.fileHow');
  return (
    <Section title={t('services.keys.title')}>
      <div data-testid="key-storage" className={`key-storage ${storage.place}`}>
        <p className="key-storage-place">{said}</p>
        <p className="field-hint">{how}</p>
        {storage.detail && (
          <details className="failure-details">
            <summary>{t('common.details')}</summary>
            <code>{storage.detail}</code>
          </details>
        )}
      </div>
    </Section>
  );
}
