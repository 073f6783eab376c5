// Who wrote which part of a story. Ranges tile the text in UTF-16 code units; every change of
// the text becomes a delete/insert script that moves, splits and trims the ranges, and the
// changed characters go to the editing user. Pure and linear in text length plus ranges, since
// it runs on every keystroke.
import type { AttributionRange } from '../backend/records.ts';

export type TextOp =
  | { type: 'delete'; offset: number; length: number }
  | { type: 'insert'; offset: number; text: string };

/**
 * The edit script from `before` to `after`: one changed span between the longest common prefix
 * and then the longest common suffix that does not overlap it. At most one deletion, then at
 * most one insertion at the same offset.
 */
export function diffText(before: string, after: string): TextOp[] {
  if (before === after) return [];
  const shorter = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < shorter && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  const suffixLimit = shorter - prefix;
  while (
    suffix < suffixLimit &&
    before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)
  ) {
    suffix++;
  }
  const ops: TextOp[] = [];
  const deleted = before.length - prefix - suffix;
  if (deleted > 0) ops.push({ type: 'delete', offset: prefix, length: deleted });
  const inserted = after.slice(prefix, after.length - suffix);
  if (inserted.length > 0) ops.push({ type: 'insert', offset: prefix, text: inserted });
  return ops;
}

// The steps share untouched ranges with their input; only the tidy pass below makes the
// copies that end up in the result, so no caller's range is ever changed.
function moved(range: AttributionRange, start: number, end: number): AttributionRange {
  return { ...range, start, end };
}

function applyInsert(
  ranges: readonly AttributionRange[],
  at: number,
  length: number,
  authorId: string,
  editedAt: string,
): AttributionRange[] {
  const created: AttributionRange = {
    start: at,
    end: at + length,
    author_id: authorId,
    edited_at: editedAt,
  };
  if (ranges.length === 0) return [{ ...created, start: 0, end: length }];
  const result: AttributionRange[] = [];
  let placed = false;
  for (const range of ranges) {
    if (placed) {
      result.push(moved(range, range.start + length, range.end + length));
    } else if (at <= range.start) {
      result.push(created, moved(range, range.start + length, range.end + length));
      placed = true;
    } else if (range.end <= at) {
      result.push(range);
    } else {
      result.push(
        moved(range, range.start, at),
        created,
        moved(range, at + length, range.end + length),
      );
      placed = true;
    }
  }
  if (!placed) result.push(created);
  return result;
}

function applyDelete(
  ranges: readonly AttributionRange[],
  at: number,
  length: number,
): AttributionRange[] {
  const spanEnd = at + length;
  const result: AttributionRange[] = [];
  for (const range of ranges) {
    if (range.end <= at) {
      result.push(range);
    } else if (range.start >= spanEnd) {
      result.push(moved(range, range.start - length, range.end - length));
    } else {
      if (range.start < at) result.push(moved(range, range.start, at));
      if (range.end > spanEnd) result.push(moved(range, at, at + range.end - spanEnd));
    }
  }
  return result;
}

/** Drops empty ranges and joins direct neighbours of one author written at the same time. */
function tidy(ranges: readonly AttributionRange[]): AttributionRange[] {
  const result: AttributionRange[] = [];
  for (const range of ranges) {
    if (range.start === range.end) continue;
    const last = result[result.length - 1];
    if (
      last &&
      last.author_id === range.author_id &&
      last.end === range.start &&
      last.edited_at === range.edited_at
    ) {
      last.end = range.end;
    } else {
      result.push({ ...range });
    }
  }
  return result;
}

/**
 * The ranges of `after`, given those of `before`: the changed characters belong to `authorId`
 * at `editedAt`. Equal texts give back the very list passed in.
 */
export function reattributeRanges(
  before: string,
  after: string,
  ranges: AttributionRange[],
  authorId: string,
  editedAt: string,
): AttributionRange[] {
  const ops = diffText(before, after);
  if (ops.length === 0) return ranges;
  let working: readonly AttributionRange[] = ranges;
  for (const op of ops) {
    working =
      op.type === 'insert'
        ? applyInsert(working, op.offset, op.text.length, authorId, editedAt)
        : applyDelete(working, op.offset, op.length);
  }
  return tidy(working);
}

/** True when `ranges` tile `text` exactly: in order, non-empty, no gaps, no overlaps. */
export function rangesCoverText(text: string, ranges: readonly AttributionRange[]): boolean {
  if (text.length === 0) return ranges.length === 0;
  const first = ranges[0];
  const last = ranges[ranges.length - 1];
  if (!first || !last || first.start !== 0 || last.end !== text.length) return false;
  let previousEnd = 0;
  for (const range of ranges) {
    if (range.end <= range.start || range.start !== previousEnd) return false;
    previousEnd = range.end;
  }
  return true;
}

/**
 * Ranges that tile `text`, made from stored ones that may not (another client or an older
 * build wrote them): each is clipped to the text and to where the one before it ended, and
 * every character no range holds goes to `ownerId` at `editedAt`. Ranges that already tile
 * the text come back as they are.
 */
export function repairRanges(
  text: string,
  ranges: readonly AttributionRange[],
  ownerId: string,
  editedAt: string,
): AttributionRange[] {
  if (rangesCoverText(text, ranges)) return ranges as AttributionRange[];
  const repaired: AttributionRange[] = [];
  const gap = (start: number, end: number) =>
    repaired.push({ start, end, author_id: ownerId, edited_at: editedAt });
  let covered = 0;
  const usable = ranges.filter((r) => Number.isFinite(r.start) && Number.isFinite(r.end));
  for (const range of usable.sort((a, b) => a.start - b.start)) {
    const start = Math.max(range.start, covered);
    const end = Math.min(range.end, text.length);
    if (end <= start) continue;
    if (start > covered) gap(covered, start);
    repaired.push({ ...range, start, end });
    covered = end;
  }
  if (covered < text.length) gap(covered, text.length);
  return tidy(repaired);
}
