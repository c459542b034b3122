import { send } from './transport';

/** Keys of the shell's "settings.json" store (set also saves the file). */
export const settingsStore = {
  get: (key: string) => send<unknown>({ kind: 'store_get', key }),
  set: (key: string, value: unknown) => send<null>({ kind: 'store_set', key, value }),
};

/** Opens an http or https URL in the default browser. */
export function openUrl(url: string): Promise<null> {
  return send<null>({ kind: 'open_url', url });
}

/** Ends the application. */
export function exitApp(code = 0): Promise<null> {
  return send<null>({ kind: 'exit', code });
}
