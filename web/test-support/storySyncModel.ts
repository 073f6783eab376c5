// A model run of one person's story sync and journal against a fake story server, for the
// property test and its soak: the person types (inserts and deletions anywhere, several
// characters at once, characters outside the BMP), another device of theirs edits the stored
// story (sometimes leaving ranges that do not tile it), saves fail, hang, lose their reply,
// meet server errors or a refusal for good, the session ends and the person signs in again,
// the page restarts from its journal or crashes at any point (before or after its journal was
// written), and the page's clock steps back. Every character typed anywhere is new, so the
// server's text at the end tells exactly which edits it holds and how often.
import fc from 'fast-check';
import { vi } from 'vitest';
import type { AttributionRange } from '../backend/records.ts';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import { rangesToServer } from '../moments/storyDocument.ts';
import { rangesCoverText, reattributeRanges } from '../editor/attribution.ts';
import { DocumentSync } from '../editor/documentSync.ts';
import { Journal, journalKey, type StoryJournal } from '../editor/journal.ts';
import { JOURNAL_DELAY_MS, UnsavedWork } from '../editor/unsavedWork.ts';

const ME = 'ava';
const MOMENT = 'm1';
/** The time limit the backend client puts on a request. */
const TIME_LIMIT_MS = 15_000;

/** What becomes of one save request. */
export type Outcome =
  'answered' | 'unsent' | 'lostReply' | 'serverError' | 'hungStored' | 'hung' | 'refused';

/** One edit: at a code point, removing some, inserting some new characters (true: outside the BMP). */
export interface Edit {
  at: number;
  remove: number;
  insert: boolean[];
}

export type Step =
  | { kind: 'type'; edit: Edit }
  | { kind: 'elsewhere'; edit: Edit; feed: boolean; untiled?: boolean }
  | { kind: 'wait'; ms: number }
  | { kind: 'restart' }
  | { kind: 'crash' }
  | { kind: 'clockBack'; ms: number }
  | { kind: 'sessionEnds' }
  | { kind: 'signIn' };

export interface Scenario {
  steps: Step[];
  outcomes: Outcome[];
}

const editArbitrary: fc.Arbitrary<Edit> = fc.record({
  at: fc.nat(60),
  remove: fc.nat(4),
  insert: fc.array(fc.boolean(), { maxLength: 4 }),
});

export const scenarioArbitrary: fc.Arbitrary<Scenario> = fc.record({
  steps: fc.array(
    fc.oneof(
      {
        weight: 6,
        arbitrary: fc.record({ kind: fc.constant('type' as const), edit: editArbitrary }),
      },
      {
        weight: 2,
        arbitrary: fc.record({
          kind: fc.constant('elsewhere' as const),
          edit: editArbitrary,
          feed: fc.boolean(),
          untiled: fc.boolean(),
        }),
      },
      {
        weight: 4,
        arbitrary: fc.record({
          kind: fc.constant('wait' as const),
          ms: fc.constantFrom(0, 200, 1000, 5000, 16_000, 40_000),
        }),
      },
      { weight: 1, arbitrary: fc.constant({ kind: 'restart' as const }) },
      { weight: 1, arbitrary: fc.constant({ kind: 'crash' as const }) },
      {
        weight: 1,
        arbitrary: fc.record({
          kind: fc.constant('clockBack' as const),
          ms: fc.constantFrom(1, 1000, 3_600_000),
        }),
      },
      { weight: 1, arbitrary: fc.constant({ kind: 'sessionEnds' as const }) },
      { weight: 1, arbitrary: fc.constant({ kind: 'signIn' as const }) },
    ),
    { minLength: 5, maxLength: 60, size: 'max' },
  ),
  outcomes: fc.array(
    fc.constantFrom<Outcome>(
      'answered',
      'unsent',
      'lostReply',
      'serverError',
      'hungStored',
      'hung',
      'refused',
    ),
    { minLength: 1, maxLength: 12 },
  ),
});

/** Web storage in memory, as the page's journal uses it. */
class MemoryStorage {
  private readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/** The stored story document and the one procedure that writes it. */
class StoryServer {
  text = '';
  ranges: AttributionRange[] = [];
  version = 1;
  /** The last save came from the page, not from another device. */
  lastByPage = false;
  /** The version each stored attempt made, by its id. */
  private readonly attempts = new Map<string, number>();

  take(request: DocumentSaveRequest): DocumentSaveResult {
    if (request.baseVersion !== this.version) {
      const made = request.attemptId && this.attempts.get(request.attemptId);
      return {
        ok: false,
        code: 'version_conflict',
        text: this.text,
        attribution_ranges: this.ranges,
        version: this.version,
        ...(made ? { attemptVersion: made } : {}),
      };
    }
    this.text = request.text;
    this.ranges = request.ranges;
    this.version += 1;
    this.lastByPage = true;
    if (request.attemptId) this.attempts.set(request.attemptId, this.version);
    return { ok: true, version: this.version, attribution_ranges: request.ranges };
  }
}

const sleep = (ms: number) => new Promise((wake) => setTimeout(wake, ms));
const never = () => new Promise<never>(() => undefined);

/** What a run found wrong; empty when the sync held its promise. */
export async function runScenario({ steps, outcomes }: Scenario): Promise<string[]> {
  const problems: string[] = [];
  const server = new StoryServer();
  const storage = new MemoryStorage() as unknown as Storage;
  let fresh = 0;
  const inserted = new Set<string>();
  const deleted = new Set<string>();
  const typedHere = new Set<string>();
  const deletedElsewhere = new Set<string>();
  /** Edits that may be lost for good: unjournaled at a crash, or refused by the server. */
  const mayBeLost = new Set<string>();
  /** Those a refusal may have let go: the person must have been told. */
  const refusedAway = new Set<string>();
  /** When each character was typed or deleted here, on the run's own steady time. */
  const editedAt = new Map<string, number>();
  let elapsed = 0;
  let stamp = 0;
  let told = 0;
  let sessionEnded = false;
  let quiet = false;
  let nextOutcome = 0;
  let generation = 0;
  let work: UnsavedWork;

  // Every character ever typed is new: a CJK ideograph, or one outside the BMP.
  const applyEdit = (text: string, { at, remove, insert }: Edit, here: boolean): string => {
    const points = [...text];
    const start = Math.min(at, points.length);
    const added = insert.map((astral) =>
      String.fromCodePoint((astral ? 0x20000 : 0x4e00) + fresh++),
    );
    const removed = points.splice(start, remove, ...added);
    for (const c of removed) (here ? deleted : deletedElsewhere).add(c);
    for (const c of added) inserted.add(c);
    if (here) for (const c of added) typedHere.add(c);
    if (here) for (const c of [...added, ...removed]) editedAt.set(c, elapsed);
    return points.join('');
  };

  const save = (made: number) => async (request: DocumentSaveRequest) => {
    await Promise.resolve();
    if (made !== generation) return never();
    if (sessionEnded) throw { code: 'PGRST303', message: 'JWT expired', status: 401 };
    const outcome = quiet ? 'answered' : outcomes[nextOutcome++ % outcomes.length]!;
    switch (outcome) {
      case 'answered':
        return server.take(request);
      case 'unsent':
        throw new TypeError('Failed to fetch');
      case 'lostReply':
        server.take(request);
        throw new TypeError('Failed to fetch');
      case 'serverError':
        throw { code: 'XX000', message: 'internal', status: 500 };
      case 'refused': {
        // Deleted on another device, or no longer the person's: what is unsaved is let go.
        const stored = new Set(server.text);
        for (const c of typedHere) if (!stored.has(c)) refusedAway.add(c);
        for (const c of deleted) if (stored.has(c)) refusedAway.add(c);
        throw { code: '42501', message: 'not_owner: only the owner edits', status: 403 };
      }
      case 'hungStored':
      case 'hung':
        await sleep(TIME_LIMIT_MS);
        if (outcome === 'hungStored') server.take(request);
        if (made !== generation) return never();
        throw { code: '', message: 'AbortError: the request took too long', status: 0 };
    }
  };

  const sync = (restored?: StoryJournal) => {
    const made = generation;
    return new DocumentSync({
      momentId: MOMENT,
      currentUserId: ME,
      initial: { text: server.text, attribution_ranges: server.ranges, version: server.version },
      readOnly: false,
      save: save(made),
      restored,
      // The page's clock, which may step back: no time it gives may decide what is stored.
      now: () => new Date(Date.UTC(2026, 0, 1) + (stamp += 1)).toISOString(),
    });
  };

  // A page writes to storage only while it lives: a crashed one writes nothing more.
  const storageOf = (made: number) =>
    ({
      getItem: (key: string) => storage.getItem(key),
      setItem: (key: string, value: string) => {
        if (made === generation) storage.setItem(key, value);
      },
      removeItem: (key: string) => {
        if (made === generation) storage.removeItem(key);
      },
    }) as unknown as Storage;

  const startPage = () => {
    generation += 1;
    work = new UnsavedWork(ME, new Journal(ME, storageOf(generation)));
    work.subscribeRefused(() => (told += 1));
    work.replay({
      story: (_id, restored) => sync(restored),
      details: () => {
        throw new Error('no title or media here');
      },
    });
  };

  const checkJournal = (when: string) => {
    const raw = storage.getItem(journalKey(ME));
    if (!raw) return;
    const story = (JSON.parse(raw) as Record<string, { story?: StoryJournal }>)[MOMENT]?.story;
    if (!story) return;
    if (story.attempts.length > 1) {
      problems.push(`${when}: the journal keeps ${story.attempts.length} attempts`);
    }
  };

  startPage();
  for (const [index, step] of steps.entries()) {
    switch (step.kind) {
      case 'type': {
        const editor = work!.story(MOMENT, () => sync());
        editor.setText(applyEdit(editor.text, step.edit, true));
        break;
      }
      case 'elsewhere': {
        const before = server.text;
        server.text = applyEdit(before, step.edit, false);
        server.ranges = reattributeRanges(before, server.text, server.ranges, ME, `phone${index}`);
        // Another client (or an older build) may store ranges that leave a gap.
        if (step.untiled && server.ranges.length > 0) server.ranges = server.ranges.slice(1);
        server.version += 1;
        server.lastByPage = false;
        if (step.feed) {
          work!
            .story(MOMENT, () => sync())
            .applyFeedRow({
              text: server.text,
              attribution_ranges: rangesToServer(server.text, server.ranges),
              version: server.version,
            });
        }
        break;
      }
      case 'wait':
        await vi.advanceTimersByTimeAsync(step.ms);
        elapsed += step.ms;
        break;
      case 'clockBack':
        stamp -= step.ms;
        vi.setSystemTime(Date.now() - step.ms);
        break;
      case 'crash':
        // The page ends at once: no page hide, nothing more written. What was typed or deleted
        // within the journal's pause and not saved yet may be gone; anything older may not.
        for (const [c, at] of editedAt) if (elapsed - at < JOURNAL_DELAY_MS) mayBeLost.add(c);
        generation += 1;
        work!.stop();
        startPage();
        break;
      case 'restart':
        // The page is closed (its journal written at page hide) and opened again.
        work!.writeJournal();
        work!.stop();
        startPage();
        break;
      case 'sessionEnds':
        sessionEnded = true;
        break;
      case 'signIn':
        if (!sessionEnded) break;
        // The sign-in screen took the place of the main window; the same person is back.
        sessionEnded = false;
        work!.stop();
        startPage();
        break;
    }
    await vi.advanceTimersByTimeAsync(0);
    checkJournal(`after step ${index} (${step.kind})`);
  }

  // Quiescence: the services answer again, nobody types.
  sessionEnded = false;
  quiet = true;
  work!.hurry();
  for (let i = 0; i < 50 && (work!.pending || storage.getItem(journalKey(ME))); i += 1) {
    await vi.advanceTimersByTimeAsync(31_000);
    checkJournal('while settling');
  }
  await vi.advanceTimersByTimeAsync(TIME_LIMIT_MS + 1000);

  if (storage.getItem(journalKey(ME))) problems.push('the journal is not empty');
  if (work!.pending) problems.push('work is still unsaved');
  // What this page stored tiles its text; another device's last save may not.
  if (server.version > 1 && server.lastByPage && !rangesCoverText(server.text, server.ranges)) {
    problems.push('stored ranges do not tile');
  }
  let lostToRefusal = false;
  const counts = new Map<string, number>();
  for (const c of server.text) counts.set(c, (counts.get(c) ?? 0) + 1);
  for (const c of inserted) {
    const found = counts.get(c) ?? 0;
    // A save whose reply was lost may have been stored, or not: when the other device then
    // deleted what it added, nothing on the server tells the two apart. What was typed here
    // is kept then, rather than risk losing it.
    const expected = deleted.has(c) || (deletedElsewhere.has(c) && !typedHere.has(c)) ? 0 : 1;
    const ambiguous =
      (deletedElsewhere.has(c) && typedHere.has(c) && !deleted.has(c)) ||
      mayBeLost.has(c) ||
      refusedAway.has(c);
    if (refusedAway.has(c) && found !== expected && !mayBeLost.has(c)) lostToRefusal = true;
    if (found !== expected && !(ambiguous && found <= 1)) {
      problems.push(
        `${c} (U+${c.codePointAt(0)!.toString(16)}) is stored ${found}×, not ${expected}×`,
      );
    }
  }
  const editor = work!.story(MOMENT, () => sync());
  editor.applyFeedRow({
    text: server.text,
    attribution_ranges: rangesToServer(server.text, server.ranges),
    version: server.version,
  });
  if (editor.text !== server.text) problems.push('the page shows another text than the server');
  if (lostToRefusal && told === 0) problems.push('work let go after a refusal was never told');
  work!.stop();
  return problems;
}
