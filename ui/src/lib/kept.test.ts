import { describe, expect, it } from 'vitest';
import { i18n, switchLanguage } from '../i18n';
import { keptSeconds, keptWhen } from './kept';

describe('when and how long', () => {
  const now = new Date(2025, 2, 11, 15, 0, 0);

  it.each([
    ['en', '2025-03-11T14:03:22', 'Today, 14:03'],
    ['en', '2025-03-10T09:12:00', 'Yesterday, 09:12'],
    ['en', '2025-03-01T18:40:00', 'March 1, 2025, 18:40'],
    ['ru', '2025-03-11T14:03:22', 'Сегодня, 14:03'],
    ['ru', '2025-03-10T09:12:00', 'Вчера, 09:12'],
    ['ru', '2025-03-01T18:40:00', '1 марта 2025 г., 18:40'],
  ])('%s: %s reads %j', (language, createdAt, text) => {
    switchLanguage(language);
    expect(keptWhen(createdAt, now, i18n.t, language)).toBe(text);
  });

  it.each([
    ['en', 600, '0.6'],
    ['en', 1000, '1'],
    ['en', 9_950, '10'],
    ['en', 42_400, '42'],
    ['ru', 2_500, '2,5'],
    ['en', -5, '0'],
  ])('%s: %d ms reads %j seconds', (language, ms, text) => {
    expect(keptSeconds(ms, language)).toBe(text);
  });
});
