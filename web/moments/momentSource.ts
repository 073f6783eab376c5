// The data source the page root hands the main window for one signed-in user.
import { prefetchStreamTokens } from '../media/streamTokens.ts';
import {
  acceptInvite,
  blockUser,
  declineInvite,
  hideSharedMoment,
  peopleByMoment,
  removeCollaborator,
  reportMoment,
} from '../sharing/collaborators.ts';
import {
  createMoment,
  deleteMoment,
  discardEmptyMoment,
  duplicateMoment,
  listMomentsAndInvites,
  loadMoment,
  newMomentRow,
  updateMoment,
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
  /**
   * The first listing, when it was started before anyone asked and has already answered;
   * taken once, after which `list` lists afresh. Lets the window draw its cards in its first
   * frame instead of one frame after it.
   */
  takeAnswered?: () => MomentListing | undefined;
  load: (momentId: string) => Promise<Moment>;
  create: () => Promise<Moment>;
  /** Deletes the moment if the server finds it empty; answers whether it did. */
  discardEmpty: (momentId: string) => Promise<boolean>;
}

/**
 * What the main window does to listed moments for the same user. A moment of someone else is
 * never changed for everyone: archiving hides it for this user, removing leaves it.
 */
export interface MomentActions {
  archive: (moment: Moment) => Promise<void>;
  remove: (moment: Moment) => Promise<void>;
  duplicate: (momentId: string) => Promise<Moment>;
  report: (moment: Moment) => Promise<void>;
  block: (userId: string) => Promise<void>;
  acceptInvite: (momentId: string) => Promise<void>;
  declineInvite: (momentId: string) => Promise<void>;
  /** The people of one moment, as a listing maps them. */
  peopleOf: (moment: Pick<Moment, 'id' | 'user_id'>) => Promise<CollaboratorRow[]>;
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

export function createMomentSource(userId: string): MomentSource & MomentActions {
  const owns = (moment: Moment) => moment.user_id === userId;
  return {
    userId,
    list: () => list(userId),
    load: loadMoment,
    create: () => createMoment(newMomentRow(userId)),
    discardEmpty: discardEmptyMoment,
    archive: async (moment) => {
      if (owns(moment)) await updateMoment(moment.id, { is_archived: true });
      else await hideSharedMoment(moment.id, userId);
    },
    remove: (moment) =>
      owns(moment) ? deleteMoment(moment.id) : removeCollaborator(moment.id, { userId }),
    duplicate: duplicateMoment,
    report: (moment) => reportMoment({ momentId: moment.id, reportedUserId: moment.user_id }),
    block: blockUser,
    acceptInvite: (momentId) => acceptInvite(momentId, userId),
    declineInvite: (momentId) => declineInvite(momentId, userId),
    peopleOf: async (moment) =>
      (await peopleByMoment([{ id: moment.id, user_id: moment.user_id }], userId))[moment.id] ?? [],
  };
}
