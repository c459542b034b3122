import { describe, expect, it } from 'vitest';
import { hashForRoute, isCapsuleHash, routeFromHash } from './routing';

describe('routes of the main window', () => {
  it.each([
    ['#/settings', 'settings'],
    ['#/history', 'history'],
    ['#/', 'home'],
    ['', 'home'],
    ['#/settings/general', 'home'],
    ['#/Settings', 'home'],
    ['#settings', 'home'],
    ['#/unknown', 'home'],
    ['#capsule', 'home'],
  ])('%j selects %s', (hash, route) => {
    expect(routeFromHash(hash)).toBe(route);
  });

  it.each([
    ['home', '#/'],
    ['settings', '#/settings'],
    ['history', '#/history'],
  ] as const)('navigating to %s sets %s', (route, hash) => {
    expect(hashForRoute(route)).toBe(hash);
    expect(routeFromHash(hash)).toBe(route);
  });
});

describe('choosing the capsule view', () => {
  it.each([
    ['#capsule', true],
    ['#capsule/', false],
    ['#capsulex', false],
    ['#/capsule', false],
    ['', false],
  ])('%j -> %s', (hash, capsule) => {
    expect(isCapsuleHash(hash)).toBe(capsule);
  });
});
