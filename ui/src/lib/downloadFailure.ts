/**
 * Why a model download failed, read from the native side's own wording of it (the command
 * rejects with the error's display text, "Config error: the download stalled: …"). Each kind has
 * a sentence under `errors.<kind>`; the text itself goes behind "Details".
 */
export type DownloadFailureKind =
  | 'model_no_room'
  | 'model_busy'
  | 'model_refused'
  | 'model_stalled'
  | 'model_network'
  | 'model_corrupt'
  | 'model_cancelled'
  | 'model_not_writable'
  | 'model_download_failed';

/** The first rule whose words the text holds wins. */
const RULES: readonly [RegExp, DownloadFailureKind][] = [
  [/there is no room for the model/i, 'model_no_room'],
  [/is already being downloaded/i, 'model_busy'],
  [/a model is being downloaded already/i, 'model_busy'],
  [/the model server refused the download/i, 'model_refused'],
  [/the download stalled/i, 'model_stalled'],
  [/could not be downloaded|could not be started/i, 'model_network'],
  [/is not the model: its sha-1/i, 'model_corrupt'],
  [/the download was cancelled/i, 'model_cancelled'],
  [/cannot be (written|created|locked|renamed|opened|read)/i, 'model_not_writable'],
];

export function downloadFailureKind(text: string): DownloadFailureKind {
  for (const [rule, kind] of RULES) if (rule.test(text)) return kind;
  return 'model_download_failed';
}
