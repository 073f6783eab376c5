// The main window's first listing starts the moment the signed-in user is known, while the
// window's own code is still loading, instead of when the window first draws.
import type { MomentListing, MomentSource } from '../moments/momentSource.ts';

/**
 * The source with its listing already under way: the first `list` call gets that listing,
 * every later call lists afresh.
 */
export function listingStartedNow<Source extends MomentSource>(source: Source): Source {
  let first: Promise<MomentListing> | null = source.list();
  // Nobody may ask for it (a sign-out before the window draws); its failure is then nobody's.
  first.catch(() => undefined);
  return {
    ...source,
    list: () => {
      const listing = first ?? source.list();
      first = null;
      return listing;
    },
  };
}
