// One keystroke through the story hook in a long story: attribution, undo memory and the two
// state updates (the text at once, the ranges as a transition), rendered in jsdom.
// Run with: npx vitest bench --run editor
import { act, renderHook } from '@testing-library/react';
import { afterAll, bench, describe } from 'vitest';
import type { AttributionRange } from '../backend/records.ts';
import { useMomentDocument, type StoryBackend } from './useMomentDocument.ts';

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

// Nothing leaves the page: the bench measures the keystroke, not the save.
const offline: StoryBackend = {
  save: async (request) => ({ ok: true, version: 2, attribution_ranges: request.ranges }),
  follow: () => () => undefined,
};

const { result, unmount } = renderHook(() =>
  useMomentDocument(
    {
      momentId: 'bench',
      currentUserId: 'user-9',
      initial: { text: story, attribution_ranges: ranges, version: 1 },
      readOnly: false,
    },
    offline,
  ),
);

const samples: number[] = [];
let typed = 0;

function keystroke(): void {
  const text = result.current.text;
  // Type in the middle, moving on through the text like a writer would.
  const at = textLength / 2 + (typed % 1000);
  typed += 1;
  const start = performance.now();
  act(() => result.current.setText(`${text.slice(0, at)}x${text.slice(at)}`));
  samples.push(performance.now() - start);
}

afterAll(() => {
  unmount();
  samples.sort((a, b) => a - b);
  const at = (q: number) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  console.log(
    `setText through the hook, ${textLength} characters, ${rangeCount} ranges: ` +
      `${samples.length} keystrokes, median ${at(0.5)?.toFixed(3)} ms, p99 ${at(0.99)?.toFixed(3)} ms`,
  );
});

describe('useMomentDocument, 100,000 characters, 2,000 ranges', () => {
  bench('one keystroke in the middle', keystroke, { time: 3000, warmupTime: 500 });
});
