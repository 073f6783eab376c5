import { afterEach, describe, expect, it, vi } from 'vitest';
import { filters, invoke, reply, resetFakeBackend, type Reply } from '../test-support/fakeBackend';
import { createMomentSource, prefetchListingTokens } from './momentSource';
import { LISTING_PAGE_ROWS, listAllMoments } from './moments';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/fakeBackend')).fakeBackendClient,
}));

const OWNED = 'moments:*';
const SAVED = 'saved_moments:saved_at, moments:moment_id(*)';
const SHARED = 'moment_collaborators:status, moment:moments(*)';
const INVITES =
  'moment_collaborators:id, moment_id, invited_by, created_at, inviter:profiles!moment_collaborators_invited_by_fkey(username)';
const PEOPLE =
  'moment_collaborators:id, user_id, phone_number, moment_id, status, created_at, profile:profiles!moment_collaborators_user_id_fkey(id, username, last_name, avatar_url)';

const at = (day: number) => `2026-01-${String(day).padStart(2, '0')}T00:00:00.000Z`;
const moment = (id: string, day: number, source: string) => ({
  id,
  user_id: 'u1',
  created_at: at(day),
  source,
});
const ok = (data: unknown) => ({ data, error: null });
const failed = { data: null, error: { message: 'down' } };
function set(key: string, answer: Reply) {
  const [table, ...columns] = key.split(':');
  reply(table!, columns.join(':'), answer);
}
const invite = (momentId: string, id: string) => ({
  id,
  moment_id: momentId,
  invited_by: 'x',
  created_at: at(1),
  inviter: null,
});

afterEach(() => {
  resetFakeBackend();
});

describe('listAllMoments', () => {
  it('puts invited moments first, keeps the first of duplicates, newest first in each group', async () => {
    set(
      OWNED,
      ok([
        moment('own-new', 9, 'owned'),
        moment('both', 5, 'owned'),
        moment('own-old', 2, 'owned'),
      ]),
    );
    set(
      SHARED,
      ok([
        { status: 'accepted', moment: moment('both', 5, 'shared') },
        { status: 'accepted', moment: moment('shared', 5, 'shared') },
      ]),
    );
    set(
      SAVED,
      ok([
        { moments: moment('shared', 5, 'saved') },
        { moments: moment('saved', 7, 'saved') },
        { moments: null },
      ]),
    );
    set(INVITES, ok([invite('own-old', 'i1')]));
    const listed = await listAllMoments('u1');
    expect(listed.map((m) => `${m.id}/${(m as unknown as { source: string }).source}`)).toEqual([
      'own-old/owned',
      'own-new/owned',
      'saved/saved',
      'both/owned', // equal times keep owned before shared
      'shared/shared',
    ]);
  });

  it.each([
    ['shared', SHARED],
    ['saved', SAVED],
    ['invitations', INVITES],
  ])('lists what it has when the %s request fails', async (_label, key) => {
    set(OWNED, ok([moment('own', 1, 'owned')]));
    set(key, failed);
    expect((await listAllMoments('u1')).map((m) => m.id)).toEqual(['own']);
  });

  it('fails with the backend error when the owned list fails', async () => {
    set(OWNED, failed);
    await expect(listAllMoments('u1')).rejects.toBe(failed.error);
  });
});

describe('the owned moments read in pages', () => {
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) => moment(`m${i}`, 28 - Math.floor(i / 20), 'owned'));

  it('reads every page, each starting on the row the last one ended on', async () => {
    const rows = many(LISTING_PAGE_ROWS * 2 + 7);
    set(OWNED, ok(rows));
    expect((await listAllMoments('u1')).map((m) => m.id)).toEqual(rows.map((m) => m.id));
    const ranges = filters.filter((f) => f.filter === 'range').map((f) => f.args);
    expect(ranges).toEqual([
      [0, LISTING_PAGE_ROWS - 1],
      [LISTING_PAGE_ROWS - 1, 2 * LISTING_PAGE_ROWS - 1],
      [2 * LISTING_PAGE_ROWS - 1, 3 * LISTING_PAGE_ROWS - 1],
    ]);
  });

  it('reads a page refused as too large again in halves', async () => {
    const rows = many(150);
    set(OWNED, { ...ok(rows), largestRange: 60 });
    expect((await listAllMoments('u1')).map((m) => m.id)).toEqual(rows.map((m) => m.id));
  });

  it('fails when even one row is refused', async () => {
    set(OWNED, { ...ok(many(3)), largestRange: 0 });
    await expect(listAllMoments('u1')).rejects.toMatchObject({ code: '54000' });
  });
});

describe('MomentSource list', () => {
  it('maps invitations by moment (the older of two wins) and falls back to no people', async () => {
    set(OWNED, ok([moment('m1', 1, 'owned')]));
    set(INVITES, ok([invite('m1', 'newer'), invite('m1', 'older')]));
    set(PEOPLE, failed);
    const listing = await createMomentSource('u1').list();
    expect(listing.invites.m1?.id).toBe('older');
    expect(listing.people).toEqual({});
  });

  it('reads the invitations once and leaves the playback tokens to the showing', async () => {
    const video = { type: 'video', video_uid: 'a'.repeat(32) };
    set(OWNED, ok([{ ...moment('m1', 1, 'owned'), media: [video] }]));
    set(INVITES, ok([invite('m1', 'i1')]));
    const listing = await createMomentSource('u1').list();
    const invitationReads = filters.filter(
      ({ table, columns, filter, args }) =>
        `${table}:${columns}` === INVITES && filter === 'eq' && args[0] === 'user_id',
    );
    expect(invitationReads).toHaveLength(1);
    expect(listing.invites.m1?.id).toBe('i1');
    expect(invoke).not.toHaveBeenCalled();

    await prefetchListingTokens(listing);
    expect(invoke).toHaveBeenCalledExactlyOnceWith('stream-sign', { body: { moment_ids: ['m1'] } });
  });

  it('gives an empty invitation map when they cannot be read', async () => {
    set(OWNED, ok([moment('m1', 1, 'owned')]));
    set(INVITES, failed);
    const listing = await createMomentSource('u1').list();
    expect(listing.invites).toEqual({});
    expect(listing.people).toEqual({ m1: [] });
  });
});
