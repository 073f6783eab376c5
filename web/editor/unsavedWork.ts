// Unsaved work belongs to the page, not to the editor that made it: the story sync and the
// title/media autosave of a moment live here from their first change until the server has
// what they hold, across closing the sheet and switching moments; each is kept in the
// signed-in person's journal while it is unsaved (a status change at once, typing within a
// few hundred milliseconds); what a journal holds at start-up is saved at once, without
// waiting for its moment to be opened. No React here.
import { formatMomentDate } from '../kit/formatMomentDate.ts';
import { MomentAutosave } from './autosave.ts';
import { DocumentSync } from './documentSync.ts';
import { Journal, type JournalEntry } from './journal.ts';
import type { TooLarge } from './saveRetry.ts';

/** How a moment's savers are made when the work here does not hold one yet. */
export interface SaverFactory {
  story: (momentId: string, restored: JournalEntry['story']) => DocumentSync;
  details: (momentId: string, restored: JournalEntry['details']) => MomentAutosave;
}

type Part = 'story' | 'details';

/** How many words of a story name a moment that has no title. */
const NAME_WORDS = 6;

/** The first words of a story, marked as cut when there is more. */
function firstWords(story: string): string | undefined {
  const words = story.trim().split(/\s+/u).filter(Boolean);
  if (words.length === 0) return undefined;
  const start = words.slice(0, NAME_WORDS).join(' ');
  return words.length > NAME_WORDS ? `${start}…` : start;
}

/** How long typing may go unjournaled: its changes are written together, at most this late. */
export const JOURNAL_DELAY_MS = 200;
type Saver = DocumentSync | MomentAutosave;

interface Held {
  saver: Saver;
  /** Editors showing it now; it is let go when none is and the server has everything. */
  holders: number;
  unsubscribe: () => void;
  /** Changed since it was last journaled. */
  unjournaled: boolean;
  /** Its refusal for good was told. */
  toldRefused: boolean;
  /** A bound's refusal of its work was told; again only once the server held its work. */
  toldTooLarge: boolean;
}

export class UnsavedWork {
  private readonly held = new Map<string, Held>();
  private readonly listeners = new Set<() => void>();
  private readonly refusalListeners = new Set<(momentId: string, tooLarge?: TooLarge) => void>();
  private journalTimer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;
  /** When each moment opened here was made, to name it; journaled with its work. */
  private readonly dates = new Map<string, string>();
  private readonly datedInJournal = new Set<string>();

  constructor(
    readonly userId: string,
    private readonly journal: Journal,
  ) {}

  /** The moment's live story sync, or a new one from `make`. */
  story(momentId: string, make: () => DocumentSync): DocumentSync {
    return this.take(momentId, 'story', make) as DocumentSync;
  }

  /** The moment's live title and media autosave, or a new one from `make`. */
  details(momentId: string, make: () => MomentAutosave): MomentAutosave {
    return this.take(momentId, 'details', make) as MomentAutosave;
  }

  /** An editor shows the saver from now on; the answer lets it go again. */
  hold(momentId: string, part: Part): () => void {
    const held = this.held.get(key(momentId, part));
    if (!held) return () => undefined;
    held.holders += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      held.holders -= 1;
      this.settle(momentId, part, held);
    };
  }

  /**
   * Saves, through the normal path, every moment the journal holds from an earlier run. One
   * that cannot be started is logged and kept; the others go on.
   */
  replay(factory: SaverFactory): void {
    for (const [momentId, entry] of Object.entries(this.journal.read())) {
      if (entry.date !== undefined) this.dates.set(momentId, entry.date);
      try {
        if (entry.story && !this.held.has(key(momentId, 'story'))) {
          void this.story(momentId, () => factory.story(momentId, entry.story)).requestSave();
        }
        if (entry.details && !this.held.has(key(momentId, 'details'))) {
          void this.details(momentId, () => factory.details(momentId, entry.details)).save();
        }
      } catch (error) {
        console.warn('[journal] could not replay', momentId, error);
      }
    }
  }

  /** Writes what typing left unjournaled at once (the page is being hidden or closed). */
  writeJournal(): void {
    if (this.journalTimer !== undefined) clearTimeout(this.journalTimer);
    this.journalTimer = undefined;
    for (const [id, held] of this.held) {
      if (held.unjournaled) this.keep(id.slice(id.indexOf(':') + 1), held);
    }
  }

  /** Journals what typing left unjournaled, and resolves once the journal's store has it all. */
  flushJournal(): Promise<void> {
    this.writeJournal();
    return this.journal.flush();
  }

  /** The journal could not be written: what is unsaved is kept by this page alone. */
  get journalWriteFailed(): boolean {
    return this.journal.writeFailed;
  }

  /** Hears whenever the journal starts or stops failing to be written. */
  subscribeJournalFailure(listener: () => void): () => void {
    return this.journal.subscribeWriteFailed(listener);
  }

  /**
   * Hears each moment whose changes the backend refused for good: deleted or not ours, or
   * (with what) past one of its bounds.
   */
  subscribeRefused(listener: (momentId: string, tooLarge?: TooLarge) => void): () => void {
    this.refusalListeners.add(listener);
    return () => {
      this.refusalListeners.delete(listener);
    };
  }

  /** Remembers when a moment was made, so that a refusal of its work can name it. */
  dated(momentId: string, createdAt: string): void {
    this.dates.set(momentId, createdAt);
  }

  /**
   * How the person knows the moment: its title as the work here knows it, else the first words
   * of its story, else the day it was made, else just "a moment".
   */
  nameOf(momentId: string): string {
    const entry = this.journal.read()[momentId];
    const details = this.held.get(key(momentId, 'details'))?.saver;
    const story = this.held.get(key(momentId, 'story'))?.saver;
    const title = (
      details instanceof MomentAutosave ? details.title : entry?.details?.title
    )?.trim();
    if (title) return `“${title}”`;
    const text = story instanceof DocumentSync ? story.text : entry?.story?.text;
    const words = firstWords(text ?? '');
    if (words) return `“${words}”`;
    const date = this.dates.get(momentId) ?? entry?.date;
    return date ? `the moment of ${formatMomentDate(date)}` : 'a moment';
  }

  /** Kept work this page cannot read, so never sends: only the person may let it go. */
  get unsendable(): boolean {
    return this.journal.unreadable().length > 0;
  }

  /** The page is back, or the services answered: every waiting retry goes now. */
  hurry(): void {
    for (const { saver } of this.held.values()) saver.hurry();
  }

  /**
   * The page is about to go for good (the program quits): every saver sends what it holds now
   * rather than after its pause. Settles once nothing is unsaved, or after `withinMs` with work
   * still unsaved (kept in the journal for the next start).
   */
  flush(withinMs: number): Promise<void> {
    // The journal's store writes behind the page: the answer waits for it too, so a quit never
    // ends the page between a key and its record.
    const stored = this.flushJournal().catch(() => undefined);
    for (const { saver } of this.held.values()) if (saver.journal !== undefined) void saver.flush();
    return new Promise((done) => {
      let saved = !this.pending;
      let kept = false;
      const finish = () => {
        clearTimeout(timer);
        stop();
        done();
      };
      const timer = setTimeout(finish, withinMs);
      const stop = this.subscribe(() => {
        saved ||= !this.pending;
        if (saved && kept) finish();
      });
      void stored.then(() => {
        kept = true;
        if (saved) finish();
      });
    });
  }

  /** True while any saver is unsaved; for tests and the soak's quiescence. */
  get pending(): boolean {
    return [...this.held.values()].some(({ saver }) => saver.journal !== undefined);
  }

  /** True while the work holds anything of the moment. */
  holds(momentId: string): boolean {
    return this.held.has(key(momentId, 'story')) || this.held.has(key(momentId, 'details'));
  }

  /** True while the work holds the moment's story, so it can be shown without the server. */
  holdsStory(momentId: string): boolean {
    return this.held.has(key(momentId, 'story'));
  }

  /** Hears whenever a saver's state changes. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** The moment is gone (an empty one discarded): nothing of it is sent or kept any more. */
  forget(momentId: string): void {
    for (const part of ['story', 'details'] as const) {
      const held = this.held.get(key(momentId, part));
      held?.unsubscribe();
      held?.saver.stop();
      this.held.delete(key(momentId, part));
      this.journal.put(momentId, part, undefined);
    }
  }

  /** The page lets go of this person: nothing more is sent; the journal stays for next time. */
  stop(): void {
    this.stopped = true;
    this.writeJournal();
    for (const held of this.held.values()) {
      held.unsubscribe();
      held.saver.stop();
    }
    this.held.clear();
  }

  /** The person signed out: their unsaved work is dropped, here and in the journal. */
  discard(): Promise<void> {
    this.stop();
    return this.journal.clear();
  }

  private take(momentId: string, part: Part, make: () => Saver): Saver {
    const id = key(momentId, part);
    const live = this.held.get(id);
    if (live) return live.saver;
    const saver = make();
    if (this.stopped) return saver;
    const held: Held = {
      saver,
      holders: 0,
      unsubscribe: () => undefined,
      unjournaled: false,
      toldRefused: false,
      toldTooLarge: false,
    };
    // Journal first, before the status reaches anyone else: a save that is about to go out
    // must already be on disk.
    held.unsubscribe = saver.subscribeStatus((edited) => {
      if (edited) this.edited(held);
      else this.settle(momentId, part, held);
    });
    this.held.set(id, held);
    return saver;
  }

  // Typing is journaled together, a moment later; every other change of state at once.
  private edited(held: Held): void {
    held.unjournaled = true;
    this.journalTimer ??= setTimeout(() => this.writeJournal(), JOURNAL_DELAY_MS);
  }

  private keep(momentId: string, held: Held): void {
    held.unjournaled = false;
    const { saver } = held;
    const { journal } = saver;
    if (saver instanceof MomentAutosave) this.journal.put(momentId, 'details', saver.journal);
    else this.journal.put(momentId, 'story', saver.journal);
    const date = this.dates.get(momentId);
    if (journal !== undefined && date !== undefined && !this.datedInJournal.has(momentId)) {
      this.datedInJournal.add(momentId);
      this.journal.put(momentId, 'date', date);
    }
  }

  private settle(momentId: string, part: Part, held: Held): void {
    if (this.held.get(key(momentId, part)) !== held) return;
    const { saver } = held;
    this.keep(momentId, held);
    if (saver.gaveUp && !held.toldRefused) {
      held.toldRefused = true;
      for (const listener of [...this.refusalListeners]) listener(momentId);
    } else if (!saver.gaveUp) {
      held.toldRefused = false;
    }
    const { tooLarge } = saver;
    if (tooLarge && !held.toldTooLarge) {
      held.toldTooLarge = true;
      for (const listener of [...this.refusalListeners]) listener(momentId, tooLarge);
    } else if (saver.journal === undefined) {
      held.toldTooLarge = false;
    }
    const done = saver.journal === undefined && !saver.isSaving;
    if (done && held.holders === 0) {
      held.unsubscribe();
      this.held.delete(key(momentId, part));
    }
    if (done) this.hurryOthers(held);
    for (const listener of [...this.listeners]) listener();
  }

  // A save went through: the services answer again, so whatever waits for them goes now.
  private hurryOthers(except: Held): void {
    for (const held of this.held.values()) if (held !== except) held.saver.hurry();
  }
}

function key(momentId: string, part: Part): string {
  return `${part}:${momentId}`;
}
