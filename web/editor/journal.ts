// The page's own record of what is typed but not yet on the server, so that it outlives the
// editor, a reload and the program: one entry per moment in web storage, under a key of the
// signed-in person, written on every change (a moment later while typing) and removed once
// the server has it. Its size follows the story, not how long the services are away.
import type { AttributionRange, MediaItem } from '../backend/records.ts';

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

function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    // Storage refused by the browser's settings: the work then lives in memory only.
    return undefined;
  }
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
  const { base } = value as DetailsJournal;
  return base === undefined || isDetails(base) ? (value as DetailsJournal) : undefined;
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

function parseOr(text: string | null | undefined): unknown {
  try {
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

export class Journal {
  private failing = false;
  private readonly failureListeners = new Set<() => void>();

  /** The storage key of this journal. */
  readonly key: string;

  /**
   * `page`: this page's own id, when each page keeps a journal of its own (see `pageJournals`);
   * without it, the person's one journal.
   */
  constructor(
    private readonly userId: string,
    private readonly storage: Storage | undefined = pageStorage(),
    page?: string,
  ) {
    this.key = pageJournalKey(userId, page);
  }

  /** The keys of this person's other journals: other pages', or the one of older builds. */
  otherKeys(): string[] {
    const keys: string[] = [];
    const base = journalKey(this.userId);
    try {
      for (let index = 0; index < (this.storage?.length ?? 0); index += 1) {
        const key = this.storage?.key(index);
        if (key && key !== this.key && (key === base || key.startsWith(`${base}#`))) keys.push(key);
      }
    } catch (error) {
      console.warn('[journal] could not be listed:', error);
    }
    return keys;
  }

  /**
   * Takes over the entries of a journal whose page is gone, as they are (parts this build
   * cannot read included), except for moments this page holds already (`busy`): those stay
   * there for a later turn. The other journal is removed once nothing is left in it.
   */
  adopt(key: string, busy: (momentId: string) => boolean): void {
    // A journal that cannot be read at all is left as it is, never emptied.
    if (!isObject(parseOr(this.storage?.getItem(key)))) return;
    const theirs = this.stored(key);
    const mine = this.stored();
    let moved = false;
    for (const [momentId, entry] of Object.entries(theirs)) {
      if (busy(momentId) || momentId in mine) continue;
      mine[momentId] = entry;
      delete theirs[momentId];
      moved = true;
    }
    if (moved) this.write(mine);
    this.write(theirs, key);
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
    for (const [momentId, value] of Object.entries(this.stored())) {
      const { entry, unreadable } = checkedEntry(value);
      if (entry) entries[momentId] = entry;
      if (unreadable) console.warn('[journal] skipped a malformed entry for', momentId);
    }
    return entries;
  }

  /** The moments with kept work this build cannot read (written by another build, or damaged). */
  unreadable(): string[] {
    return Object.entries(this.stored())
      .filter(([, value]) => checkedEntry(value).unreadable)
      .map(([momentId]) => momentId);
  }

  /** Keeps (or, given undefined, removes) one part of a moment's entry. */
  put<K extends Part | 'date'>(momentId: string, part: K, value: JournalEntry[K]): void {
    // Malformed parts are never replayed, and never lost either: one in the way of new work is
    // set aside, so the new work goes into a part that can be read (and replayed).
    const entries = this.stored();
    const stored = entries[momentId];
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
      entry[part] = value;
    }
    if (Object.keys(entry).some((name) => name !== 'date')) entries[momentId] = entry;
    else delete entries[momentId];
    this.write(entries);
  }

  /** Forgets everything of this person, every page's journal (sign-out). */
  clear(): void {
    try {
      for (const key of [this.key, ...this.otherKeys()]) this.storage?.removeItem(key);
    } catch (error) {
      console.warn('[journal] could not be removed:', error);
    }
  }

  private stored(key = this.key): Record<string, unknown> {
    try {
      const stored = this.storage?.getItem(key);
      const parsed: unknown = stored ? JSON.parse(stored) : {};
      return isObject(parsed) ? parsed : {};
    } catch (error) {
      console.warn('[journal] unreadable, starting afresh:', error);
      return {};
    }
  }

  private write(entries: Record<string, unknown>, key = this.key): void {
    let failed = false;
    try {
      if (Object.keys(entries).length === 0) this.storage?.removeItem(key);
      else this.storage?.setItem(key, JSON.stringify(entries));
    } catch (error) {
      // A full or refused storage must not stop the save itself, but the person is told.
      console.warn('[journal] could not be written:', error);
      failed = true;
    }
    if (failed === this.failing) return;
    this.failing = failed;
    for (const listener of [...this.failureListeners]) listener();
  }
}
