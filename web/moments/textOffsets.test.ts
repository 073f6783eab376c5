import { describe, expect, it } from 'vitest';
import { rangesFromServer, rangesToServer, toCodePointOffset, toUtf16Offset } from './textOffsets';

// "a", U+1F600 (two UTF-16 units), "b": 3 code points, 4 units.
const text = 'a\u{1F600}b';

describe('offset conversions', () => {
  it.each([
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
