// A model run of one person's story sync and journal against a fake story server, for the
// property test and its soak: the person types (inserts and deletions anywhere, several
// characters at once, characters outside the BMP), another device of theirs edits the stored
// story (sometimes leaving ranges that do not tile it), saves fail, hang, lose their reply,
// meet server errors or a refusal for good, the session ends and the person signs in again,
// the page restarts from its journal or crashes at any point (before or after its journal was
// written), and the page's clock steps back. Every character typed anywhere is new, so the
// server's text at the end tells exactly which edits it holds and how often. Beside the story
// the person sets the moment's title and adds, removes and reorders its photos, while another
// device sets the title and adds photos, now and then just after the page's own read or write
// was answered (so between the page's read and its conditional write); every title and photo
// is new too, so the row at the end tells whose changes it kept.
import fc from 'fast-check';
import { vi } from 'vitest';
import { mediaKey, type AttributionRange, type MediaItem } from '../backend/records.ts';
import type { DetailFields, RowDetails } from '../moments/moments.ts';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import { rangesToServer } from '../moments/storyDocument.ts';
import { rangesCoverText, reattributeRanges } from '../editor/attribution.ts';
import { MomentAutosave } from '../editor/autosave.ts';
import { mediaText } from '../editor/detailsMerge.ts';
import { DocumentSync } from '../editor/documentSync.ts';
import { Journal, journalKey, type DetailsJournal, type StoryJournal } from '../editor/journal.ts';
import { LocalJournalStore } from '../editor/journalStore.ts';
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

/** A change of the title or the photos made here; `at` and `to` pick photos of the list. */
export interface DetailsChange {
  what: 'title' | 'add' | 'remove' | 'move';
  at: number;
  to: number;
}

export type Step =
  | { kind: 'type'; edit: Edit }
  | { kind: 'details'; change: DetailsChange }
  /** The other device changes the title, or adds a photo, or (`move`) chooses a new cover. */
  | { kind: 'detailsElsewhere'; title: boolean; feed: boolean; move?: boolean }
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
  /** Whether another device writes the row just after each answered title or media request. */
  racing?: boolean[];
  /**
   * The backend takes only the story save's four specified parameters: no attempt ids, so a
   * conflict cannot say whether a lost save was stored.
   */
  contractOnly?: boolean;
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
      {
        weight: 3,
        arbitrary: fc.record({
          kind: fc.constant('details' as const),
          change: fc.record({
            what: fc.constantFrom(
              'title' as const,
              'add' as const,
              'remove' as const,
              'move' as const,
            ),
            at: fc.nat(8),
            to: fc.nat(8),
          }),
        }),
      },
      {
        weight: 1,
        arbitrary: fc.record({
          kind: fc.constant('detailsElsewhere' as const),
          title: fc.boolean(),
          feed: fc.boolean(),
          move: fc.boolean(),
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
  racing: fc.array(fc.boolean(), { maxLength: 6 }),
  contractOnly: fc.boolean(),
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
  constructor(private readonly contractOnly = false) {}
  text = '';
  ranges: AttributionRange[] = [];
  version = 1;
  /** The last save came from the page, not from another device. */
  lastByPage = false;
  /** The version each stored attempt made, by its id. */
  private readonly attempts = new Map<string, number>();

  take(request: DocumentSaveRequest): DocumentSaveResult {
    if (this.contractOnly) return this.takeSpecified({ ...request, attemptId: undefined });
    return this.takeSpecified(request);
  }

  private takeSpecified(request: DocumentSaveRequest): DocumentSaveResult {
    if (request.baseVersion !== this.version) {
      const made = request.attemptId && this.attempts.get(request.attemptId);
      return {
        ...(this.contractOnly && { attemptAsked: false }),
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

/** The moment's row as far as title and media go: written whole or only while unchanged. */
class DetailsServer {
  title = '';
  media: MediaItem[] = [];
  private clock = 0;
  updatedAt = this.stampNow();

  row(): RowDetails {
    return { title: this.title, media: [...this.media], updatedAt: this.updatedAt };
  }

  write(fields: DetailFields, since?: string): RowDetails | undefined {
    if (since !== undefined && since !== this.updatedAt) return undefined;
    if (fields.title !== undefined) this.title = fields.title;
    if (fields.media !== undefined) this.media = [...(fields.media ?? [])];
    this.touch();
    return this.row();
  }

  /**
   * Every write moves the row's stamp on, whoever makes it; each writer stamps with its own
   * clock: the page's writes fall within one millisecond (microseconds tell them apart), the
   * other device's clock runs a year ahead.
   */
  touch(elsewhere = false): void {
    this.clock += 1;
    this.updatedAt = this.stampNow(elsewhere);
  }

  private stampNow(elsewhere = false): string {
    if (elsewhere) return new Date(Date.UTC(2027, 0, 1) + this.clock * 1000).toISOString();
    return `2026-01-01T00:00:00.${String(this.clock).padStart(6, '0')}+00:00`;
  }
}

const sleep = (ms: number) => new Promise((wake) => setTimeout(wake, ms));
const never = () => new Promise<never>(() => undefined);

/** What a run found wrong; empty when the sync held its promise. */
export async function runScenario({
  steps,
  outcomes,
  racing = [],
  contractOnly = false,
}: Scenario): Promise<string[]> {
  const problems: string[] = [];
  const server = new StoryServer(contractOnly);
  const details = new DetailsServer();
  /** Photos added here and on the other device, and those removed here. */
  const addedHere = new Set<string>();
  const addedElsewhere = new Set<string>();
  const removedHere = new Set<string>();
  /** The photos' order after the person's last change of it. */
  let orderHere: string[] = [];
  /**
   * The order the other device chose after the person's last change of it; `strict` when the
   * person never changed the photos here (the moment merely open): then it must stand.
   */
  let orderElsewhere: { order: string[]; strict: boolean } | undefined;
  /**
   * Without attempt ids: characters of a save stored with its reply lost, which another
   * device then edited around; nothing the contract answers tells that save from theirs.
   */
  const lostStored = new Map<string, number>();
  const mayRepeat = new Map<string, number>();
  const lose = (text: string) => {
    for (const c of new Set(text)) lostStored.set(c, (lostStored.get(c) ?? 0) + 1);
  };
  /** The last title set here and elsewhere, in the order they were set. */
  let titleHere: { text: string; order: number; at: number } | undefined;
  let titleElsewhere: { text: string; order: number } | undefined;
  const titles = new Set<string>(['']);
  let titleOrder = 0;
  /** A crash came before the last title typed here was journaled: it may be gone. */
  let titleMayBeLost = false;
  let nextDetailsOutcome = 0;
  /** The page whose editor shows the moment's title and photos. */
  let editorOpenIn = -1;
  let nextRace = 0;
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
        if (contractOnly) lose(request.text);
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
        if (outcome === 'hungStored' && contractOnly) lose(request.text);
        if (!alive(made)) return never();
        throw { code: '', message: 'AbortError: the request took too long', status: 0 };
    }
  };

  // The other device writes the row: a new title, or a new photo at the end of the list.
  const changeElsewhere = (title: boolean, move = false) => {
    if (move) {
      if (details.media.length > 1) {
        // A new cover: the last photo goes first.
        details.media = [details.media.at(-1)!, ...details.media.slice(0, -1)];
        orderElsewhere = {
          order: details.media.map(mediaKey),
          strict: orderHere.length === 0 && addedHere.size === 0 && removedHere.size === 0,
        };
      }
    } else if (title) {
      const text = `PHONE ${fresh++}`;
      details.title = text;
      titles.add(text);
      titleElsewhere = { text, order: titleOrder++ };
    } else {
      const url = `phone-${fresh++}`;
      details.media = [...details.media, { type: 'photo', url }];
      addedElsewhere.add(url);
    }
    details.touch(true);
  };

  // One title or media request of a page; the other device may write just after it is served.
  const detailsRequest = async <T>(made: number, serve: () => T): Promise<T> => {
    await Promise.resolve();
    if (!alive(made)) return never();
    if (sessionEnded) throw { code: 'PGRST303', message: 'JWT expired', status: 401 };
    const drawn = quiet ? 'answered' : outcomes[nextDetailsOutcome++ % outcomes.length]!;
    const served = () => {
      const answer = serve();
      if (!quiet && racing.length > 0 && racing[nextRace++ % racing.length]) {
        changeElsewhere(nextRace % 2 === 0);
      }
      return answer;
    };
    // Refusals for good are the story's to model; here such an answer is a failure to retry.
    switch (drawn === 'refused' ? 'serverError' : drawn) {
      case 'answered':
        return served();
      case 'unsent':
        throw new TypeError('Failed to fetch');
      case 'lostReply':
        served();
        throw new TypeError('Failed to fetch');
      case 'serverError':
        throw { code: 'XX000', message: 'internal', status: 500 };
      default:
        await sleep(TIME_LIMIT_MS);
        if (drawn === 'hungStored') served();
        if (!alive(made)) return never();
        throw { code: '', message: 'AbortError: the request took too long', status: 0 };
    }
  };

  const autosave = (restored?: DetailsJournal, made = generation) =>
    new MomentAutosave({
      momentId: MOMENT,
      initialData: restored ?? details.row(),
      backend: {
        write: (_id, fields, since) => detailsRequest(made, () => details.write(fields, since)),
        read: () => detailsRequest(made, () => details.row()),
      },
      restored,
    });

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
    const journal = new Journal(ME, {
      store: new LocalJournalStore(storageOf(made)),
      page: `page${pages}`,
    });
    locks.hold(journal.key, made);
    const page = new UnsavedWork(ME, journal);
    page.subscribeRefused(() => (told += 1));
    const catchUp = async () => {
      await adoptOrphanedJournals(locks.forPage(made), journal, (id) => page.holds(id));
      page.replay({
        story: (_id, restored) => sync(restored, made),
        details: (_id, restored) => autosave(restored, made),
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
      case 'details': {
        const saver = work!.details(MOMENT, () => autosave());
        // The moment stays open in this page's editor from the person's first change on.
        if (editorOpenIn !== generation) work!.hold(MOMENT, 'details');
        editorOpenIn = generation;
        const { what, at, to } = step.change;
        const media = [...saver.media];
        if (what === 'title') {
          const text = `TITLE ${fresh++}`;
          titles.add(text);
          titleHere = { text, order: titleOrder++, at: elapsed };
          saver.setTitle(text);
          break;
        }
        if (what === 'add') {
          const url = `here-${fresh++}`;
          addedHere.add(url);
          media.push({ type: 'photo', url });
        } else if (media.length > 0) {
          const [moved] = media.splice(at % media.length, 1);
          if (what === 'remove') removedHere.add(mediaKey(moved!));
          else media.splice(to % (media.length + 1), 0, moved!);
        }
        saver.setMedia(media);
        orderHere = media.map(mediaKey);
        if (orderElsewhere) orderElsewhere = { ...orderElsewhere, strict: false };
        break;
      }
      case 'detailsElsewhere':
        changeElsewhere(step.title, step.move);
        if (step.feed) work!.details(MOMENT, () => autosave()).observe(details.row());
        break;
      case 'elsewhere': {
        // Each such save may be laid on once more: what was typed is kept rather than lost.
        for (const [c, times] of lostStored) mayRepeat.set(c, (mayRepeat.get(c) ?? 0) + times);
        lostStored.clear();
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
        if (titleHere && elapsed - titleHere.at < JOURNAL_DELAY_MS) titleMayBeLost = true;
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
    // Nothing in the contract's answers tells a lost save, edited around since by the other
    // device, from that device's own text: it may be laid on once more, or a deletion made
    // after it may not reach what it stored.
    // A refusal may let go of the deletion of a character laid on once more.
    const repeats = mayRepeat.get(c) ?? 0;
    if (repeats > 0 && found > 0 && found <= Math.max(expected, ambiguous ? 1 : 0) + repeats) {
      continue;
    }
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
  problems.push(...checkDetails());
  work!.stop();
  return problems;

  // Every photo added anywhere is on the row once unless the person removed it, in the
  // person's order; the title is the last one set, or the person's when the other device's
  // came while theirs was still being written.
  function checkDetails(): string[] {
    const found: string[] = [];
    const stored = details.media.map(mediaKey);
    for (const url of [...addedHere, ...addedElsewhere]) {
      const times = stored.filter((key) => key === url).length;
      const expected = removedHere.has(url) ? 0 : 1;
      if (times !== expected) found.push(`photo ${url} is stored ${times}×, not ${expected}×`);
    }
    const inOrder = (order: string[]) => {
      const kept = order.filter((url) => stored.includes(url));
      return stored.filter((url) => kept.includes(url)).join() === kept.join();
    };
    // The last order chosen stands: the person's, or the phone's cover when it came later (only
    // the phone's when the person never touched the photos here).
    const orders = orderElsewhere
      ? orderElsewhere.strict
        ? [orderElsewhere.order]
        : [orderElsewhere.order, orderHere]
      : [orderHere];
    if (!orders.some(inOrder)) {
      found.push(
        `photos stored as ${stored.join()}, not in the order ${orders.map((o) => o.join()).join(' or ')}`,
      );
    }
    const allowed = titleMayBeLost
      ? titles
      : !titleHere
        ? new Set([titleElsewhere?.text ?? ''])
        : !titleElsewhere || titleHere.order > titleElsewhere.order
          ? new Set([titleHere.text])
          : new Set([titleHere.text, titleElsewhere.text]);
    if (!allowed.has(details.title)) {
      found.push(`the title is "${details.title}", not one of ${[...allowed].join(' / ')}`);
    }
    const view = work!.details(MOMENT, () => autosave());
    view.observe(details.row());
    if (view.title !== details.title || mediaText(view.media) !== mediaText(details.media)) {
      found.push('the page shows another title or media than the row');
    }
    return found;
  }
}
