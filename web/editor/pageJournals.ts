// One page owns a journal entry. Each page keeps its own journal and holds a lock named after
// it (the Web Locks API) for as long as it lives; the browser lets go of a page's locks when
// the page closes or crashes. A page takes over another journal's entries only when it can
// take that journal's lock, that is only once its page is gone, so no page ever replays a copy
// of work that another page is still changing.
import type { Journal } from './journal.ts';

/** The part of the Web Locks API used here. */
export interface PageLocks {
  request(
    name: string,
    options: { ifAvailable?: boolean },
    callback: (lock: unknown) => Promise<unknown> | unknown,
  ): Promise<unknown>;
}

/** The page's lock manager, or undefined where the platform has none. */
export function pageLocks(): PageLocks | undefined {
  return typeof navigator === 'undefined' ? undefined : (navigator.locks as PageLocks | undefined);
}

/** Holds the lock of this page's own journal until the answer is called. */
export function holdOwnJournal(locks: PageLocks, journal: Journal): () => void {
  let release: () => void = () => undefined;
  const held = new Promise<void>((done) => {
    release = done;
  });
  void locks.request(journal.key, {}, () => held);
  return release;
}

/**
 * Takes over the entries of every journal of this person whose page is gone (those of older
 * builds included), apart from moments this page holds already (`busy`). Without locks only
 * older builds' journals are taken: every page of this build shares the one journal.
 */
export async function adoptOrphanedJournals(
  locks: PageLocks | undefined,
  journal: Journal,
  busy: (momentId: string) => boolean,
): Promise<void> {
  for (const other of await journal.others()) {
    if (!locks) {
      if (other.key === journal.key) await journal.adopt(other, busy);
      continue;
    }
    await locks.request(other.key, { ifAvailable: true }, async (lock) => {
      if (lock) await journal.adopt(other, busy);
    });
  }
}
