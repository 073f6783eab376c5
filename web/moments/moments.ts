// Listing, loading, creating, changing, duplicating and deleting moments. Failures are the backend's error objects, passed on unchanged, unless a
// call says otherwise.
import { callProcedure, invokeFunction } from '../backend/calls.ts';
import { BackendClient } from '../backend/client.ts';
import { functionErrorStatus } from '../backend/failures.ts';
import type { NewMomentRow } from '../backend/contract.ts';
import { listCollaboratedMoments, listPendingInvites } from '../sharing/collaborators.ts';
import { fetchMomentDocument } from './documents.ts';
import { emptyStoryDocument } from './storyDocument.ts';
import {
  momentMedia,
  type MediaItem,
  type Moment,
  type PendingInvite,
} from '../backend/records.ts';
import { prefetchStreamTokens } from '../media/streamTokens.ts';

export const CREATE_RETRY_DELAY_MS = 400;

// Rows created in this run, answered by their first load without a request: the main window
// opens a moment the moment it has created it.
const creationCache = new Map<string, Moment>();

export function newMomentRow(userId: string): NewMomentRow {
  return {
    user_id: userId,
    title: '',
    body: null,
    photo_url: null,
    photo_urls: [],
    media: [],
    tags: [],
    is_public: false,
    is_archived: false,
  };
}

/**
 * Rows per page of the owned moments: a page of moments as people fill them (30 photos and a
 * long story each, some 16 KB) stays a few megabytes, far under the services' reply bound.
 */
export const LISTING_PAGE_ROWS = 200;
// How often a listing starts again when rows came or went between its pages.
const LISTING_READS = 3;
// The services refused to build a reply that large (moments near their bounds).
const REPLY_TOO_LARGE = '54000';

type Page<Row> = PromiseLike<{ data: Row[] | null; error: { code?: string } | null }>;

/**
 * Every row of a read ordered by a key that ends with `id`, in pages of rows `from`..`to`.
 * Each page after the first starts with the row the last one ended on: when that is no longer
 * there (a moment was created or deleted meanwhile) the rows have shifted, and the read starts
 * again, so no row is passed over; the last try takes what it finds, each row once. A page
 * refused as too large is read again in halves.
 */
async function readInPages<Row extends { id: string }>(
  read: (from: number, to: number) => Page<Row>,
): Promise<Row[]> {
  for (let attempt = 1; ; attempt += 1) {
    const rows: Row[] = [];
    const seen = new Set<string>();
    let size = LISTING_PAGE_ROWS;
    let shifted = false;
    // Where the next page starts in the server's order.
    let next = 0;
    for (;;) {
      const overlap = next > 0 ? 1 : 0;
      const from = next - overlap;
      const { data, error } = await read(from, from + overlap + size - 1);
      if (error) {
        if (error.code === REPLY_TOO_LARGE && size > 1) {
          size = Math.ceil(size / 2);
          continue;
        }
        throw error;
      }
      const page = data ?? [];
      if (overlap === 1 && page[0]?.id !== rows.at(-1)?.id && attempt < LISTING_READS) {
        shifted = true;
        break;
      }
      for (const row of page) {
        if (seen.has(row.id)) continue;
        seen.add(row.id);
        rows.push(row);
      }
      next = from + page.length;
      if (page.length < overlap + size) break;
    }
    if (!shifted) return rows;
  }
}

export async function listOwnedMoments(
  userId: string,
  options: { archived?: boolean; tag?: string } = {},
): Promise<Moment[]> {
  return readInPages((from, to) => {
    let query = BackendClient.from('moments')
      .select('*')
      .eq('user_id', userId)
      .eq('is_archived', options.archived ?? false);
    if (options.tag !== undefined) query = query.contains('tags', [options.tag]);
    // The id orders moments made in the same instant, so that pages follow one order.
    return query
      .order('created_at', { ascending: false })
      .order('id', { ascending: false })
      .range(from, to);
  });
}

export async function listSavedMoments(userId: string): Promise<Moment[]> {
  const { data, error } = await BackendClient.from('saved_moments')
    .select('saved_at, moments:moment_id(*)')
    .eq('user_id', userId)
    .order('saved_at', { ascending: false });
  if (error) throw error;
  return (data ?? []).flatMap((row) => (row.moments ? [row.moments] : []));
}

function timeOf(moment: Moment): number {
  const time = Date.parse(moment.created_at);
  return Number.isNaN(time) ? -Infinity : time;
}

// Newest first; the sort is stable, so equal times keep their order.
function newestFirst(a: Moment, b: Moment): number {
  const [ta, tb] = [timeOf(a), timeOf(b)];
  return ta === tb ? 0 : ta > tb ? -1 : 1;
}

function settledOrEmpty<T>(result: PromiseSettledResult<T[]>): T[] {
  return result.status === 'fulfilled' ? result.value : [];
}

/** The moments in display order and the invitations read to order them. */
export interface OrderedMoments {
  moments: Moment[];
  /** The user's pending invitations, newest first; undefined when they could not be read. */
  invites: PendingInvite[] | undefined;
}

/**
 * `listAllMoments` with the pending invitations it read, so that the moment source reads them
 * once per listing.
 */
export async function listMomentsAndInvites(userId: string): Promise<OrderedMoments> {
  const [owned, shared, invites, saved] = await Promise.allSettled([
    listOwnedMoments(userId, { archived: false }),
    listCollaboratedMoments(userId),
    listPendingInvites(userId),
    listSavedMoments(userId),
  ]);
  if (owned.status === 'rejected') throw owned.reason;

  const seen = new Set<string>();
  const unique: Moment[] = [];
  const sequence = [
    ...owned.value,
    ...settledOrEmpty(shared).map((entry) => entry.moment),
    ...settledOrEmpty(saved),
  ];
  for (const moment of sequence) {
    if (seen.has(moment.id)) continue;
    seen.add(moment.id);
    unique.push(moment);
  }
  const invited = new Set(settledOrEmpty<PendingInvite>(invites).map((invite) => invite.moment_id));
  const moments = [
    ...unique.filter((moment) => invited.has(moment.id)).sort(newestFirst),
    ...unique.filter((moment) => !invited.has(moment.id)).sort(newestFirst),
  ];
  return { moments, invites: invites.status === 'fulfilled' ? invites.value : undefined };
}

/**
 * Owned, shared and saved moments, each once (owned before shared before saved), with the
 * moments the user is invited to first; both groups newest first. The playback tokens of
 * their videos are not fetched here but where the list is shown (`prefetchListingTokens`).
 */
export async function listAllMoments(userId: string): Promise<Moment[]> {
  return (await listMomentsAndInvites(userId)).moments;
}

export async function loadMoment(momentId: string): Promise<Moment> {
  const created = creationCache.get(momentId);
  if (created) {
    creationCache.delete(momentId);
    return {
      ...created,
      blocks: created.blocks ?? [],
      document: emptyStoryDocument(momentId, created.created_at),
    };
  }
  const [row, document] = await Promise.allSettled([
    BackendClient.from('moments').select('*').eq('id', momentId).single(),
    fetchMomentDocument(momentId),
  ]);
  if (document.status === 'rejected') throw document.reason;
  if (row.status === 'rejected') throw row.reason;
  if (row.value.error) throw row.value.error;
  const moment: Moment = { ...row.value.data, document: document.value };
  await prefetchStreamTokens([moment]);
  return moment;
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

type InsertOutcome = { moment: Moment } | { error: unknown; answered: boolean };

async function insertMoment(row: NewMomentRow): Promise<InsertOutcome> {
  try {
    const { data, error, status } = await BackendClient.from('moments')
      .insert(row)
      .select()
      .single();
    if (!error) return { moment: data };
    // Status 0: the request never went out or no response came back.
    return { error, answered: status !== 0 };
  } catch (thrown) {
    return { error: thrown, answered: false };
  }
}

/** Inserts a moment; only an attempt that got no answer at all is made once more. */
export async function createMoment(row: NewMomentRow): Promise<Moment> {
  const attempts = 2;
  for (let attempt = 1; ; attempt += 1) {
    const outcome = await insertMoment(row);
    if ('moment' in outcome) {
      creationCache.set(outcome.moment.id, outcome.moment);
      return outcome.moment;
    }
    if (outcome.answered || attempt >= attempts) throw outcome.error;
    console.warn(`[createMoment] attempt ${attempt} got no response, retrying:`, outcome.error);
    await delay(CREATE_RETRY_DELAY_MS);
  }
}

export async function appendMediaItem(momentId: string, item: MediaItem): Promise<void> {
  const { error } = await callProcedure('append_moment_media_item', {
    p_moment_id: momentId,
    p_item: item,
  });
  if (error) throw error;
}

/**
 * A moment row's title and media list (legacy photo fields read as items) with the row's
 * `updated_at`, which every change of the row moves on: the state a write may be made
 * conditional on.
 */
export interface RowDetails {
  title: string;
  media: MediaItem[];
  updatedAt: string;
}

const detailColumns = 'title, media, photo_url, photo_urls, updated_at';
type DetailRow = Pick<Moment, 'title' | 'media' | 'photo_url' | 'photo_urls' | 'updated_at'>;

/** The editor's fields of a row as it comes from a read, a write or the realtime feed. */
export function rowDetails(row: DetailRow): RowDetails {
  return { title: row.title, media: momentMedia(row), updatedAt: row.updated_at };
}

/** What the moment's row holds now of the fields the editor writes. */
export async function fetchMomentDetails(momentId: string): Promise<RowDetails> {
  const { data, error, status } = await BackendClient.from('moments')
    .select(detailColumns)
    .eq('id', momentId)
    .single();
  if (error) throw Object.assign(error, { status });
  return rowDetails(data);
}

/** Fields of a moment the editor writes: the title alone, or the media list with its photos. */
export type DetailFields = Partial<Pick<Moment, 'title' | 'photo_url' | 'photo_urls' | 'media'>>;

/**
 * Writes `fields`; given `since`, only while the row's `updated_at` is still that (nothing
 * was written in between). Answers the row as it stands after the write, or undefined when
 * the row had moved on. A row that is gone or not the person's to change fails as a refusal
 * for good (PGRST116).
 */
export async function writeMomentDetails(
  momentId: string,
  fields: DetailFields,
  since?: string,
): Promise<RowDetails | undefined> {
  let query = BackendClient.from('moments')
    .update({ ...fields, updated_at: new Date().toISOString() })
    .eq('id', momentId);
  if (since !== undefined) query = query.eq('updated_at', since);
  const { data, error, status } = await query.select(detailColumns);
  // The status tells a refusal for good from a failure worth trying again.
  if (error) throw Object.assign(error, { status });
  const row = data[0];
  if (row) return rowDetails(row);
  if (since !== undefined) return undefined;
  throw Object.assign(new Error('The moment is gone or not yours to change.'), {
    code: 'PGRST116',
    status: 406,
  });
}

/** The page's reads and writes of a moment's title and media, for the autosave. */
export const momentDetailsCalls = { read: fetchMomentDetails, write: writeMomentDetails };

export async function updateMoment(
  momentId: string,
  fields: Partial<Omit<Moment, 'document'>>,
): Promise<Moment> {
  const { data, error, status } = await BackendClient.from('moments')
    .update({ ...fields, updated_at: new Date().toISOString() })
    .eq('id', momentId)
    .select()
    .single();
  // The status tells a refusal for good from a failure worth trying again.
  if (error) throw Object.assign(error, { status });
  return data;
}

/**
 * Deletes the moment if, at the server and in one step, it still holds nothing: no title,
 * media, story or upload under way (another device may have put something in). Answers
 * whether it was deleted.
 */
export async function discardEmptyMoment(momentId: string): Promise<boolean> {
  const { data, error } = await callProcedure('discard_empty_moment', { p_moment_id: momentId });
  if (error) throw error;
  return data?.deleted === true;
}

/** Cleans up the moment's media first; a cleanup answering 404 leaves the row in place. */
export async function deleteMoment(momentId: string): Promise<void> {
  const cleanup = await invokeFunction('cleanup-moment-media', {
    body: { moment_id: momentId },
    withSession: true,
  });
  if (cleanup.error) {
    if (functionErrorStatus(cleanup.error) === 404) return;
    console.error('cleanup-moment-media failed:', cleanup.error);
    throw new Error("Couldn't clean up moment media. Please try again.");
  }
  const { error } = await BackendClient.from('moments').delete().eq('id', momentId);
  if (error) throw error;
}

export async function duplicateMoment(momentId: string): Promise<Moment> {
  const { data, error } = await invokeFunction('duplicate-moment', {
    body: { moment_id: momentId },
    withSession: true,
  });
  // A reply without its moment counts as a failure.
  const copy = (data as Partial<typeof data> | null)?.moment;
  if (error || !copy) {
    console.error('duplicate-moment failed:', error ?? 'reply without a moment');
    throw new Error("Couldn't duplicate this moment. Please try again.");
  }
  return copy;
}
