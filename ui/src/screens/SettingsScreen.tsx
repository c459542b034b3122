import { useTranslation } from 'react-i18next';

// FIXME: the General, Dictionary and About panes arrive with the settings screen work.
export function SettingsScreen() {
  const { t } = useTranslation();
  return (
    <section>
      <h1>{t('settings.title')}</h1>
      <div className="tabs" role="tablist">
        <span role="tab" aria-selected="true" className="tab active">
          {t('settings.general')}
        </span>
        <span role="tab" aria-selected="false" className="tab">
          {t('settings.dictionary')}
        </span>
        <span role="tab" aria-selected="false" className="tab">
          {t('settings.about')}
        </span>
      </div>
    </section>
  );
}
