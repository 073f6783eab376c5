import { afterEach, describe, expect, it, vi } from 'vitest';
import { filters, reply, resetFakeBackend, rpc } from '../test-support/fakeBackend';
import { listCollaboratedMoments, listPendingInvites, peopleByMoment } from './collaborators';

vi.mock('../backend/client.ts', async () => ({
  BackendClient: (await import('../test-support/fakeBackend')).fakeBackendClient,
}));

const accepted = { id: 'a1', title: 'ACCEPTED' };
const preview = (id: string) => ({
  id,
  user_id: 'owner',
  title: `T-${id}`,
  is_public: false,
  created_at: '2026-01-02T00:00:00.000Z',
  text_variant: 'dark',
});

afterEach(() => {
  resetFakeBackend();
  vi.restoreAllMocks();
});

describe('listCollaboratedMoments', () => {
  it('adds invitation stubs for pending rows only, in the order of the previews', async () => {
    reply('moment_collaborators', 'status, moment:moments(*)', {
      data: [
        { status: 'accepted', moment: accepted },
        { status: 'accepted', moment: null },
      ],
      error: null,
    });
    reply('moment_collaborators', 'moment_id', {
      data: [{ moment_id: 'p2' }, { moment_id: 'p1' }],
      error: null,
    });
    rpc.mockResolvedValueOnce({ data: [preview('p1'), preview('x'), preview('p2')], error: null });
    const listing = listCollaboratedMoments('u1');
    // Asked for together with the rows, not one round trip after them.
    expect(rpc).toHaveBeenCalledTimes(1);
    const entries = await listing;
    expect(entries.map((entry) => [entry.status, entry.moment.id])).toEqual([
      ['accepted', 'a1'],
      ['pending', 'p1'],
      ['pending', 'p2'],
    ]);
    expect(entries[1]?.moment).toEqual({
      id: 'p1',
      user_id: 'owner',
      title: 'T-p1',
      body: null,
      photo_url: null,
      photo_urls: [],
      media: [],
      tags: [],
      is_public: false,
      is_archived: false,
      created_at: '2026-01-02T00:00:00.000Z',
      updated_at: '2026-01-02T00:00:00.000Z',
      text_variant: 'dark',
      blocks: [],
    });
  });

  it('falls back to the accepted shares, with one warning, when the previews fail', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    reply('moment_collaborators', 'status, moment:moments(*)', {
      data: [{ status: 'accepted', moment: accepted }],
      error: null,
    });
    reply('moment_collaborators', 'moment_id', { data: [{ moment_id: 'p1' }], error: null });
    rpc.mockResolvedValueOnce({ data: null, error: { message: 'rpc down' } });
    const entries = await listCollaboratedMoments('u1');
    expect(entries.map((entry) => entry.moment.id)).toEqual(['a1']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[collaborators] get_my_invite_previews failed:', 'rpc down');
  });

  it('uses no previews without pending rows, and says nothing when they fail', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    reply('moment_collaborators', 'moment_id', { data: null, error: null });
    rpc.mockResolvedValueOnce({ data: null, error: { message: 'rpc down' } });
    expect(await listCollaboratedMoments('u1')).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('listPendingInvites', () => {
  it('names an inviter without a profile or a username "Someone"', async () => {
    const row = { id: 'r', moment_id: 'm', invited_by: 'i', created_at: 't' };
    reply(
      'moment_collaborators',
      'id, moment_id, invited_by, created_at, inviter:profiles!moment_collaborators_invited_by_fkey(username)',
      {
        data: [
          { ...row, inviter: { username: 'Ana' } },
          { ...row, inviter: { username: null } },
          { ...row, inviter: null },
        ],
        error: null,
      },
    );
    const invites = await listPendingInvites('u1');
    expect(invites.map((invite) => invite.inviter_name)).toEqual(['Ana', 'Someone', 'Someone']);
    expect(invites[0]).toEqual({ ...row, inviter_name: 'Ana' });
  });
});

describe('peopleByMoment', () => {
  it('reads the people of many moments in requests of at most 100 ids, sent together', async () => {
    const moments = Array.from({ length: 250 }, (_, i) => ({
      id: `m${i}`,
      user_id: `o${i % 120}`,
    }));
    const people = await peopleByMoment(moments, 'viewer');
    const sizes = (table: string) =>
      filters
        .filter((f) => f.table === table && f.filter === 'in')
        .map((f) => (f.args[1] as string[]).length);
    expect(sizes('moment_collaborators')).toEqual([100, 100, 50]);
    expect(sizes('profiles')).toEqual([100, 20]);
    expect(Object.keys(people)).toHaveLength(250);
  });
});
