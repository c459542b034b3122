import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installMatchMedia } from './src/test/matchMedia';

installMatchMedia();

afterEach(() => {
  cleanup();
});
