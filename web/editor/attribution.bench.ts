// One keystroke in a long story: the cost the story field pays on every key press.
// Run with: npx vitest bench --run editing
import { bench, describe } from 'vitest';
import type { AttributionRange } from '../backend/records.ts';
import { reattributeRanges } from './attribution.ts';

const textLength = 100_000;
const rangeCount = 2_000;
const span = textLength / rangeCount;

const story = Array.from({ length: textLength }, (_, i) => String.fromCharCode(97 + (i % 26))).join(
  '',
);
const ranges: AttributionRange[] = Array.from({ length: rangeCount }, (_, i) => ({
  start: i * span,
  end: (i + 1) * span,
  author_id: `user-${i % 3}`,
  edited_at: new Date(Date.UTC(2024, 0, 1, 0, 0, i)).toISOString(),
}));
const middle = textLength / 2 + 7;
const typed = `${story.slice(0, middle)}X${story.slice(middle)}`;
const erased = `${story.slice(0, middle)}${story.slice(middle + 1)}`;
const appended = `${story}X`;
const now = '2026-01-01T00:00:00.000Z';

describe('reattributeRanges, 100,000 characters, 2,000 ranges', () => {
  bench('type one character in the middle', () => {
    reattributeRanges(story, typed, ranges, 'user-9', now);
  });
  bench('delete one character in the middle', () => {
    reattributeRanges(story, erased, ranges, 'user-9', now);
  });
  bench('type one character at the end', () => {
    reattributeRanges(story, appended, ranges, 'user-9', now);
  });
});
