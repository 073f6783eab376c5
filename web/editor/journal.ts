// The page's own record of what is typed but not yet on the server, so that it outlives the
// editor, a reload and the program: one entry per moment, under a key of the signed-in person,
// written on every change (a moment later while typing) and removed once the server has it.
// The page holds the entries; the store (see journalStore.ts) follows each change a moment
// behind, one write after another. Its size follows the story, not how long the services are
// away.
import type { AttributionRange, MediaItem } from '../backend/records.ts';
import {
  LocalJournalStore,
  olderBuildsStore,
  pageJournalStore,
  type JournalStore,
} from './journalStore.ts';

/** A save sent without an answer, with the id the server knows it by once stored. */
export interface StoryAttempt {
  text: string;
  ranges: AttributionRange[];
  /** Absent in entries of older builds. */
  id?: string;
  /** The version it was sent on; the entry's base version in entries of older builds. */
  baseVersion?: number;
}

/** The unsaved story of one moment, with what a rebase onto a newer server text needs. */
export interface StoryJournal {
  text: string;
  /** UTF-16 offsets of `text`. */
  ranges: AttributionRange[];
  /** The server's text that `text` was edited from, its ranges and its version. */
  syncedText: string;
  syncedRanges: AttributionRange[];
  baseVersion: number;
  /**
   * Sent since the last reply, which may be stored although unanswered: one, sent again until
   * answered (entries of older builds may hold several).
   */
  attempts: StoryAttempt[];
}

/** The title and media list of a moment. */
export interface MomentDetails {
  title: string;
  media: MediaItem[];
}

/** The unsaved title and media list of one moment, with what they were edited from. */
export interface DetailsJournal extends MomentDetails {
  /** What the server held when the editing began; absent in entries of older builds. */
  base?: MomentDetails;
  /**
   * Titles of writes sent without an answer: one may still land, or have landed, over the
   * title the person typed since. Absent in entries of older builds.
   */
  sentTitles?: string[];
  /** Media writes sent without an answer: their items' keys in order, and the stamp each
   * was conditional on; likewise. */
  sentOrders?: SentOrder[];
}

/** The order of a media write sent without an answer, and the row stamp it was written on. */
export interface SentOrder {
  keys: string[];
  since?: string;
}

export interface JournalEntry {
  story?: StoryJournal;
  details?: DetailsJournal;
  /** When the moment was made (`created_at`), to name it when its work is refused. */
  date?: string;
}

const KEY_PREFIX = 'keldrin.unsaved.';

export function journalKey(userId: string): string {
  return KEY_PREFIX + userId;
}

/** Where one page keeps its journal: its own, so that no other page takes its entries. */
export function pageJournalKey(userId: string, page: string | undefined): string {
  return page === undefined ? journalKey(userId) : `${journalKey(userId)}#${page}`;
}

// Entries are read back from storage that anything on this origin may have written: each is
// checked for the shape the savers rely on before it is handed to one.
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isRange = (value: unknown): value is AttributionRange =>
  isObject(value) &&
  Number.isInteger(value.start) &&
  Number.isInteger(value.end) &&
  typeof value.author_id === 'string' &&
  typeof value.edited_at === 'string';

const isRanges = (value: unknown): value is AttributionRange[] =>
  Array.isArray(value) && value.every(isRange);

const isAttempt = (value: unknown): value is StoryAttempt =>
  isObject(value) &&
  typeof value.text === 'string' &&
  isRanges(value.ranges) &&
  (value.id === undefined || typeof value.id === 'string') &&
  (value.baseVersion === undefined || Number.isInteger(value.baseVersion));

function story(value: unknown): StoryJournal | undefined {
  if (
    !isObject(value) ||
    typeof value.text !== 'string' ||
    !isRanges(value.ranges) ||
    typeof value.syncedText !== 'string' ||
    !Number.isInteger(value.baseVersion) ||
    !Array.isArray(value.attempts) ||
    !value.attempts.every(isAttempt)
  ) {
    return undefined;
  }
  // Entries of older builds kept no base ranges.
  const syncedRanges = value.syncedRanges === undefined ? [] : value.syncedRanges;
  if (!isRanges(syncedRanges)) return undefined;
  return { ...(value as unknown as StoryJournal), syncedRanges };
}

const isMediaItem = (value: unknown): value is MediaItem =>
  isObject(value) &&
  ((value.type === 'photo' && typeof value.url === 'string') ||
    (value.type === 'video' && typeof value.video_uid === 'string'));

const isDetails = (value: unknown): value is MomentDetails =>
  isObject(value) &&
  typeof value.title === 'string' &&
  Array.isArray(value.media) &&
  value.media.every(isMediaItem);

function details(value: unknown): DetailsJournal | undefined {
  if (!isDetails(value)) return undefined;
  const { base, sentTitles, sentOrders, ...rest } = value as DetailsJournal;
  if (base !== undefined && !isDetails(base)) return undefined;
  // Only guards: a list that can't be read leaves the person's title and photos readable.
  const strings = (list: unknown): list is string[] =>
    Array.isArray(list) && list.every((one) => typeof one === 'string');
  return {
    ...rest,
    ...(base && { base }),
    ...(strings(sentTitles) && { sentTitles }),
    ...(Array.isArray(sentOrders) &&
      sentOrders.every(
        (sent) =>
          isObject(sent) &&
          strings(sent.keys) &&
          (sent.since === undefined || typeof sent.since === 'string'),
      ) && { sentOrders }),
  };
}

const checks = { story, details } as const;
type Part = keyof typeof checks;
const PARTS = Object.keys(checks) as Part[];

/**
 * Where parts this build cannot read are set aside when new work for their moment comes: kept
 * (and counted) until the person lets them go, never in the way of what can be saved.
 */
const UNREADABLE = 'unreadable';

/** The sound parts of a stored entry, and whether anything in it could not be read. */
function checkedEntry(value: unknown): { entry?: JournalEntry; unreadable: boolean } {
  if (!isObject(value)) return { unreadable: true };
  const entry: JournalEntry = {};
  let unreadable = value[UNREADABLE] !== undefined;
  for (const part of PARTS) {
    if (value[part] === undefined) continue;
    const sound = checks[part](value[part]);
    if (sound) (entry as Record<Part, unknown>)[part] = sound;
    else unreadable = true;
  }
  if (typeof value.date === 'string') entry.date = value.date;
  return { entry: entry.story || entry.details ? entry : undefined, unreadable };
}

/** A journal somewhere else: another page's, or one of an older build. */
export interface OtherJournal {
  key: string;
  store: JournalStore;
}

export interface JournalOptions {
  /**
   * This page's own id, when each page keeps a journal of its own (see `pageJournals`);
   * without it, the person's one journal, which other pages may write too.
   */
  page?: string;
  /** Where it is kept; none keeps it in this page's memory alone. */
  store?: JournalStore | undefined;
  /** Where older builds kept theirs, read and taken over but never written. */
  olderBuilds?: JournalStore | undefined;
}

export class Journal {
  private failing = false;
  private readonly failureListeners = new Set<() => void>();
  /** Every entry as this page holds it; the store follows a moment behind. */
  private entries: Record<string, unknown> = {};
  /** Moments changed here since they were last stored. */
  private readonly dirty = new Set<string>();
  /** Store work runs one call after another, so that each change is laid onto the last. */
  private lane: Promise<void> = Promise.resolve();
  /** Store calls begun or waiting to begin. */
  private running = 0;
  private writeQueued = false;
  private store: JournalStore | undefined;
  private olderBuilds: JournalStore | undefined;
  private readonly exclusive: boolean;

  /** The key of this journal. */
  readonly key: string;

  constructor(
    private readonly userId: string,
    options: JournalOptions = {},
  ) {
    this.key = pageJournalKey(userId, options.page);
    this.exclusive = options.page !== undefined;
    this.store = 'store' in options ? options.store : pageJournalStore();
    const older = 'olderBuilds' in options ? options.olderBuilds : olderBuildsStore();
    // Where this journal is kept in web storage itself, older builds' journals are its peers.
    this.olderBuilds = this.store instanceof LocalJournalStore ? undefined : older;
  }

  /** Reads what the store holds of this journal (the person's one journal, or a reload's). */
  load(): Promise<void> {
    return this.run(async () => {
      if (!this.store) return;
      try {
        const stored = await this.store.load(this.key);
        this.entries = { ...stored, ...this.entries };
      } catch (error) {
        if (!this.olderBuilds) {
          console.warn('[journal] could not be read:', error);
          this.failed(true);
          return;
        }
        // A web view without a working IndexedDB keeps the journal where older builds did.
        console.warn('[journal] IndexedDB refused, keeping the journal in web storage:', error);
        this.store = this.olderBuilds;
        this.olderBuilds = undefined;
        this.entries = { ...(await this.store.load(this.key)), ...this.entries };
      }
    });
  }

  /** This person's other journals: other pages', and those of older builds. */
  async others(): Promise<OtherJournal[]> {
    const base = journalKey(this.userId);
    const others: OtherJournal[] = [];
    for (const store of [this.store, this.olderBuilds]) {
      if (!store) continue;
      try {
        for (const key of await store.keys(base)) {
          if (key !== this.key || store !== this.store) others.push({ key, store });
        }
      } catch (error) {
        console.warn('[journal] could not be listed:', error);
      }
    }
    return others;
  }

  /**
   * Takes over the entries of a journal whose page is gone, as they are (parts this build
   * cannot read included), except for moments this page holds already (`busy`): those stay
   * there for a later turn. Its entries leave it only once they are stored here; when that
   * fails, both keep everything and the person is told.
   */
  adopt(other: OtherJournal, busy: (momentId: string) => boolean): Promise<void> {
    return this.run(async () => {
      const take = (momentId: string) => !(momentId in this.entries) && !busy(momentId);
      try {
        let moved: Record<string, unknown>;
        if (other.store === this.store) {
          moved = await other.store.move(other.key, this.key, take);
        } else {
          moved = {};
          for (const [momentId, entry] of Object.entries(await other.store.load(other.key))) {
            if (take(momentId)) moved[momentId] = entry;
          }
          if (Object.keys(moved).length === 0) return;
          if (this.store)
            await this.store.write(this.key, new Map(Object.entries(moved)), this.exclusive);
          await other.store.write(
            other.key,
            new Map(Object.keys(moved).map((momentId) => [momentId, undefined])),
            false,
          );
        }
        // What came in while the takeover ran is this page's own, and wins.
        this.entries = { ...moved, ...this.entries };
        this.failed(false);
      } catch (error) {
        console.warn('[journal] could not take over', other.key, error);
        this.failed(true);
      }
    });
  }

  /** The last write to storage failed: what is unsaved lives in this page only. */
  get writeFailed(): boolean {
    return this.failing;
  }

  /** Hears whenever a write starts or stops failing. */
  subscribeWriteFailed(listener: () => void): () => void {
    this.failureListeners.add(listener);
    return () => {
      this.failureListeners.delete(listener);
    };
  }

  /** Every moment with sound unsaved work, by moment id; parts that are malformed are left out. */
  read(): Record<string, JournalEntry> {
    const entries: Record<string, JournalEntry> = {};
    for (const [momentId, value] of Object.entries(this.current())) {
      const { entry, unreadable } = checkedEntry(value);
      if (entry) entries[momentId] = entry;
      if (unreadable) console.warn('[journal] skipped a malformed entry for', momentId);
    }
    return entries;
  }

  /** The moments with kept work this build cannot read (written by another build, or damaged). */
  unreadable(): string[] {
    return Object.entries(this.current())
      .filter(([, value]) => checkedEntry(value).unreadable)
      .map(([momentId]) => momentId);
  }

  /** Keeps (or, given undefined, removes) one part of a moment's entry. */
  put<K extends Part | 'date'>(momentId: string, part: K, value: JournalEntry[K]): void {
    // Malformed parts are never replayed, and never lost either: one in the way of new work is
    // set aside, so the new work goes into a part that can be read (and replayed).
    const stored = this.current()[momentId];
    const entry: Record<string, unknown> = isObject(stored) ? { ...stored } : {};
    const aside: unknown[] = Array.isArray(entry[UNREADABLE]) ? [...entry[UNREADABLE]] : [];
    if (stored !== undefined && !isObject(stored)) aside.push(stored);
    const old = entry[part];
    if (part !== 'date' && old !== undefined && !checks[part as Part](old)) {
      aside.push({ [part]: old });
      delete entry[part];
    }
    if (aside.length > 0) entry[UNREADABLE] = aside;
    if (value === undefined) {
      if (!(part in entry) && aside.length === 0) return;
      delete entry[part];
    } else {
      if (entry[part] === value) return;
      entry[part] = value;
    }
    if (Object.keys(entry).some((name) => name !== 'date')) this.entries[momentId] = entry;
    else delete this.entries[momentId];
    this.dirty.add(momentId);
    this.writeSoon();
  }

  /** Resolves once everything put so far is stored (or its write failed). */
  flush(): Promise<void> {
    if (this.dirty.size > 0) this.writeSoon();
    return this.lane;
  }

  /** Forgets everything of this person, every page's journal (sign-out). */
  clear(): Promise<void> {
    this.entries = {};
    this.dirty.clear();
    return this.run(async () => {
      const remove = async ({ key, store }: { key: string; store: JournalStore | undefined }) => {
        try {
          await store?.remove([key]);
        } catch (error) {
          console.warn('[journal] could not be removed:', error);
        }
      };
      // Its own first, at once where the store can.
      await remove({ key: this.key, store: this.store });
      for (const other of await this.others()) await remove(other);
    });
  }

  // A journal other pages write too is read afresh where the store can read at once; what this
  // page could not store yet stays as it has it.
  private current(): Record<string, unknown> {
    if (this.exclusive || !this.store?.peek) return this.entries;
    const stored = this.store.peek(this.key);
    for (const momentId of this.dirty) {
      if (momentId in this.entries) stored[momentId] = this.entries[momentId];
      else delete stored[momentId];
    }
    this.entries = stored;
    return stored;
  }

  private writeSoon(): void {
    // A store that acts at once (web storage) is written at once: a closing page gets no
    // later turn. Others take the changes after what they are doing now.
    if (this.store?.peek) {
      void this.writeDirty();
      return;
    }
    if (this.writeQueued) return;
    this.writeQueued = true;
    void this.run(() => {
      this.writeQueued = false;
      return this.writeDirty();
    });
  }

  private async writeDirty(): Promise<void> {
    if (this.dirty.size === 0 || !this.store) return;
    const changed = new Map([...this.dirty].map((momentId) => [momentId, this.entries[momentId]]));
    this.dirty.clear();
    try {
      await this.store.write(this.key, changed, this.exclusive);
      this.failed(false);
    } catch (error) {
      // A full or refused storage must not stop the save itself, but the person is told;
      // what did not get in is tried again with the next change.
      console.warn('[journal] could not be written:', error);
      for (const momentId of changed.keys()) this.dirty.add(momentId);
      this.failed(true);
    }
  }

  // Work starts at once when nothing else runs (a closing page gets no later turn), else
  // after what runs now.
  private run(work: () => Promise<void>): Promise<void> {
    const start = () =>
      work()
        .catch((error: unknown) => console.warn('[journal]', error))
        .finally(() => {
          this.running -= 1;
        });
    this.lane = this.running === 0 ? start() : this.lane.then(start);
    this.running += 1;
    return this.lane;
  }

  private failed(failed: boolean): void {
    if (failed === this.failing) return;
    this.failing = failed;
    for (const listener of [...this.failureListeners]) listener();
  }
}
