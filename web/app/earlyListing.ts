// The main window's first listing starts the moment the signed-in user is known, while the
// window's own code is still loading, instead of when the window first draws; for a session
// read from the keychain at start, even before the page's first frame.
import type { MomentActions, MomentListing, MomentSource } from '../moments/momentSource.ts';

/**
 * The source with its listing already under way: the first `list` call gets that listing,
 * every later call lists afresh.
 */
export function listingStartedNow<Source extends MomentSource>(source: Source): Source {
  let first: Promise<MomentListing> | null = source.list();
  let answered: MomentListing | undefined;
  // Nobody may ask for it (a sign-out before the window draws); its failure is then nobody's.
  first.then(
    (listing) => {
      answered = listing;
    },
    () => undefined,
  );
  const take = () => {
    first = null;
    answered = undefined;
  };
  return {
    ...source,
    list: () => {
      const listing = first ?? source.list();
      take();
      return listing;
    },
    takeAnswered: () => {
      const listing = first ? answered : undefined;
      if (listing) take();
      return listing;
    },
  };
}

type WindowSource = MomentSource & MomentActions;
let ahead: WindowSource | null = null;
let windowMade = false;

/**
 * Lists for the user of the stored session before anything is drawn (see `sourceFor`); not
 * once a window has its source: that window lists for itself, and a listing kept for later
 * would be stale by then.
 */
export function listAhead(source: WindowSource): void {
  if (!windowMade) ahead = listingStartedNow(source);
}

/**
 * The source of `userId`'s main window: the one listed ahead for that user, once, or else a
 * new one from `create` whose listing starts now.
 */
export function sourceFor(userId: string, create: (userId: string) => WindowSource): WindowSource {
  const early = ahead;
  ahead = null;
  windowMade = true;
  return early?.userId === userId ? early : listingStartedNow(create(userId));
}
