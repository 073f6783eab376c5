// The page's own record of what is typed but not yet on the server, so that it outlives the
// editor, a reload and the program: one entry per moment in web storage, under a key of the
// signed-in person, written on every change (a moment later while typing) and removed once
// the server has it. Its size follows the story, not how long the services are away.
import type { AttributionRange, MediaItem } from '../backend/records.ts';

/** A save sent without an answer, with the edit times of what it added to its base. */
export interface StoryAttempt {
  text: string;
  ranges: AttributionRange[];
  fresh?: string[];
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
}

const KEY_PREFIX = 'keldrin.unsaved.';

export function journalKey(userId: string): string {
  return KEY_PREFIX + userId;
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
  (value.fresh === undefined ||
    (Array.isArray(value.fresh) && value.fresh.every((time) => typeof time === 'string'))) &&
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

/** The entry as stored when every part of it is sound; undefined when any is not. */
function checkedEntry(value: unknown): JournalEntry | undefined {
  if (!isObject(value)) return undefined;
  const entry: JournalEntry = {};
  if (value.story !== undefined) {
    entry.story = story(value.story);
    if (!entry.story) return undefined;
  }
  if (value.details !== undefined) {
    entry.details = details(value.details);
    if (!entry.details) return undefined;
  }
  return entry.story || entry.details ? entry : undefined;
}

export class Journal {
  private failing = false;
  private readonly failureListeners = new Set<() => void>();

  constructor(
    private readonly userId: string,
    private readonly storage: Storage | undefined = pageStorage(),
  ) {}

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

  /** Every moment with sound unsaved work, by moment id; a malformed entry is left out. */
  read(): Record<string, JournalEntry> {
    const entries: Record<string, JournalEntry> = {};
    for (const [momentId, value] of Object.entries(this.stored())) {
      const entry = checkedEntry(value);
      if (entry) entries[momentId] = entry;
      else console.warn('[journal] skipped a malformed entry for', momentId);
    }
    return entries;
  }

  /** Keeps (or, given undefined, removes) one part of a moment's entry. */
  put<K extends keyof JournalEntry>(momentId: string, part: K, value: JournalEntry[K]): void {
    // Malformed entries are kept as they are: they are never replayed, and never lost either.
    const entries = this.stored();
    const entry: JournalEntry = { ...(entries[momentId] as JournalEntry | undefined) };
    if (value === undefined) {
      if (!(part in entry)) return;
      delete entry[part];
    } else {
      entry[part] = value;
    }
    if (entry.story || entry.details) entries[momentId] = entry;
    else delete entries[momentId];
    this.write(entries);
  }

  /** Forgets everything of this person (sign-out). */
  clear(): void {
    try {
      this.storage?.removeItem(journalKey(this.userId));
    } catch (error) {
      console.warn('[journal] could not be removed:', error);
    }
  }

  private stored(): Record<string, unknown> {
    try {
      const stored = this.storage?.getItem(journalKey(this.userId));
      const parsed: unknown = stored ? JSON.parse(stored) : {};
      return isObject(parsed) ? parsed : {};
    } catch (error) {
      console.warn('[journal] unreadable, starting afresh:', error);
      return {};
    }
  }

  private write(entries: Record<string, unknown>): void {
    let failed = false;
    try {
      if (Object.keys(entries).length === 0) this.storage?.removeItem(journalKey(this.userId));
      else this.storage?.setItem(journalKey(this.userId), JSON.stringify(entries));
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
