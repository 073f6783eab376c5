import { afterEach, expect, it, vi } from 'vitest';
import { formatMomentDate } from './formatMomentDate.ts';

afterEach(() => {
  vi.unstubAllEnvs();
});

// The local zone decides the day; Node reads TZ afresh for every conversion.
it.each([
  ['2025-03-05T12:00:00Z', 'America/New_York', '[ Mar 5, 2025 ]'],
  ['2025-03-05T12:00:00Z', 'America/Los_Angeles', '[ Mar 5, 2025 ]'],
  ['2025-03-05T02:00:00Z', 'America/Los_Angeles', '[ Mar 4, 2025 ]'],
  ['2025-03-05T23:30:00Z', 'Asia/Tokyo', '[ Mar 6, 2025 ]'],
  ['2024-12-31T23:59:59.999Z', 'UTC', '[ Dec 31, 2024 ]'],
  ['2025-09-30', 'UTC', '[ Sep 30, 2025 ]'],
  ['not a date', 'UTC', '[ Invalid Date ]'],
  ['', 'UTC', '[ Invalid Date ]'],
])('%s in %s is %s', (timestamp, zone, text) => {
  vi.stubEnv('TZ', zone);
  expect(formatMomentDate(timestamp)).toBe(text);
});
