// Unsaved work belongs to the page, not to the editor that made it: the story sync and the
// title/media autosave of a moment live here from their first change until the server has
// what they hold, across closing the sheet and switching moments; each is kept in the
// signed-in person's journal while it is unsaved; what a journal holds at start-up is saved
// at once, without waiting for its moment to be opened. No React here.
import { MomentAutosave } from './autosave.ts';
import type { DocumentSync } from './documentSync.ts';
import { Journal, type JournalEntry } from './journal.ts';

/** How a moment's savers are made when the work here does not hold one yet. */
export interface SaverFactory {
  story: (momentId: string, restored: JournalEntry['story']) => DocumentSync;
  details: (momentId: string, restored: JournalEntry['details']) => MomentAutosave;
}

type Part = 'story' | 'details';
type Saver = DocumentSync | MomentAutosave;

interface Held {
  saver: Saver;
  /** Editors showing it now; it is let go when none is and the server has everything. */
  holders: number;
  unsubscribe: () => void;
}

export class UnsavedWork {
  private readonly held = new Map<string, Held>();
  private readonly listeners = new Set<() => void>();
  private stopped = false;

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

  /** Saves, through the normal path, every moment the journal holds from an earlier run. */
  replay(factory: SaverFactory): void {
    for (const [momentId, entry] of Object.entries(this.journal.read())) {
      if (entry.story && !this.held.has(key(momentId, 'story'))) {
        void this.story(momentId, () => factory.story(momentId, entry.story)).requestSave();
      }
      if (entry.details && !this.held.has(key(momentId, 'details'))) {
        void this.details(momentId, () => factory.details(momentId, entry.details)).save();
      }
    }
  }

  /** The page is back, or the services answered: every waiting retry goes now. */
  hurry(): void {
    for (const { saver } of this.held.values()) saver.hurry();
  }

  /** True while any saver is unsaved; for tests and the soak's quiescence. */
  get pending(): boolean {
    return [...this.held.values()].some(({ saver }) => saver.journal !== undefined);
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
    for (const held of this.held.values()) {
      held.unsubscribe();
      held.saver.stop();
    }
    this.held.clear();
  }

  /** The person signed out: their unsaved work is dropped, here and in the journal. */
  discard(): void {
    this.stop();
    this.journal.clear();
  }

  private take(momentId: string, part: Part, make: () => Saver): Saver {
    const id = key(momentId, part);
    const live = this.held.get(id);
    if (live) return live.saver;
    const saver = make();
    if (this.stopped) return saver;
    const held: Held = { saver, holders: 0, unsubscribe: () => undefined };
    // Journal first, before the status reaches anyone else: a save that is about to go out
    // must already be on disk.
    held.unsubscribe = saver.subscribeStatus(() => this.settle(momentId, part, held));
    this.held.set(id, held);
    return saver;
  }

  private settle(momentId: string, part: Part, held: Held): void {
    if (this.held.get(key(momentId, part)) !== held) return;
    const { saver } = held;
    const kept = saver.journal;
    if (saver instanceof MomentAutosave) this.journal.put(momentId, 'details', saver.journal);
    else this.journal.put(momentId, 'story', saver.journal);
    const done = kept === undefined && !saver.isSaving;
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
