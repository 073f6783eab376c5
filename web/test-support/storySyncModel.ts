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
import { adoptOrphanedJournals, type PageLocks } from '../editor/pageJournals.ts';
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
  | { kind: 'secondPage' }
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
      { weight: 1, arbitrary: fc.constant({ kind: 'secondPage' as const }) },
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
  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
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

/** Locks as the browser keeps them for its pages: a page's locks go when the page goes. */
class PageLockTable {
  private readonly held = new Map<string, number>();
  forPage(page: number): PageLocks {
    return {
      request: async (name, options, callback) => {
        if (this.held.has(name)) {
          if (options.ifAvailable) return callback(null);
          throw new Error(`the model's pages never wait for ${name}`);
        }
        this.held.set(name, page);
        try {
          return await callback({ name });
        } finally {
          if (this.held.get(name) === page) this.held.delete(name);
        }
      },
    };
  }
  /** Holds the journal lock of a living page. */
  hold(name: string, page: number): void {
    this.held.set(name, page);
  }
  /** The page closed or crashed. */
  releaseAll(page: number): void {
    for (const [name, holder] of [...this.held]) if (holder === page) this.held.delete(name);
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
  /** A second page of the same person, open beside the first (another tab, or instance). */
  let second: UnsavedWork | undefined;
  let secondPage = 0;
  const locks = new PageLockTable();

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
    if (!alive(made)) return never();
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
        if (!alive(made)) return never();
        throw { code: '', message: 'AbortError: the request took too long', status: 0 };
    }
  };

  const sync = (restored?: StoryJournal, made = generation) => {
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
  const alive = (made: number) => made === generation || made === secondPage;
  const storageOf = (made: number) =>
    ({
      get length() {
        return (storage as unknown as MemoryStorage).length;
      },
      key: (index: number) => storage.key(index),
      getItem: (key: string) => storage.getItem(key),
      setItem: (key: string, value: string) => {
        if (alive(made)) storage.setItem(key, value);
      },
      removeItem: (key: string) => {
        if (alive(made)) storage.removeItem(key);
      },
    }) as unknown as Storage;

  let pages = 0;
  /** Opens a page: its own journal and lock, then what pages that are gone left is saved. */
  const openPage = async (made: number) => {
    pages += 1;
    const journal = new Journal(ME, storageOf(made), `page${pages}`);
    locks.hold(journal.key, made);
    const page = new UnsavedWork(ME, journal);
    page.subscribeRefused(() => (told += 1));
    const catchUp = async () => {
      await adoptOrphanedJournals(locks.forPage(made), journal, (id) => page.holds(id));
      page.replay({
        story: (_id, restored) => sync(restored, made),
        details: () => {
          throw new Error('no title or media here');
        },
      });
    };
    await catchUp();
    return { page, catchUp };
  };
  let catchUpMain: () => Promise<void> = async () => undefined;
  const startPage = async () => {
    locks.releaseAll(generation);
    generation += 1;
    ({ page: work, catchUp: catchUpMain } = await openPage(generation));
  };
  const journals = () => {
    const keys: string[] = [];
    for (let index = 0; index < storage.length; index += 1) {
      const key = storage.key(index)!;
      if (key.startsWith(journalKey(ME))) keys.push(key);
    }
    return keys;
  };

  const checkJournal = (when: string) => {
    for (const key of journals()) {
      const raw = storage.getItem(key)!;
      const story = (JSON.parse(raw) as Record<string, { story?: StoryJournal }>)[MOMENT]?.story;
      if (story && story.attempts.length > 1) {
        problems.push(`${when}: the journal keeps ${story.attempts.length} attempts`);
      }
    }
  };

  await startPage();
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
        locks.releaseAll(generation);
        generation += 1;
        work!.stop();
        await startPage();
        break;
      case 'secondPage':
        // Another page of the person opens beside this one, then closes again later.
        if (second) {
          second.writeJournal();
          second.stop();
          locks.releaseAll(secondPage);
          secondPage = 0;
          second = undefined;
          break;
        }
        secondPage = -(index + 1);
        second = (await openPage(secondPage)).page;
        break;
      case 'restart':
        // The page is closed (its journal written at page hide) and opened again.
        work!.writeJournal();
        work!.stop();
        await startPage();
        break;
      case 'sessionEnds':
        sessionEnded = true;
        break;
      case 'signIn':
        if (!sessionEnded) break;
        // The sign-in screen took the place of the main window; the same person is back.
        sessionEnded = false;
        work!.stop();
        await startPage();
        break;
    }
    await vi.advanceTimersByTimeAsync(0);
    checkJournal(`after step ${index} (${step.kind})`);
  }

  // Quiescence: the services answer again, nobody types.
  sessionEnded = false;
  quiet = true;
  if (second) {
    // The second page closes; what it left is the first page's to save.
    second.writeJournal();
    second.stop();
    locks.releaseAll(secondPage);
    secondPage = 0;
  }
  work!.hurry();
  for (let i = 0; i < 50 && (work!.pending || journals().length > 0); i += 1) {
    await catchUpMain();
    await vi.advanceTimersByTimeAsync(31_000);
    checkJournal('while settling');
  }
  await vi.advanceTimersByTimeAsync(TIME_LIMIT_MS + 1000);

  if (journals().length > 0) problems.push('the journal is not empty');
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
    const otherwise =
      (deletedElsewhere.has(c) && typedHere.has(c) && !deleted.has(c)) || mayBeLost.has(c);
    const ambiguous = otherwise || refusedAway.has(c);
    // Only a refusal can explain it: the person must have been told.
    if (refusedAway.has(c) && found !== expected && !otherwise) lostToRefusal = true;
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
