// A three-way merge of story texts: the edit from a common base to the local text is laid onto
// the server's text, each changed place moved by what the other writer changed before it, so
// that two people typing in different places of one story keep both their words, once each.
// The edit search is diff-match-patch's, with a time budget: past it the library answers a
// coarser edit, never a wrong one, so the merge stays right at any length.
// Characters are compared whole: each character of the three texts is first given one code
// unit of its own, so the search can never match half of a pair.
import { DIFF_DELETE, DIFF_EQUAL, DIFF_INSERT, makeDiff } from '@sanity/diff-match-patch';

/** How long one edit search may take before the library settles for a coarser answer. */
const DIFF_BUDGET_SECONDS = 0.1;

/** `base[start, end)` replaced by `text`, in the characters of one `Alphabet`. */
interface Hunk {
  start: number;
  end: number;
  text: string;
}

const SURROGATES = 0xd800;
const SURROGATES_END = 0xe000;
const UNITS = 0x10000;

/** One code unit for each different character of the texts it is given; undefined past that. */
class Alphabet {
  private readonly units = new Map<string, string>();
  private readonly characters: string[] = [];

  encode(text: string): string | undefined {
    let encoded = '';
    for (const character of text) {
      let unit = this.units.get(character);
      if (unit === undefined) {
        let next = this.characters.length;
        if (next >= SURROGATES) next += SURROGATES_END - SURROGATES;
        if (next >= UNITS) return undefined;
        unit = String.fromCharCode(next);
        this.units.set(character, unit);
        this.characters.push(character);
      }
      encoded += unit;
    }
    return encoded;
  }

  decode(encoded: string): string {
    let text = '';
    for (let i = 0; i < encoded.length; i += 1) {
      let index = encoded.charCodeAt(i);
      if (index >= SURROGATES_END) index -= SURROGATES_END - SURROGATES;
      text += this.characters[index]!;
    }
    return text;
  }
}

/** The changes from `a` to `b` as ordered, separate hunks. */
function hunks(a: string, b: string): Hunk[] {
  const result: Hunk[] = [];
  let inA = 0;
  let open: Hunk | undefined;
  for (const [op, text] of makeDiff(a, b, { timeout: DIFF_BUDGET_SECONDS })) {
    if (op === DIFF_EQUAL) {
      if (open) result.push(open);
      open = undefined;
      inA += text.length;
      continue;
    }
    open ??= { start: inA, end: inA, text: '' };
    if (op === DIFF_DELETE) {
      inA += text.length;
      open.end = inA;
    } else if (op === DIFF_INSERT) {
      open.text += text;
    }
  }
  if (open) result.push(open);
  return result;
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
  const alphabet = new Alphabet();
  const [b, l, s] = [base, local, server].map((text) => alphabet.encode(text));
  // More different characters than code units: the local text replaces the server's.
  if (b === undefined || l === undefined || s === undefined) return [local];
  const theirs = hunks(b, s);
  let text = s;
  const steps: string[] = [];
  for (const hunk of hunks(b, l).reverse()) {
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
  return steps.map((step) => alphabet.decode(step));
}
