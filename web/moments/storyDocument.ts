// A moment's story document as the page holds it: the empty one an editor starts from, and
// the bridge between the backend, which counts story offsets in Unicode code points, and the
// page, which works in UTF-16 code units (what string indices and the editor use).
import type { TextDocument } from '../backend/records.ts';

/** The document an editor starts from when its moment came without one. */
export function emptyStoryDocument(momentId: string, createdAt: string): TextDocument {
  return {
    moment_id: momentId,
    text: '',
    attribution_ranges: [],
    version: 1,
    updated_at: createdAt,
  };
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/** True when `at` falls between the two halves of a surrogate pair of `text`. */
export function splitsPair(text: string, at: number): boolean {
  return (
    at > 0 &&
    at < text.length &&
    isHighSurrogate(text.charCodeAt(at - 1)) &&
    isLowSurrogate(text.charCodeAt(at))
  );
}

// Walks `text` from its start one code point at a time while `more` allows, and says where it
// stopped in both counts. A proper pair is one code point of two units; an unpaired surrogate
// counts as one code point of one unit.
function walk(text: string, more: (units: number, codePoints: number) => boolean) {
  let units = 0;
  let codePoints = 0;
  while (units < text.length && more(units, codePoints)) {
    units += splitsPair(text, units + 1) ? 2 : 1;
    codePoints += 1;
  }
  return { units, codePoints };
}

/** UTF-16 units taken by the first `codePoints` code points of `text` (clamped to the text). */
export function toUtf16Offset(text: string, codePoints: number): number {
  return walk(text, (_, counted) => counted < codePoints).units;
}

/**
 * Code points covering the first `units` UTF-16 units of `text`; an offset inside a surrogate
 * pair rounds up to the position after the pair. Clamped to the text.
 */
export function toCodePointOffset(text: string, units: number): number {
  return walk(text, (walked) => walked < units).codePoints;
}

interface OffsetRange {
  start: number;
  end: number;
}

function convertRanges<R extends OffsetRange>(
  ranges: readonly R[],
  convert: (offset: number) => number,
): R[] {
  return ranges.map((range) => ({
    ...range,
    start: convert(range.start),
    end: convert(range.end),
  }));
}

/**
 * Both counts of every position of `text`, from one walk over it: a story typed key by key has
 * a range per key, and walking from the start for each of them would take time growing with
 * the square of its length (minutes for a long story). Answers as the two functions above do.
 */
function offsetTables(text: string) {
  const unitsAtPoint = [0];
  const pointsAtUnit = new Uint32Array(text.length + 1);
  walk(text, (units, codePoints) => {
    const width = splitsPair(text, units + 1) ? 2 : 1;
    pointsAtUnit[units + 1] = codePoints + 1;
    if (width === 2) pointsAtUnit[units + 2] = codePoints + 1;
    unitsAtPoint.push(units + width);
    return true;
  });
  const clamp = (offset: number, last: number) => Math.min(Math.max(offset, 0), last);
  return {
    toUnits: (codePoints: number) => unitsAtPoint[clamp(codePoints, unitsAtPoint.length - 1)]!,
    toCodePoints: (units: number) => pointsAtUnit[clamp(units, text.length)]!,
  };
}

/** Ranges as the backend stores them (code points) converted to the page's UTF-16 offsets. */
export function rangesFromServer<R extends OffsetRange>(text: string, ranges: readonly R[]): R[] {
  return convertRanges(ranges, offsetTables(text).toUnits);
}

/** Ranges in UTF-16 offsets converted to the code points the backend expects. */
export function rangesToServer<R extends OffsetRange>(text: string, ranges: readonly R[]): R[] {
  return convertRanges(ranges, offsetTables(text).toCodePoints);
}
