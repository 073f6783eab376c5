// A three-way merge of story texts: the edit from a common base to the local text is laid onto
// the server's text, each changed place moved by what the other writer changed before it, so
// that two people typing in different places of one story keep both their words, once each.
// The edit search is diff-match-patch's, with a time budget: past it the library answers a
// coarser edit, never a wrong one, so the merge stays right at any length.
import { DIFF_DELETE, DIFF_EQUAL, DIFF_INSERT, makeDiff } from '@sanity/diff-match-patch';
import { splitsPair } from '../moments/storyDocument.ts';

/** How long one edit search may take before the library settles for a coarser answer. */
const DIFF_BUDGET_SECONDS = 0.1;

/** `base[start, end)` replaced by `text`; UTF-16 offsets, never inside a surrogate pair. */
interface Hunk {
  start: number;
  end: number;
  text: string;
}

/**
 * The changes from `a` to `b` as ordered, separate hunks. The search compares code units, so
 * a hunk that would start or end between the halves of a pair takes in the whole character.
 */
function hunks(a: string, b: string): Hunk[] {
  // `a[start, end)` became `b[from, to)`; the stretches between them are the same in both.
  const spans: { start: number; end: number; from: number; to: number }[] = [];
  let inA = 0;
  let inB = 0;
  let open: (typeof spans)[number] | undefined;
  const close = () => {
    if (!open) return;
    const span = open;
    open = undefined;
    if (splitsPair(a, span.start)) {
      span.start -= 1;
      span.from -= 1;
    }
    if (splitsPair(a, span.end)) {
      span.end += 1;
      span.to += 1;
    }
    const last = spans[spans.length - 1];
    // Widened, it may reach the change before it: the two are then one change.
    if (last && last.end >= span.start) {
      last.end = span.end;
      last.to = span.to;
    } else {
      spans.push(span);
    }
  };
  for (const [op, text] of makeDiff(a, b, { timeout: DIFF_BUDGET_SECONDS })) {
    if (op === DIFF_EQUAL) {
      close();
      inA += text.length;
      inB += text.length;
      continue;
    }
    open ??= { start: inA, end: inA, from: inB, to: inB };
    if (op === DIFF_DELETE) {
      inA += text.length;
      open.end = inA;
    } else if (op === DIFF_INSERT) {
      inB += text.length;
      open.to = inB;
    }
  }
  close();
  return spans.map(({ start, end, from, to }) => ({ start, end, text: b.slice(from, to) }));
}

/**
 * Where a place of the base text is in the server's text. A place inside a stretch the server
 * replaced goes after the replacement when it starts a local change and before it when it ends
 * one, so a local deletion never takes away what the other writer put there.
 */
function placeOnServer(at: number, server: readonly Hunk[], starts: boolean): number {
  let moved = at;
  for (const hunk of server) {
    if (hunk.start > at || (hunk.start === at && !starts)) break;
    if (hunk.end <= at) moved += hunk.text.length - (hunk.end - hunk.start);
    else return starts ? moved + hunk.text.length + (hunk.start - at) : moved - (at - hunk.start);
  }
  return moved;
}

/** Where a base character the server left alone is in the server's text. */
function serverOffset(at: number, server: readonly Hunk[]): number {
  let moved = at;
  for (const hunk of server) {
    if (hunk.end > at) break;
    moved += hunk.text.length - (hunk.end - hunk.start);
  }
  return moved;
}

/** The stretches of `base[start, end)` that the server left alone. */
function untouched(start: number, end: number, server: readonly Hunk[]): [number, number][] {
  const stretches: [number, number][] = [];
  let from = start;
  for (const hunk of server) {
    if (hunk.start >= end) break;
    // Entirely before; an insertion inside the stretch splits it, though it takes nothing.
    if (hunk.end < from || (hunk.end === from && hunk.start < from)) continue;
    if (hunk.start > from) stretches.push([from, hunk.start]);
    from = Math.max(from, hunk.end);
  }
  if (from < end) stretches.push([from, end]);
  return stretches;
}

/**
 * The server's text with the local edit (from `base` to `local`) laid onto it, as a list of
 * steps from the server's text, each one deletion or insertion at one place, in text order
 * from the end. A local change takes away only the base's characters that the other writer
 * left alone: whatever the other writer put in stays.
 */
export function mergeSteps(base: string, local: string, server: string): string[] {
  const theirs = hunks(base, server);
  let text = server;
  const steps: string[] = [];
  for (const hunk of hunks(base, local).reverse()) {
    const start = placeOnServer(hunk.start, theirs, true);
    for (const [from, to] of untouched(hunk.start, hunk.end, theirs).reverse()) {
      const at = serverOffset(from, theirs);
      text = text.slice(0, at) + text.slice(at + to - from);
      steps.push(text);
    }
    if (hunk.text) {
      text = text.slice(0, start) + hunk.text + text.slice(start);
      steps.push(text);
    }
  }
  return steps;
}
