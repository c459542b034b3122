import { i18n } from '../i18n';
import { commands } from '../native';
import { toast } from '../stores/toastStore';

let told = false;

/**
 * After a save of a key: when the keys went into the settings file because no keyring answered,
 * the user is told once per page (the Services pane says it for as long as it lasts).
 */
export async function tellWhereKeysWent(): Promise<void> {
  if (told) return;
  try {
    const storage = await commands.getKeyStorage();
    if (storage.place !== 'settings_file') return;
    told = true;
    const said = i18n.t(storage.detail ? 'services.keys.file' : 'services.keys.fileNoStore');
    toast.failure(`${said} ${i18n.t('services.keys.howInSettings')}`, storage.detail, 'info');
  } catch (error) {
    console.error('Where the keys are kept is unknown:', error);
  }
}

/** For tests: a fresh page has told nothing yet. */
export function resetKeyStorageNotice(): void {
  told = false;
}
