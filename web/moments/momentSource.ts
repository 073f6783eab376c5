// The data source the page root hands the main window for one signed-in user.
import { prefetchStreamTokens } from '../media/streamTokens.ts';
import { peopleByMoment } from '../sharing/collaborators.ts';
import {
  createMoment,
  discardEmptyMoment,
  listMomentsAndInvites,
  loadMoment,
  newMomentRow,
} from './moments.ts';
import type { CollaboratorRow, Moment, PendingInvite } from '../backend/records.ts';

export interface MomentListing {
  /** In display order. */
  moments: Moment[];
  /** Moment id → the people of that moment; empty when the lookup failed. */
  people: Record<string, CollaboratorRow[]>;
  /** Moment id → the pending invitation for it; empty when the lookup failed. */
  invites: Record<string, PendingInvite>;
}

export interface MomentSource {
  userId: string;
  /**
   * The listing, without waiting for playback tokens: whoever shows it (the main window)
   * calls `prefetchListingTokens` with each listing it puts on screen.
   */
  list: () => Promise<MomentListing>;
  load: (momentId: string) => Promise<Moment>;
  create: () => Promise<Moment>;
  discardEmpty: (momentId: string) => Promise<void>;
}

async function list(userId: string): Promise<MomentListing> {
  // The invitations that ordered the list are the ones mapped here: one read per listing.
  const { moments, invites: pending } = await listMomentsAndInvites(userId);
  const invites: Record<string, PendingInvite> = {};
  // Newest first, so a later (older) invitation for the same moment wins.
  for (const invite of pending ?? []) {
    invites[invite.moment_id] = invite;
  }
  const people = await peopleByMoment(
    moments.map(({ id, user_id }) => ({ id, user_id })),
    userId,
  ).catch(() => ({}));
  return { moments, people, invites };
}

/**
 * Fetches the playback tokens of the listed moments' videos, so that their posters and
 * streams play. The main window calls it each time it shows a listing, before the cards
 * draw their video addresses; the listing itself does not wait for tokens. Waits for them at
 * most PREFETCH_LIMIT_MS (the requests go on and still fill the cache); never rejects.
 */
export function prefetchListingTokens(listing: Pick<MomentListing, 'moments'>): Promise<void> {
  return prefetchStreamTokens(listing.moments);
}

export function createMomentSource(userId: string): MomentSource {
  return {
    userId,
    list: () => list(userId),
    load: loadMoment,
    create: () => createMoment(newMomentRow(userId)),
    discardEmpty: discardEmptyMoment,
  };
}
