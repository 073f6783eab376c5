// Who shares a moment, invitations to and from the signed-in user, and moderation. An
// invitation is answered by the pair (moment id, the user's id), never by the row's id.
import { callProcedure } from '../backend/calls.ts';
import { BackendClient } from '../backend/client.ts';
import type {
  CollaboratorRow,
  InvitePreview,
  Moment,
  PendingInvite,
  Profile,
} from '../backend/records.ts';

const COLLABORATOR_COLUMNS =
  'id, user_id, phone_number, moment_id, status, created_at, profile:profiles!moment_collaborators_user_id_fkey(id, username, last_name, avatar_url)';

export interface SharedMomentEntry {
  status: 'accepted' | 'pending';
  moment: Moment;
}

export interface RemovalTarget {
  userId?: string;
  phoneNumber?: string;
}

export interface Report {
  momentId: string;
  reportedUserId: string;
  reason?: string;
}

/** A moment as `peopleByMoment` needs it. */
export type MomentOwner = Pick<Moment, 'id' | 'user_id'>;

export async function listCollaborators(momentId: string): Promise<CollaboratorRow[]> {
  const { data, error } = await BackendClient.from('moment_collaborators')
    .select(COLLABORATOR_COLUMNS)
    .eq('moment_id', momentId)
    .order('created_at', { ascending: true });
  if (error) throw error;
  return data ?? [];
}

export async function inviteCollaborator(momentId: string, phone: string): Promise<void> {
  const { error } = await callProcedure('invite_collaborator', {
    p_moment_id: momentId,
    p_phone: phone,
  });
  if (error) throw error;
}

export async function removeCollaborator(momentId: string, target: RemovalTarget): Promise<void> {
  let query = BackendClient.from('moment_collaborators').delete().eq('moment_id', momentId);
  if (target.userId) query = query.eq('user_id', target.userId);
  else if (target.phoneNumber) {
    query = query.eq('phone_number', target.phoneNumber).is('user_id', null);
  } else throw new Error('removeCollaborator: need userId or phoneNumber');
  const { error } = await query;
  if (error) throw error;
}

/** A user's public profile; null when they have none. */
export async function fetchProfile(userId: string): Promise<Profile | null> {
  const { data, error } = await BackendClient.from('profiles')
    .select('id, username, last_name, avatar_url')
    .eq('id', userId)
    .limit(1)
    .maybeSingle();
  if (error) throw error;
  return data;
}

/** Makes a moment public or private (only its owner may). */
export async function setMomentPublic(momentId: string, isPublic: boolean): Promise<void> {
  const { error } = await BackendClient.from('moments')
    .update({ is_public: isPublic, updated_at: new Date().toISOString() })
    .eq('id', momentId)
    // A row the user may not change comes back as no row: a failure, not a silent no-op.
    .select('id')
    .single();
  if (error) throw error;
}

/** The page's row for a moment's owner, shown first in that moment's people. */
function ownerRow(momentId: string, profile: Profile): CollaboratorRow {
  return {
    id: `owner:${momentId}`,
    user_id: profile.id,
    phone_number: null,
    moment_id: momentId,
    status: 'accepted',
    created_at: '',
    profile,
  };
}

// Ids per "one of" filter: the filter travels in the address, and a few hundred ids would
// pass the length servers accept for one.
const IDS_PER_READ = 100;

/** Rows for every id, read in requests of at most IDS_PER_READ ids sent together. */
async function readInChunks<Row>(
  ids: readonly string[],
  read: (chunk: string[]) => PromiseLike<{ data: Row[] | null; error: unknown }>,
): Promise<Row[]> {
  const chunks: string[][] = [];
  for (let at = 0; at < ids.length; at += IDS_PER_READ)
    chunks.push(ids.slice(at, at + IDS_PER_READ));
  const replies = await Promise.all(chunks.map(read));
  return replies.flatMap(({ data, error }) => {
    if (error) throw error;
    return data ?? [];
  });
}

/** The people of each moment as the viewer sees them: never the viewer, the owner first. */
export async function peopleByMoment(
  moments: readonly MomentOwner[],
  viewerId: string,
): Promise<Record<string, CollaboratorRow[]>> {
  if (moments.length === 0) return {};
  const owners = [...new Set(moments.map((m) => m.user_id).filter((id) => id && id !== viewerId))];
  const [rows, profiles] = await Promise.all([
    readInChunks([...new Set(moments.map((m) => m.id))], (ids) =>
      BackendClient.from('moment_collaborators')
        .select(COLLABORATOR_COLUMNS)
        .in('moment_id', ids)
        .order('created_at', { ascending: true }),
    ),
    readInChunks(owners, (ids) =>
      BackendClient.from('profiles').select('id, username, last_name, avatar_url').in('id', ids),
    ),
  ]);

  const byMoment = new Map<string, CollaboratorRow[]>();
  for (const row of rows) {
    if (row.user_id === viewerId) continue;
    const list = byMoment.get(row.moment_id) ?? [];
    list.push(row);
    byMoment.set(row.moment_id, list);
  }
  const profileById = new Map(profiles.map((p) => [p.id, p]));

  const people: Record<string, CollaboratorRow[]> = {};
  for (const moment of moments) {
    const list = (byMoment.get(moment.id) ?? []).filter((row) => row.user_id !== moment.user_id);
    const ownerProfile = moment.user_id !== viewerId ? profileById.get(moment.user_id) : undefined;
    people[moment.id] = ownerProfile ? [ownerRow(moment.id, ownerProfile), ...list] : list;
  }
  return people;
}

/** A `Moment` standing for one the user is invited to but cannot read yet. */
export function inviteStub(preview: InvitePreview): Moment {
  return {
    id: preview.id,
    user_id: preview.user_id,
    title: preview.title,
    body: null,
    photo_url: null,
    photo_urls: [],
    media: [],
    tags: [],
    is_public: preview.is_public,
    is_archived: false,
    created_at: preview.created_at,
    updated_at: preview.created_at,
    text_variant: preview.text_variant,
    blocks: [],
  };
}

export async function listCollaboratedMoments(
  userId: string,
  options: { hidden?: boolean } = {},
): Promise<SharedMomentEntry[]> {
  const hidden = options.hidden ?? false;
  // The previews are asked for beside the rows rather than after them: a listing with
  // invitations then costs one round trip less, one without them an unused answer.
  const previewsAsked = callProcedure('get_my_invite_previews');
  // Unused when the rows fail or hold no invitation: its failure is then nobody's.
  previewsAsked.catch(() => undefined);
  const [accepted, pending] = await Promise.all([
    BackendClient.from('moment_collaborators')
      .select('status, moment:moments(*)')
      .eq('user_id', userId)
      .eq('status', 'accepted')
      .eq('is_hidden', hidden),
    BackendClient.from('moment_collaborators')
      .select('moment_id')
      .eq('user_id', userId)
      .eq('status', 'pending')
      .eq('is_hidden', hidden),
  ]);
  if (accepted.error) throw accepted.error;
  if (pending.error) throw pending.error;

  const entries: SharedMomentEntry[] = [];
  for (const row of accepted.data ?? []) {
    if (row.moment) entries.push({ status: 'accepted', moment: row.moment });
  }
  const pendingIds = new Set((pending.data ?? []).map((row) => row.moment_id));
  if (pendingIds.size === 0) return entries;

  const previews = await previewsAsked;
  if (previews.error) {
    console.warn('[collaborators] get_my_invite_previews failed:', previews.error.message);
    return entries;
  }
  for (const preview of previews.data ?? []) {
    if (pendingIds.has(preview.id))
      entries.push({ status: 'pending', moment: inviteStub(preview) });
  }
  return entries;
}

export async function hideSharedMoment(momentId: string, userId: string): Promise<void> {
  const { error } = await BackendClient.from('moment_collaborators')
    .update({ is_hidden: true })
    .eq('moment_id', momentId)
    .eq('user_id', userId);
  if (error) throw error;
}

export async function listPendingInvites(userId: string): Promise<PendingInvite[]> {
  const { data, error } = await BackendClient.from('moment_collaborators')
    .select(
      'id, moment_id, invited_by, created_at, inviter:profiles!moment_collaborators_invited_by_fkey(username)',
    )
    .eq('user_id', userId)
    .eq('status', 'pending')
    .order('created_at', { ascending: false });
  if (error) throw error;
  return (data ?? []).map((row) => ({
    id: row.id,
    moment_id: row.moment_id,
    invited_by: row.invited_by,
    created_at: row.created_at,
    inviter_name: row.inviter?.username || 'Someone',
  }));
}

export async function acceptInvite(momentId: string, userId: string): Promise<void> {
  const { error } = await BackendClient.from('moment_collaborators')
    .update({ status: 'accepted' })
    .eq('moment_id', momentId)
    .eq('user_id', userId);
  if (error) throw error;
}

export async function declineInvite(momentId: string, userId: string): Promise<void> {
  const { error } = await BackendClient.from('moment_collaborators')
    .delete()
    .eq('moment_id', momentId)
    .eq('user_id', userId);
  if (error) throw error;
}

export async function reportMoment(report: Report): Promise<void> {
  const { error } = await BackendClient.from('reports').insert({
    moment_id: report.momentId,
    reported_user_id: report.reportedUserId,
    reason: report.reason ?? null,
  });
  if (error) throw error;
}

export async function blockUser(blockedId: string): Promise<void> {
  const { error } = await callProcedure('block_user', { p_blocked_id: blockedId });
  if (error) throw error;
}
