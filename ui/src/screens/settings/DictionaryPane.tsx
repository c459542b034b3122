import { useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { TrashIcon } from '../../components/icons';
import { commands } from '../../native';
import { useAppStore } from '../../stores/appStore';
import { toast } from '../../stores/toastStore';

let latestRead = 0;

/**
 * Reads the whole list after a change. Reads can be answered out of order; an answer is dropped
 * when a later read was started meanwhile, as it would bring back a word removed since.
 */
async function reloadDictionary(): Promise<void> {
  const read = ++latestRead;
  const dictionary = await commands.getDictionary();
  if (read === latestRead) useAppStore.getState().set({ dictionary });
}

/** Dictionary words are stored as soon as they are added or removed; no Save needed. */
export function DictionaryPane() {
  const { t } = useTranslation();
  const entries = useAppStore((s) => s.dictionary);
  const [word, setWord] = useState('');
  const [pronunciation, setPronunciation] = useState('');
  // One add at a time: a second Enter before the first answer would store the word twice.
  const adding = useRef(false);
  const [busy, setBusy] = useState(false);

  const add = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = word.trim();
    if (trimmed === '' || adding.current) return;
    const said = pronunciation.trim();
    adding.current = true;
    setBusy(true);
    try {
      await commands.addDictionaryEntry(trimmed, said === '' ? null : said);
      setWord('');
      setPronunciation('');
      await reloadDictionary();
    } catch (error) {
      console.error('Failed to add entry:', error);
      toast.error(t('dictionary.failedToAdd'));
    } finally {
      adding.current = false;
      setBusy(false);
    }
  };

  const remove = async (id: number) => {
    try {
      await commands.removeDictionaryEntry(id);
      await reloadDictionary();
    } catch (error) {
      console.error('Failed to remove entry:', error);
      toast.error(t('dictionary.failedToRemove'));
    }
  };

  return (
    <div className="pane">
      <form className="card dict-form" onSubmit={(e) => void add(e)}>
        <input
          className="input"
          placeholder={t('dictionary.word')}
          aria-label={t('dictionary.word')}
          value={word}
          onChange={(e) => setWord(e.target.value)}
        />
        <input
          className="input"
          placeholder={t('dictionary.pronunciationOptional')}
          aria-label={t('dictionary.pronunciationOptional')}
          value={pronunciation}
          onChange={(e) => setPronunciation(e.target.value)}
        />
        <button type="submit" className="btn btn-primary" disabled={word.trim() === '' || busy}>
          {t('dictionary.add')}
        </button>
      </form>

      <div className="card table-card">
        <table className="dict-table">
          <thead>
            <tr>
              <th>{t('dictionary.word')}</th>
              <th>{t('dictionary.pronunciation')}</th>
              <th className="col-action" aria-hidden="true" />
            </tr>
          </thead>
          <tbody>
            {entries.length === 0 ? (
              <tr>
                <td colSpan={3} className="muted empty-cell">
                  {t('dictionary.noEntries')}
                </td>
              </tr>
            ) : (
              entries.map((entry) => (
                <tr key={entry.id}>
                  <td>{entry.word}</td>
                  <td className={entry.pronunciation ? undefined : 'muted'}>
                    {entry.pronunciation ?? '-'}
                  </td>
                  <td className="col-action">
                    <button
                      type="button"
                      className="icon-btn danger"
                      aria-label={t('dictionary.remove', { word: entry.word })}
                      title={t('dictionary.remove', { word: entry.word })}
                      onClick={() => void remove(entry.id)}
                    >
                      <TrashIcon />
                    </button>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
