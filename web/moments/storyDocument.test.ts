import { describe, expect, it } from 'vitest';
import {
  emptyStoryDocument,
  rangesFromServer,
  rangesToServer,
  splitsPair,
  toCodePointOffset,
  toUtf16Offset,
} from './storyDocument';

// "a", U+1F600 (two UTF-16 units), "b": 3 code points, 4 units.
const text = 'a\u{1F600}b';

describe('offset conversions', () => {
  it.each([
    [NaN, 0],
    [-1, 0],
    [0, 0],
    [1, 1],
    [2, 3],
    [3, 4],
    [9, 4],
  ])('toUtf16Offset(%i code points) = %i units', (codePoints, units) => {
    expect(toUtf16Offset(text, codePoints)).toBe(units);
  });

  it.each([
    [NaN, 0],
    [-1, 0],
    [0, 0],
    [1, 1],
    [2, 2], // inside the pair: rounds up to the position after it
    [3, 2],
    [4, 3],
    [9, 3],
  ])('toCodePointOffset(%i units) = %i code points', (units, codePoints) => {
    expect(toCodePointOffset(text, units)).toBe(codePoints);
  });

  it('counts an unpaired surrogate as one code point of one unit', () => {
    const broken = 'x\uD83Dy\uDE00';
    expect(toUtf16Offset(broken, 4)).toBe(4);
    expect(toCodePointOffset(broken, 2)).toBe(2);
    expect(toCodePointOffset(broken, 4)).toBe(4);
  });

  it('converts ranges both ways, clamps an end beyond the text and keeps other fields', () => {
    const server = [
      { start: 0, end: 2, author_id: 'u1', edited_at: 't1', extra: 7 },
      { start: 2, end: 10, author_id: 'u2', edited_at: 't2' },
    ];
    const page = rangesFromServer(text, server);
    expect(page).toEqual([
      { start: 0, end: 3, author_id: 'u1', edited_at: 't1', extra: 7 },
      { start: 3, end: 4, author_id: 'u2', edited_at: 't2' },
    ]);
    expect(rangesToServer(text, page)).toEqual([
      { start: 0, end: 2, author_id: 'u1', edited_at: 't1', extra: 7 },
      { start: 2, end: 3, author_id: 'u2', edited_at: 't2' },
    ]);
    expect(server[1]?.end).toBe(10);
  });
});

describe('splitsPair', () => {
  // "a", U+1F600 as its two halves, "b", then a high half standing alone before "c".
  const mixed = 'a\u{1F600}b\uD83Dc';
  it.each([
    [0, false],
    [1, false],
    [2, true], // between the halves of U+1F600
    [3, false],
    [4, false],
    [5, false], // after a lone high half: no pair to split
    [6, false],
    [7, false],
  ])('at %i: %s', (at, splits) => {
    expect(splitsPair(mixed, at)).toBe(splits);
  });
});

describe('emptyStoryDocument', () => {
  it('is version 1 with no text or authors, dated when the moment was made', () => {
    expect(emptyStoryDocument('m1', '2026-01-02T03:04:05Z')).toEqual({
      moment_id: 'm1',
      text: '',
      attribution_ranges: [],
      version: 1,
      updated_at: '2026-01-02T03:04:05Z',
    });
  });
});

describe('range conversion of a long story', () => {
  it('converts every offset as the one-offset functions do, pairs and lone halves included', () => {
    const text = 'a😀b\ud800c😀😀\udc00d'.repeat(3);
    const every = Array.from({ length: text.length + 4 }, (_, i) => i - 1);
    const ranges = every.map((offset) => ({ start: offset, end: offset }));
    expect(rangesToServer(text, ranges).map((r) => r.start)).toEqual(
      every.map((offset) => toCodePointOffset(text, offset)),
    );
    const points = [...text].length;
    const pointRanges = Array.from({ length: points + 4 }, (_, i) => ({ start: i - 1, end: i }));
    expect(rangesFromServer(text, pointRanges).map((r) => r.start)).toEqual(
      pointRanges.map((r) => toUtf16Offset(text, r.start)),
    );
  });

  it('converts a range per character of a story typed key by key', () => {
    const text = 'é😀'.repeat(50_000);
    const ranges = Array.from({ length: 100_000 }, (_, i) => ({
      start: i,
      end: i + 1,
      author_id: 'a',
      edited_at: String(i),
    }));
    const units = rangesFromServer(text, ranges);
    expect(units.at(-1)).toMatchObject({ start: 149_998, end: 150_000, edited_at: '99999' });
    expect(rangesToServer(text, units)).toEqual(ranges);
  });
});
