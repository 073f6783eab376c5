import { describe, expect, it } from 'vitest';
import type { AttributionRange } from '../backend/records.ts';
import { diffText, rangesCoverText, reattributeRanges, type TextOp } from './attribution.ts';

// A range written as "A t1 0 5": author, time, start, end.
function r(spec: string): AttributionRange {
  const [author, time, start, end] = spec.split(' ') as [string, string, string, string];
  return { start: Number(start), end: Number(end), author_id: author, edited_at: time };
}
const list = (specs: string) => (specs ? specs.split(', ').map(r) : []);
const show = (ranges: AttributionRange[]) =>
  ranges.map((x) => `${x.author_id} ${x.edited_at} ${x.start} ${x.end}`).join(', ');
const del = (offset: number, length: number): TextOp => ({ type: 'delete', offset, length });
const ins = (offset: number, text: string): TextOp => ({ type: 'insert', offset, text });

describe('worked examples', () => {
  it.each<[string, string, TextOp[], string, string, string]>([
    ['', 'Hello', [ins(0, 'Hello')], '', 'A t1', 'A t1 0 5'],
    ['Hi', 'Hi!', [ins(2, '!')], 'A t1 0 2', 'B t2', 'A t1 0 2, B t2 2 3'],
    ['Hi', 'Hi!', [ins(2, '!')], 'A t1 0 2', 'A t2', 'A t1 0 2, A t2 2 3'],
    ['Hi', 'Hi!', [ins(2, '!')], 'A t1 0 2', 'A t1', 'A t1 0 3'],
    ['hello', 'heXYllo', [ins(2, 'XY')], 'A t1 0 5', 'B t2', 'A t1 0 2, B t2 2 4, A t1 4 7'],
    [
      'abcdef',
      'abcZdef',
      [ins(3, 'Z')],
      'A t1 0 3, B t2 3 6',
      'C t3',
      'A t1 0 3, C t3 3 4, B t2 4 7',
    ],
    ['abc', 'Zabc', [ins(0, 'Z')], 'A t1 0 3', 'B t2', 'B t2 0 1, A t1 1 4'],
    ['abcdef', 'abef', [del(2, 2)], 'A t1 0 3, B t2 3 6', 'C t3', 'A t1 0 2, B t2 2 4'],
    ['abcdef', 'abef', [del(2, 2)], 'A t1 0 6', 'C t3', 'A t1 0 4'],
    ['abcdef', 'abef', [del(2, 2)], 'A t1 0 2, B t2 2 4, A t1 4 6', 'C t3', 'A t1 0 4'],
    [
      'abcdef',
      'abXef',
      [del(2, 2), ins(2, 'X')],
      'A t1 0 6',
      'B t2',
      'A t1 0 2, B t2 2 3, A t1 3 5',
    ],
    ['abc', 'xyz', [del(0, 3), ins(0, 'xyz')], 'A t1 0 3', 'B t2', 'B t2 0 3'],
    ['abc', '', [del(0, 3)], 'A t1 0 3', 'B t2', ''],
    ['aaa', 'aaaa', [ins(3, 'a')], 'A t1 0 3', 'B t2', 'A t1 0 3, B t2 3 4'],
    ['abcdefghi', 'abi', [del(2, 6)], 'A t1 0 3, B t2 3 6, C t3 6 9', 'A t3', 'A t1 0 2, C t3 2 3'],
  ])('%j -> %j', (before, after, script, rangesBefore, change, rangesAfter) => {
    const [author, time] = change.split(' ') as [string, string];
    const given = list(rangesBefore);
    const snapshot = structuredClone(given);
    expect(diffText(before, after)).toEqual(script);
    const result = reattributeRanges(before, after, given, author, time);
    expect(show(result)).toBe(rangesAfter);
    expect(rangesCoverText(after, result)).toBe(true);
    expect(given).toEqual(snapshot);
  });
});

describe('coverage', () => {
  it.each<[string, string, boolean]>([
    ['', '', true],
    ['', 'A t1 0 1', false],
    ['', 'A t1 0 0', false],
    ['abc', '', false],
    ['abc', 'A t1 0 2, B t2 2 3', true],
    ['abc', 'A t1 1 3', false],
    ['abc', 'A t1 0 2, B t2 1 3', false],
    ['abc', 'A t1 0 1, B t2 2 3', false],
    ['abc', 'A t1 0 3, B t2 3 3', false],
    ['abc', 'A t1 0 2', false],
    ['abc', 'A t1 0 4', false],
    ['abc', 'A t1 0 2, B t2 2 1, C t3 1 3', false],
  ])('%j with [%s] is %s', (text, ranges, expected) => {
    expect(rangesCoverText(text, list(ranges))).toBe(expected);
  });
});

describe('reattributeRanges', () => {
  it('returns the very list for equal texts, even one that could be tidied', () => {
    const untidy = list('A t1 0 0, A t1 0 2, A t1 2 3');
    expect(reattributeRanges('abc', 'abc', untidy, 'B', 't2')).toBe(untidy);
  });

  it('keeps extra fields on moved and split pieces, and creates ranges with exactly four fields', () => {
    const given = [{ ...r('A t1 0 4'), origin: 'server' }];
    const result = reattributeRanges('abcd', 'abXcd', given, 'B', 't2');
    expect(result).toEqual([
      { start: 0, end: 2, author_id: 'A', edited_at: 't1', origin: 'server' },
      { start: 2, end: 3, author_id: 'B', edited_at: 't2' },
      { start: 3, end: 5, author_id: 'A', edited_at: 't1', origin: 'server' },
    ]);
    expect(Object.keys(result[1] ?? {})).toEqual(['start', 'end', 'author_id', 'edited_at']);
  });

  it('joins only identical time texts, not the same instant written differently', () => {
    const given = list('A 2024-01-01T00:00:00.000Z 0 2');
    expect(show(reattributeRanges('ab', 'abc', given, 'A', '2024-01-01T00:00:00Z'))).toBe(
      'A 2024-01-01T00:00:00.000Z 0 2, A 2024-01-01T00:00:00Z 2 3',
    );
  });

  it('starts at 0 when inserting into an empty list, whatever the offset', () => {
    const result = reattributeRanges('abc', 'abcd', [], 'A', 't1');
    expect(show(result)).toBe('A t1 0 1');
    expect(rangesCoverText('abcd', result)).toBe(false);
    const repaired = reattributeRanges('abcd', 'wxyz', result, 'A', 't2');
    expect(rangesCoverText('wxyz', repaired)).toBe(true);
  });

  it('counts code units, so a change can split a surrogate pair', () => {
    // U+1F600 and U+1F601 share their high surrogate; only the low half differs.
    expect(diffText('a\u{1F600}', 'a\u{1F601}')).toEqual([del(2, 1), ins(2, '\u{1F601}'.slice(1))]);
    const result = reattributeRanges('a\u{1F600}', 'a\u{1F601}', list('A t1 0 3'), 'B', 't2');
    expect(show(result)).toBe('A t1 0 2, B t2 2 3');
  });

  it('never changes the ranges it is given while tidying', () => {
    const given = list('A t1 0 2, B t2 2 4, A t1 4 6');
    const first = given[0];
    reattributeRanges('abcdef', 'abef', given, 'C', 't3');
    expect(first).toEqual(r('A t1 0 2'));
  });
});

describe('against a per-character model', () => {
  // Small deterministic generator, so a failure reproduces.
  function generator(seed: number) {
    let state = seed;
    return (below: number) => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state % below;
    };
  }

  it('attributes every character as a per-character owner list would', () => {
    const next = generator(42);
    const alphabet = 'ab\u{1F600}';
    const word = (length: number) =>
      Array.from({ length }, () => alphabet[next(alphabet.length)]).join('');
    for (let round = 0; round < 500; round++) {
      const before = word(next(12));
      // Any tiling of `before`, with a few authors and times.
      const ranges: AttributionRange[] = [];
      for (let start = 0; start < before.length;) {
        const end = Math.min(before.length, start + 1 + next(4));
        ranges.push({ start, end, author_id: 'AB'[next(2)]!, edited_at: `t${next(2)}` });
        start = end;
      }
      const at = next(before.length + 1);
      const cut = next(before.length - at + 1);
      const after = before.slice(0, at) + word(next(4)) + before.slice(at + cut);
      const result = reattributeRanges(before, after, ranges, 'C', 't9');
      if (before === after) continue;

      const owners = (rs: AttributionRange[], length: number) => {
        const out: string[] = Array.from({ length }, () => '?');
        for (const x of rs)
          for (let i = x.start; i < x.end; i++) out[i] = `${x.author_id}${x.edited_at}`;
        return out;
      };
      const [op1, op2] = diffText(before, after);
      const model = owners(ranges, before.length);
      for (const op of [op1, op2]) {
        if (op?.type === 'delete') model.splice(op.offset, op.length);
        if (op?.type === 'insert')
          model.splice(op.offset, 0, ...Array<string>(op.text.length).fill('Ct9'));
      }
      const context = JSON.stringify({ before, after, ranges });
      expect(rangesCoverText(after, result), context).toBe(true);
      expect(owners(result, after.length), context).toEqual(model);
      result.slice(1).forEach((x, i) => {
        const previous = result[i]!;
        expect(previous.author_id + previous.edited_at === x.author_id + x.edited_at, context).toBe(
          false,
        );
      });
    }
  });
});
