// The page's own record of what is typed but not yet on the server, so that it outlives the
// editor, a reload and the program: one entry per moment in web storage, under a key of the
// signed-in person, written before each save goes out and removed once the server has it.
import type { AttributionRange, MediaItem } from '../backend/records.ts';

/** The unsaved story of one moment, with what a rebase onto a newer server text needs. */
export interface StoryJournal {
  text: string;
  /** UTF-16 offsets of `text`. */
  ranges: AttributionRange[];
  /** The server's text that `text` was edited from, and its version. */
  syncedText: string;
  baseVersion: number;
  /** Sent since the last reply, which may be stored although their replies were lost. */
  attempts: { text: string; ranges: AttributionRange[]; fresh?: string[] }[];
}

/** The unsaved title and media list of one moment. */
export interface DetailsJournal {
  title: string;
  media: MediaItem[];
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

export class Journal {
  constructor(
    private readonly userId: string,
    private readonly storage: Storage | undefined = pageStorage(),
  ) {}

  /** Every moment with unsaved work, by moment id. */
  read(): Record<string, JournalEntry> {
    try {
      const stored = this.storage?.getItem(journalKey(this.userId));
      const parsed: unknown = stored ? JSON.parse(stored) : {};
      return parsed && typeof parsed === 'object' ? (parsed as Record<string, JournalEntry>) : {};
    } catch (error) {
      console.warn('[journal] unreadable, starting afresh:', error);
      return {};
    }
  }

  /** Keeps (or, given undefined, removes) one part of a moment's entry. */
  put<K extends keyof JournalEntry>(momentId: string, part: K, value: JournalEntry[K]): void {
    const entries = this.read();
    const entry = { ...entries[momentId] };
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

  private write(entries: Record<string, JournalEntry>): void {
    try {
      if (Object.keys(entries).length === 0) this.storage?.removeItem(journalKey(this.userId));
      else this.storage?.setItem(journalKey(this.userId), JSON.stringify(entries));
    } catch (error) {
      // A full or refused storage must not stop the save itself.
      console.warn('[journal] could not be written:', error);
    }
  }
}
