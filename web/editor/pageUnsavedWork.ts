// The page's unsaved work for the signed-in person: started by the root once someone is
// signed in, it saves what the journal kept from an earlier run, hurries waiting retries when
// the page comes back, the network returns or the session is renewed. A session that ends
// (signed out by the services, or anywhere but by the person) leaves the journal for the same
// person's next sign-in; only a Sign Out the person confirmed discards it (`discard`).
import { BackendClient } from '../backend/client.ts';
import { showHeldAlert } from '../kit/dialogStore.ts';
import { saveMomentDocument } from '../moments/documents.ts';
import { momentDetailsCalls } from '../moments/moments.ts';
import { AppStateAdapter } from '../shell/appState.ts';
import { onQuit } from '../shell/quit.ts';
import { MomentAutosave } from './autosave.ts';
import { DocumentSync } from './documentSync.ts';
import { Journal } from './journal.ts';
import type { TooLarge } from './saveRetry.ts';
import { adoptOrphanedJournals, holdOwnJournal, pageLocks } from './pageJournals.ts';
import { emitStoryChanged } from './storyEvents.ts';
import { UnsavedWork } from './unsavedWork.ts';
import { unsavedWorkReady, unsavedWorkStarting, unsavedWorkStopped } from './workStart.ts';

let current: UnsavedWork | undefined;

/** What a bound of the services refused, as the person is told. */
const TOO_LARGE: Record<TooLarge, string> = {
  story: 'its story is too long to store. Shorten it to save them',
  title: 'its title is too long to store. Shorten it to save them',
  media: 'it holds more photos and videos than can be stored. Remove some to save them',
};

/**
 * How long a quit waits for the saves here: within the shell's bound (about two seconds), so
 * that the page answers before the shell stops waiting.
 */
export const SAVE_BEFORE_QUIT_MS = 1800;

/** The signed-in person's work, once the root started it. */
export function currentUnsavedWork(): UnsavedWork | undefined {
  return current;
}

/** Starts the work of `userId` and replays their journal; the answer stops it again. */
export function startUnsavedWork(userId: string): () => void {
  current?.stop();
  // Where the page can lock, it keeps a journal of its own and takes over only those of pages
  // that are gone; elsewhere it shares the person's one journal.
  const locks = pageLocks();
  const journal = new Journal(userId, locks ? { page: crypto.randomUUID() } : {});
  const letGo = locks ? holdOwnJournal(locks, journal) : () => undefined;
  const work = new UnsavedWork(userId, journal);
  current = work;
  let replay: () => void = () => undefined;
  // Work left by pages that are gone is saved now, and again whenever the page comes back.
  const catchUp = () =>
    adoptOrphanedJournals(locks, journal, (id) => work.holds(id)).then(() => {
      if (current === work) replay();
    });
  const hurry = () => {
    work.hurry();
    if (locks) void catchUp();
  };
  // Closing or hiding the page must not wait for the journal's pause between keystrokes.
  const keep = () => work.writeJournal();
  const state = AppStateAdapter.addEventListener('change', (next) => {
    if (next === 'active') hurry();
    if (next === 'background') keep();
  });
  window.addEventListener('online', hurry);
  window.addEventListener('focus', hurry);
  window.addEventListener('pagehide', keep);
  // Quitting the program: the journal is written now and the saves go at once; what the server
  // does not have when the moment is over stays in the journal for the next start.
  const quitting = onQuit(() => work.flush(SAVE_BEFORE_QUIT_MS));
  // Each refusal is told, one after another, and none takes the place of a question the
  // person has not answered yet.
  const refused = work.subscribeRefused((momentId, tooLarge) => {
    void showHeldAlert(
      'Changes couldn’t be saved',
      tooLarge
        ? `Your changes to ${work.nameOf(momentId)} couldn’t be saved: ${TOO_LARGE[tooLarge]}; until then they’re kept on this computer.`
        : `Your changes to ${work.nameOf(momentId)} couldn’t be saved: it was deleted or is no longer shared with you.`,
    );
  });
  const auth = BackendClient.auth.onAuthStateChange((event) => {
    // A renewed session may be what the refused saves were waiting for.
    if (event === 'TOKEN_REFRESHED') hurry();
  });
  const factory: Parameters<UnsavedWork['replay']>[0] = {
    story: (momentId, restored) => {
      const sync = new DocumentSync({
        momentId,
        currentUserId: userId,
        initial: null,
        readOnly: false,
        save: saveMomentDocument,
        restored,
      });
      // No editor shows a replayed story: its card hears of it as it is saved or rebased.
      sync.subscribeStatus(() => emitStoryChanged(momentId, sync.text));
      return sync;
    },
    details: (momentId, restored) =>
      new MomentAutosave({
        momentId,
        initialData: restored ?? { title: '', media: [] },
        backend: momentDetailsCalls,
        restored,
      }),
  };
  replay = () => work.replay(factory);
  // No editor takes a moment before what earlier runs kept of it is taken and handed to its
  // saver: the editor then opens from that work.
  unsavedWorkStarting();
  void journal
    .load()
    .then(catchUp)
    .finally(() => {
      if (current === work) unsavedWorkReady();
    });
  return () => {
    state.remove();
    window.removeEventListener('online', hurry);
    window.removeEventListener('focus', hurry);
    window.removeEventListener('pagehide', keep);
    quitting();
    refused();
    auth.data.subscription.unsubscribe();
    work.stop();
    letGo();
    if (current === work) {
      current = undefined;
      unsavedWorkStopped();
    }
  };
}

/**
 * Stores what is typed and not yet journaled now, and resolves once the journal holds it (or
 * its write failed): for a page about to be closed.
 */
export function flushJournalNow(): Promise<void> {
  return current?.flushJournal() ?? Promise.resolve();
}
