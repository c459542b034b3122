import { describe, expect, it } from 'vitest';
import { downloadFailureKind } from './downloadFailure';
import en from '../locales/en.json';
import ru from '../locales/ru.json';

describe('downloadFailureKind', () => {
  // The texts as the native download writes them.
  it.each([
    [
      'Config error: there is no room for the model: it needs 120 MB more in /home/u/.local/share/sayo/models',
      'model_no_room',
    ],
    ['Config error: there is no room for the model in /m, 3 MB are free', 'model_no_room'],
    [
      'Config error: ggml-base.bin.part is already being downloaded (by another Sayo?); wait for it to finish',
      'model_busy',
    ],
    ['download_local_model: a model is being downloaded already', 'model_busy'],
    [
      'Config error: the model server refused the download (HTTP 404) for https://example.org/m.bin',
      'model_refused',
    ],
    [
      'Config error: the download stalled: under 1024 bytes a second for 30 s (Operation too slow); 12 MB are kept and the next try resumes',
      'model_stalled',
    ],
    [
      'Config error: the model could not be downloaded, is the network up? (Could not resolve host: huggingface.co); 0 MB are kept and the next try resumes',
      'model_network',
    ],
    [
      'Config error: the downloaded file is not the model: its SHA-1 is abc, expected def; it was deleted',
      'model_corrupt',
    ],
    ['Config error: the download was cancelled (40 MB kept for a resume)', 'model_cancelled'],
    [
      'Config error: /m/ggml-base.bin.part cannot be written: Permission denied',
      'model_not_writable',
    ],
    [
      'Config error: the models folder /m cannot be created: Permission denied',
      'model_not_writable',
    ],
    ['something new', 'model_download_failed'],
  ])('%s', (text, kind) => {
    expect(downloadFailureKind(text)).toBe(kind);
    expect((en.errors as Record<string, string>)[kind]).toBeTruthy();
    expect((ru.errors as Record<string, string>)[kind]).toBeTruthy();
  });
});
