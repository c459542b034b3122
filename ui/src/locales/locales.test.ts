import { describe, expect, it } from 'vitest';
import { i18n, switchLanguage } from '../i18n';
import { normalizeLanguage, readStoredLanguage } from '../i18n/language';
import en from './en.json';
import ru from './ru.json';

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(path, value);
    else for (const [k, v] of flatten(value, path)) out.set(k, v);
  }
  return out;
}

const enKeys = flatten(en);
const ruKeys = flatten(ru);

// Every key the screens use, group by group.
const REQUIRED = {
  app: ['name', 'tagline', 'loading', 'loadFailed', 'retry'],
  nav: ['home', 'settings', 'history', 'mainNavigation'],
  errors: [
    'stt_timeout',
    'stt_invalid_key',
    'stt_failed',
    'stt_quota_exceeded',
    'stt_no_speech_detected',
    'audio_silent',
    'accessibility_required',
    'output_fallback_clipboard',
    'output_wayland_unsupported',
    'output_own_window',
    'llm_failed',
    'llm_quota_exceeded',
    'stt_api_key_missing',
    'stt_network',
    'stt_rate_limited',
    'stt_server_error',
    'stt_connection_refused',
    'stt_host_not_found',
    'stt_tls_failed',
    'stt_bad_response',
    'llm_timeout',
    'llm_network',
    'llm_connection_refused',
    'llm_host_not_found',
    'llm_tls_failed',
    'llm_invalid_key',
    'llm_rate_limited',
    'llm_server_error',
    'llm_bad_response',
    'stt_not_configured',
    'stt_connection_failed',
    'audio_failed',
    'output_failed',
    'interrupted',
    'model_no_room',
    'model_busy',
    'model_refused',
    'model_stalled',
    'model_network',
    'model_corrupt',
    'model_cancelled',
    'model_not_writable',
    'model_download_failed',
    'local_settings_failed',
    'local_load_failed',
    'unknown',
  ],
  home: [
    'welcome',
    'description',
    'descriptionToggle',
    'totalRecordings',
    'today',
    'latency.median',
    'latency.p95',
    'latency.trend',
    'latency.ms',
    'latency.s',
    'sttApiKeyTitle',
    'getSttApiKey',
    'sttApiKeyPlaceholder',
    'noKey',
    'sttApiKeyPlaceholderFor',
    'noKeyFor',
    'hotkeyTaken',
    'hotkeyFailed',
    'chooseHotkey',
    'hotkeyUnavailable',
    'hotkeyHowTo',
  ],
  onboarding: [
    'speakToWrite',
    'selectLanguage',
    'selectLanguageDesc',
    ...[
      'stageRecord',
      'stageStt',
      'stageOutput',
      'phaseIdle',
      'phaseIdleToggle',
      'holdHint',
      'pressHint',
      'phaseRecording',
      'phaseStt',
      'phaseDone',
      'transcribing',
      'result',
      'demoRaw',
      'listening',
      'youSaid',
      'shownHere',
      'failed',
      'tryAgain',
    ].map((k) => `test.${k}`),
    ...[
      'apiKeyLabel',
      'apiKeyPlaceholder',
      'getApiKey',
      'testButton',
      'connectionOk',
      'testing',
      'keyRefused',
      'otherWays',
      'otherWaysText',
      'useOwnServices',
      'later',
    ].map((k) => `stt.${k}`),
    ...[
      'welcome',
      'welcomeSub',
      'speechRecognition',
      'speechRecognitionSub',
      'howItWorks',
      'howItWorksSub',
      'setupComplete',
      'getStarted',
    ].map((k) => `steps.${k}`),
    ...[
      'title',
      'capsuleAppearsWhenRecording',
      'holdPress',
      'holdPressSub',
      'clickCapsule',
      'clickCapsuleSub',
      'dragToReposition',
      'dragToRepositionSub',
      'rightClickMenu',
      'restoreCapsuleSub',
      'accessibilityRequired',
      'grantPermission',
      'grantLater',
      'accessibilityGranted',
    ].map((k) => `done.${k}`),
    ...['skip', 'back', 'next', 'close', 'progress'].map((k) => `layout.${k}`),
  ],
  capsule: [
    'cancelRecording',
    'transcribing',
    'cancelProcessing',
    'thinking',
    'cancelPolishing',
    'done',
    'copiedPaste',
    'recordingKept',
    ...[
      'stt_timeout',
      'stt_invalid_key',
      'stt_api_key_missing',
      'stt_failed',
      'stt_quota_exceeded',
      'stt_no_speech_detected',
      'audio_silent',
      'output_fallback_clipboard',
      'output_wayland_unsupported',
      'llm_failed',
      'llm_quota_exceeded',
      'accessibility_required',
      'stt_rate_limited',
      'stt_server_error',
      'stt_bad_response',
      'stt_not_configured',
      'stt_connection_failed',
      'audio_failed',
      'output_failed',
      'unknown',
    ].map((k) => `errors.${k}`),
    ...['hideWhenIdle', 'keepVisible', 'openMainWindow', 'settings', 'history', 'exit'].map(
      (k) => `menu.${k}`,
    ),
  ],
  settings: [
    'title',
    'general',
    'dictionary',
    'about',
    'hotkey',
    'pressKeyCombination',
    'clickToConfirm',
    'bareKeyRefused',
    'hotkeyFailed',
    'shortcutService.title',
    'shortcutService.sway',
    'shortcutService.hyprland',
    'shortcutService.gnome',
    'shortcutService.kde',
    'shortcutService.other',
    'shortcutService.toggleOnly',
    'hotkeyTaken',
    'hotkeyInactive',
    'secondsValue',
    'holdToTalk',
    'toggleOnOff',
    'outputMode',
    'keyboardSimulation',
    'clipboardPaste',
    'other',
    'launchAtStartup',
    'startMinimized',
    'language',
    'languageInGeneral',
    'openGeneral',
    'aboutDescription',
    'openSource',
    'license',
    'mit',
    'github',
    'framework',
    'frameworkValue',
    'system',
    'session',
    'sessionX11',
    'sessionWayland',
    'sessionWindows',
    'sessionUnknown',
    'setupCheck',
    'checkSetup',
    'checkingSetup',
    'checkSetupHint',
    'checkSetupFailed',
    'checkOk',
    'checkWarning',
    'checkFailed',
    'view',
    'maxRecordingDuration',
    'hideCapsuleWhenIdle',
    'showWordsWhileSpeaking',
    'showWordsWhileSpeakingHint',
    'accessibilityPermission',
    'accessibilityGranted',
    'accessibilityRequired',
    'grantPermission',
    'restartToApply',
    'restartNow',
    'unsavedChanges',
    'reset',
    'saveFailed',
    'services',
    'ownServices',
    'ownServicesHint',
    'ownServicesFailed',
    'savingRule',
    'leaveUnsaved',
    'window',
    'theme',
    'themeSystem',
    'themeLight',
    'themeDark',
    'closeToTray',
    'closeToTrayHint',
  ],
  services: [
    ...[
      'title',
      'keyring',
      'keyringHow',
      'keyringWindows',
      'keyringHowWindows',
      'file',
      'fileNoStore',
      'fileHow',
      'howInSettings',
    ].map((k) => `keys.${k}`),
    'speech',
    'provider',
    'cloud',
    'custom',
    'ownServer',
    'apiKey',
    'apiKeyPlaceholder',
    'baseUrl',
    'model',
    'language',
    'autoDetect',
    'test',
    'bench',
    'checking',
    'keyAccepted',
    'keyRefused',
    'failed',
    'latency',
    'polishing',
    'polishEnabled',
    'chatBaseUrl',
    'chatModel',
    'chatKey',
    'chatKeyPlaceholder',
    'translation',
    'translateEnabled',
    'targetLang',
    'selectedText',
    'selectedTextEnabled',
    'local',
    'localUnavailable',
    'localModelFile',
    'localUseFile',
    'localDownloadModel',
    'localEnglishOnly',
    'localMultilingual',
    'localDownload',
    'localCancel',
    'localDownloading',
    'localProgress',
    'megabytes',
    'localDownloadFailed',
    'localIdleMinutes',
    'localLoadAtStart',
    'localLoadNow',
    'localLoading',
    'localLoaded',
    'localNotLoaded',
    ...['ru', 'en', 'uk', 'de', 'fr', 'es', 'it', 'pt', 'zh', 'ja'].map((k) => `languages.${k}`),
  ],
  dictionary: [
    'word',
    'pronunciation',
    'pronunciationOptional',
    'add',
    'noEntries',
    'failedToAdd',
    'failedToRemove',
    'remove',
  ],
  history: [
    'title',
    'searchPlaceholder',
    'noResults',
    'noHistory',
    'noHistoryHint',
    'today',
    'yesterday',
    'copied',
    'clearAll',
    'clearConfirm',
    'clearConfirmYes',
    'failedToCopy',
    'failedToClear',
    'copyText',
    ...[
      'title',
      'hint',
      'retry',
      'retryLabel',
      'retrying',
      'seconds',
      'delete',
      'deleteConfirm',
      'deleteConfirmYes',
      'failedToRetry',
      'failedToDelete',
      'transcribed',
      'copyResult',
      'dismiss',
    ].map((k) => `kept.${k}`),
  ],
  error: ['somethingWentWrong', 'unexpectedError', 'reload'],
  common: ['save', 'saving', 'connectionFail', 'dismiss', 'cancel', 'details'],
};
const requiredKeys = Object.entries(REQUIRED).flatMap(([group, keys]) =>
  keys.map((k) => `${group}.${k}`),
);

describe('translation bundles', () => {
  it('have exactly the required key set, in both languages', () => {
    expect([...enKeys.keys()].sort()).toEqual([...requiredKeys].sort());
    expect([...ruKeys.keys()].sort()).toEqual([...requiredKeys].sort());
  });

  it.each([
    ['en', enKeys],
    ['ru', ruKeys],
  ])('%s has no empty text', (_lang, keys) => {
    const empty = [...keys].filter(([, text]) => text.trim() === '').map(([k]) => k);
    expect(empty).toEqual([]);
  });

  it('use the same placeholders in both languages', () => {
    const placeholders = (text: string) =>
      [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    const differing = requiredKeys.filter(
      (k) =>
        JSON.stringify(placeholders(enKeys.get(k)!)) !==
        JSON.stringify(placeholders(ruKeys.get(k)!)),
    );
    expect(differing).toEqual([]);
  });
});

describe('translating', () => {
  it('interpolates without escaping', () => {
    switchLanguage('en');
    expect(i18n.t('home.description', { hotkey: '<Ctrl>+&/' })).toBe(
      'Hold <Ctrl>+&/ to start voice recording. Your speech will be transcribed and entered as text.',
    );
    expect(i18n.t('history.copyText', { text: '<b>"x"</b>' })).toBe('Copy text: <b>"x"</b>');
  });

  it('switches languages and remembers the choice locally', () => {
    switchLanguage('en');
    expect(i18n.t('capsule.done')).toBe('Done');
    expect(localStorage.getItem('ui_language')).toBe('en');
    switchLanguage('de');
    expect(i18n.t('capsule.done')).toBe('Готово');
    expect(localStorage.getItem('ui_language')).toBe('ru');
  });

  it('falls back to Russian, then English, for a text missing in a language', () => {
    i18n.addResource('ru', 'translation', 'probe.onlyRu', 'только по-русски');
    i18n.addResource('en', 'translation', 'probe.onlyEn', 'only in English');
    switchLanguage('en');
    expect(i18n.t('probe.onlyRu')).toBe('только по-русски');
    switchLanguage('ru');
    expect(i18n.t('probe.onlyEn')).toBe('only in English');
  });
});

describe('language normalisation', () => {
  it.each([
    ['en', 'en'],
    ['ru', 'ru'],
    ['de', 'ru'],
    ['EN', 'ru'],
    ['', 'ru'],
    [null, 'ru'],
    [undefined, 'ru'],
  ])('%j -> %s', (value, expected) => {
    expect(normalizeLanguage(value)).toBe(expected);
  });

  it('reads the page-local "ui_language" key, normalised', () => {
    localStorage.setItem('ui_language', 'de');
    expect(readStoredLanguage()).toBe('ru');
    localStorage.setItem('ui_language', 'en');
    expect(readStoredLanguage()).toBe('en');
    localStorage.removeItem('ui_language');
    expect(readStoredLanguage()).toBe('ru');
  });
});

describe('Russian wording', () => {
  const texts = [...ruKeys];
  it.each([
    ['"ё" where it belongs', /(^|[^а-яё])(еще|ее|нее|все-таки)([^а-яё]|$)/i],
    ['no jargon abbreviations', /\b(STT|AI|LLM)\b/],
    ['no "не удалось" twice in one text', /не удалось.*не удалось/i],
    ['no Latin "MB"', /\bMB\b/],
  ])('%s', (_rule, pattern) => {
    expect(texts.filter(([, text]) => pattern.test(text)).map(([key]) => key)).toEqual([]);
  });
});
