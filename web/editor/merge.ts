// A three-way merge of story texts: the edit from a common base to the local text is laid onto
// the server's text, each changed place moved by what the other writer changed before it, so
// that two people typing in different places of one story keep both their words, once each.
// Characters are compared whole (code points), so a pair is never split.

/** `base[start, end)` replaced by `text`; in code points. */
interface Hunk {
  start: number;
  end: number;
  text: string[];
}

/** More changed characters than this between two saves: too costly to align exactly. */
const ALIGN_LIMIT = 1000;

/** The changes from `a` to `b` as ordered, separate hunks (a shortest edit script). */
function hunks(a: readonly string[], b: readonly string[]): Hunk[] | undefined {
  let pre = 0;
  while (pre < a.length && pre < b.length && a[pre] === b[pre]) pre++;
  let suf = 0;
  while (
    suf < a.length - pre &&
    suf < b.length - pre &&
    a[a.length - 1 - suf] === b[b.length - 1 - suf]
  ) {
    suf++;
  }
  const x0 = a.slice(pre, a.length - suf);
  const y0 = b.slice(pre, b.length - suf);
  const n = x0.length;
  const m = y0.length;
  if (n === 0 && m === 0) return [];
  if (n === 0 || m === 0) return [{ start: pre, end: pre + n, text: y0 }];

  // Myers' greedy search, keeping each round's furthest points to walk back along.
  const limit = Math.min(n + m, ALIGN_LIMIT);
  const offset = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  const trace: Int32Array[] = [];
  let steps = -1;
  const fromAbove = (row: Int32Array, k: number, d: number) =>
    k === -d || (k !== d && row[offset + k - 1]! < row[offset + k + 1]!);
  search: for (let d = 0; d <= limit; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = fromAbove(v, k, d) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && x0[x] === y0[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        steps = d;
        break search;
      }
    }
  }
  if (steps < 0) return undefined;

  const edits: { at: number; insert?: string }[] = [];
  let x = n;
  let y = m;
  for (let d = steps; d > 0; d--) {
    const row = trace[d]!;
    const k = x - y;
    const previousK = fromAbove(row, k, d) ? k + 1 : k - 1;
    const previousX = row[offset + previousK]!;
    const previousY = previousX - previousK;
    while (x > previousX && y > previousY) {
      x--;
      y--;
    }
    edits.push(x === previousX ? { at: previousX, insert: y0[previousY]! } : { at: previousX });
    x = previousX;
    y = previousY;
  }
  edits.reverse();

  const result: Hunk[] = [];
  for (const edit of edits) {
    const at = edit.at + pre;
    let last = result[result.length - 1];
    if (!last || last.end !== at) {
      last = { start: at, end: at, text: [] };
      result.push(last);
    }
    if (edit.insert === undefined) last.end += 1;
    else last.text.push(edit.insert);
  }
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

/**
 * The server's text with the local edit (from `base` to `local`) laid onto it, as a list of
 * steps from the server's text, each one change at one place, in text order from the end.
 * Undefined when the texts differ too much to align.
 */
export function mergeSteps(base: string, local: string, server: string): string[] | undefined {
  const baseChars = [...base];
  const mine = hunks(baseChars, [...local]);
  const theirs = hunks(baseChars, [...server]);
  if (!mine || !theirs) return undefined;
  const text = [...server];
  const steps: string[] = [];
  for (const hunk of [...mine].reverse()) {
    const start = placeOnServer(hunk.start, theirs, true);
    const end = Math.max(start, placeOnServer(hunk.end, theirs, false));
    text.splice(start, end - start, ...hunk.text);
    steps.push(text.join(''));
  }
  return steps;
}
