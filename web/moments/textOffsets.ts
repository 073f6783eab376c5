// The backend counts story offsets in Unicode code points; the page works in UTF-16 code
// units (what string indices and the editor use). These conversions are the only bridge.

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// UTF-16 length of the code point that starts at `index`: 2 for a proper pair, else 1 (an
// unpaired surrogate counts as one code point of one unit).
function unitsAt(text: string, index: number): number {
  if (isHighSurrogate(text.charCodeAt(index)) && index + 1 < text.length) {
    return isLowSurrogate(text.charCodeAt(index + 1)) ? 2 : 1;
  }
  return 1;
}

/** UTF-16 units taken by the first `codePoints` code points of `text` (clamped to the text). */
export function toUtf16Offset(text: string, codePoints: number): number {
  if (!(codePoints > 0)) return 0;
  let units = 0;
  let counted = 0;
  while (units < text.length && counted < codePoints) {
    units += unitsAt(text, units);
    counted += 1;
  }
  return units;
}

/**
 * Code points covering the first `units` UTF-16 units of `text`; an offset inside a surrogate
 * pair rounds up to the position after the pair. Clamped to the text.
 */
export function toCodePointOffset(text: string, units: number): number {
  if (!(units > 0)) return 0;
  let walked = 0;
  let counted = 0;
  while (walked < text.length && walked < units) {
    walked += unitsAt(text, walked);
    counted += 1;
  }
  return counted;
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

/** Ranges as the backend stores them (code points) converted to the page's UTF-16 offsets. */
export function rangesFromServer<R extends OffsetRange>(text: string, ranges: readonly R[]): R[] {
  return convertRanges(ranges, (offset) => toUtf16Offset(text, offset));
}

/** Ranges in UTF-16 offsets converted to the code points the backend expects. */
export function rangesToServer<R extends OffsetRange>(text: string, ranges: readonly R[]): R[] {
  return convertRanges(ranges, (offset) => toCodePointOffset(text, offset));
}
