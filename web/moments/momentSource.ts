// The data source the page root hands the main window for one signed-in user.
import { listPendingInvites, peopleByMoment } from '../sharing/collaborators.ts';
import {
  createMoment,
  discardEmptyMoment,
  listAllMoments,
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
  list: () => Promise<MomentListing>;
  load: (momentId: string) => Promise<Moment>;
  create: () => Promise<Moment>;
  discardEmpty: (momentId: string) => Promise<void>;
}

async function list(userId: string): Promise<MomentListing> {
  const [moments, pending] = await Promise.allSettled([
    listAllMoments(userId),
    listPendingInvites(userId),
  ]);
  if (moments.status === 'rejected') throw moments.reason;
  const invites: Record<string, PendingInvite> = {};
  // Newest first, so a later (older) invitation for the same moment wins.
  for (const invite of pending.status === 'fulfilled' ? pending.value : []) {
    invites[invite.moment_id] = invite;
  }
  const people = await peopleByMoment(
    moments.value.map(({ id, user_id }) => ({ id, user_id })),
    userId,
  ).catch(() => ({}));
  return { moments: moments.value, people, invites };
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
