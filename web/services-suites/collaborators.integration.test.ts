// The collaborator, invitation and moderation calls, with the page's column lists and filters.
import { describe, expect, it } from 'vitest';
import { servicesForFile, type SignedInUser, signIn, uniquePhone } from '../test-support/services';

const COLLABORATOR_COLUMNS =
  'id, user_id, phone_number, moment_id, status, created_at, profile:profiles!moment_collaborators_user_id_fkey(id, username, last_name, avatar_url)';
const INVITE_COLUMNS =
  'id, moment_id, invited_by, created_at, inviter:profiles!moment_collaborators_invited_by_fkey(username)';

const services = servicesForFile({ seed: true });

async function newMoment(user: SignedInUser, extra: object = {}) {
  const { data, error } = await user.client
    .from('moments')
    .insert({ user_id: user.userId, title: '', media: [], ...extra })
    .select()
    .single();
  if (error) throw new Error(JSON.stringify(error));
  return data as { id: string; user_id: string };
}

async function invite(by: SignedInUser, momentId: string, phone: string) {
  return by.client.rpc('invite_collaborator', { p_moment_id: momentId, p_phone: phone });
}

describe('inviteCollaborator', () => {
  it('makes a pending row for a known account, and one by number for an unknown one', async () => {
    const owner = await signIn(services, uniquePhone());
    const friend = await signIn(services, uniquePhone());
    const moment = await newMoment(owner);
    const stranger = uniquePhone();
    expect((await invite(owner, moment.id, friend.phone)).error).toBeNull();
    expect((await invite(owner, moment.id, stranger)).error).toBeNull();
    // Inviting the same number twice keeps one row.
    expect((await invite(owner, moment.id, stranger)).error).toBeNull();

    const { data, error } = await owner.client
      .from('moment_collaborators')
      .select(COLLABORATOR_COLUMNS)
      .eq('moment_id', moment.id)
      .order('created_at', { ascending: true });
    expect(error).toBeNull();
    expect(data).toHaveLength(2);
    expect(data![0]).toMatchObject({
      user_id: friend.userId,
      phone_number: friend.phone,
      status: 'pending',
      profile: { id: friend.userId, username: null, last_name: null, avatar_url: null },
    });
    expect(data![1]).toMatchObject({ user_id: null, phone_number: stranger, profile: null });
  });

  it.each([
    ['cannot_invite_self', 'own'],
    ['invalid_phone', '+12'],
    ['not_owner', 'someone else'],
  ])('refuses with a message containing %s', async (code, kind) => {
    const owner = await signIn(services, uniquePhone());
    const other = await signIn(services, uniquePhone());
    const moment = await newMoment(owner);
    const by = kind === 'someone else' ? other : owner;
    const phone = kind === 'own' ? owner.phone : kind === '+12' ? '+12' : uniquePhone();
    const { error } = await invite(by, moment.id, phone);
    expect(error?.message).toContain(code);
  });

  it('attaches invitations by number to the account that signs in with it', async () => {
    const owner = await signIn(services, uniquePhone());
    const moment = await newMoment(owner);
    const phone = uniquePhone();
    await invite(owner, moment.id, phone);
    const newcomer = await signIn(services, phone);
    const { data } = await newcomer.client
      .from('moment_collaborators')
      .select('moment_id, status')
      .eq('user_id', newcomer.userId);
    expect(data).toEqual([{ moment_id: moment.id, status: 'pending' }]);
  });
});

describe('pending invitations', () => {
  it('lists them newest first with the inviter name, previews them, and answers them', async () => {
    const ava = await signIn(services, '+15550100001'); // seeded: one invitation from Cleo
    const owner = await signIn(services, uniquePhone());
    const nameless = await newMoment(owner, { title: 'NEWER' });
    await invite(owner, nameless.id, ava.phone);

    const pending = await ava.client
      .from('moment_collaborators')
      .select(INVITE_COLUMNS)
      .eq('user_id', ava.userId)
      .eq('status', 'pending')
      .order('created_at', { ascending: false });
    expect(pending.error).toBeNull();
    const rows = pending.data as unknown as {
      moment_id: string;
      inviter: { username: string | null } | null;
    }[];
    expect(rows.map((r) => r.inviter?.username ?? null)).toEqual([null, 'Cleo']);
    expect(rows[0]!.moment_id).toBe(nameless.id);

    // The invitee cannot read the moment itself before accepting; the preview shows it.
    const before = await ava.client.from('moments').select('id').eq('id', nameless.id);
    expect(before.data).toEqual([]);
    const previews = await ava.client.rpc('get_my_invite_previews');
    expect(previews.error).toBeNull();
    expect(previews.data[0]).toEqual({
      id: nameless.id,
      user_id: owner.userId,
      title: 'NEWER',
      is_public: false,
      created_at: expect.any(String),
      text_variant: 'sand',
    });

    const accepted = await ava.client
      .from('moment_collaborators')
      .update({ status: 'accepted' })
      .eq('moment_id', nameless.id)
      .eq('user_id', ava.userId);
    expect(accepted.error).toBeNull();
    const shared = await ava.client
      .from('moment_collaborators')
      .select('status, moment:moments(*)')
      .eq('user_id', ava.userId)
      .eq('status', 'accepted')
      .eq('is_hidden', false);
    const entries = shared.data as unknown as { moment: { id: string } | null }[];
    expect(entries.map((e) => e.moment?.id)).toContain(nameless.id);

    const hidden = await ava.client
      .from('moment_collaborators')
      .update({ is_hidden: true })
      .eq('moment_id', nameless.id)
      .eq('user_id', ava.userId);
    expect(hidden.error).toBeNull();
    const visible = await ava.client
      .from('moment_collaborators')
      .select('moment_id')
      .eq('user_id', ava.userId)
      .eq('status', 'accepted')
      .eq('is_hidden', false);
    expect((visible.data ?? []).map((r) => r.moment_id)).not.toContain(nameless.id);
  });

  it('declines by deleting the own row', async () => {
    const owner = await signIn(services, uniquePhone());
    const invitee = await signIn(services, uniquePhone());
    const moment = await newMoment(owner);
    await invite(owner, moment.id, invitee.phone);
    const { error } = await invitee.client
      .from('moment_collaborators')
      .delete()
      .eq('moment_id', moment.id)
      .eq('user_id', invitee.userId);
    expect(error).toBeNull();
    const left = await owner.client
      .from('moment_collaborators')
      .select('id')
      .eq('moment_id', moment.id);
    expect(left.data).toEqual([]);
  });
});

describe('removeCollaborator and peopleByMoment', () => {
  it('removes an unclaimed invitation by number and a claimed one by user', async () => {
    const owner = await signIn(services, uniquePhone());
    const friend = await signIn(services, uniquePhone());
    const moment = await newMoment(owner);
    const stranger = uniquePhone();
    await invite(owner, moment.id, friend.phone);
    await invite(owner, moment.id, stranger);

    // By number alone, a claimed row is not touched.
    await owner.client
      .from('moment_collaborators')
      .delete()
      .eq('moment_id', moment.id)
      .eq('phone_number', friend.phone)
      .is('user_id', null);
    await owner.client
      .from('moment_collaborators')
      .delete()
      .eq('moment_id', moment.id)
      .eq('phone_number', stranger)
      .is('user_id', null);
    const rows = await owner.client
      .from('moment_collaborators')
      .select('user_id')
      .eq('moment_id', moment.id);
    expect(rows.data).toEqual([{ user_id: friend.userId }]);

    await owner.client
      .from('moment_collaborators')
      .delete()
      .eq('moment_id', moment.id)
      .eq('user_id', friend.userId);
    const after = await owner.client
      .from('moment_collaborators')
      .select('id')
      .eq('moment_id', moment.id);
    expect(after.data).toEqual([]);
  });

  it('reads people of many moments and the owners’ profiles in one query each', async () => {
    const ava = await signIn(services, '+15550100001');
    const ben = await signIn(services, '+15550100002');
    const shared = await ben.client
      .from('moment_collaborators')
      .select('moment_id')
      .eq('user_id', ben.userId)
      .eq('status', 'accepted');
    const momentIds = (shared.data ?? []).map((r) => r.moment_id as string);
    expect(momentIds).toHaveLength(1);
    const people = await ben.client
      .from('moment_collaborators')
      .select(COLLABORATOR_COLUMNS)
      .in('moment_id', momentIds)
      .order('created_at', { ascending: true });
    expect(people.error).toBeNull();
    expect(people.data).toHaveLength(1);
    const owners = await ben.client
      .from('profiles')
      .select('id, username, last_name, avatar_url')
      .in('id', [ava.userId]);
    expect(owners.data).toEqual([
      { id: ava.userId, username: 'Ava', last_name: 'Lindqvist', avatar_url: null },
    ]);
  });

  it('answers a people query over hundreds of moment ids (a long request line)', async () => {
    const ben = await signIn(services, '+15550100002');
    const ids = Array.from({ length: 500 }, () => crypto.randomUUID());
    const { status, data } = await ben.client
      .from('moment_collaborators')
      .select(COLLABORATOR_COLUMNS)
      .in('moment_id', ids)
      .order('created_at', { ascending: true });
    expect(status).toBe(200);
    expect(data).toEqual([]);
  });
});

describe('moderation', () => {
  it('stores a report without a reason and never shows it', async () => {
    const user = await signIn(services, uniquePhone());
    const owner = await signIn(services, uniquePhone());
    const moment = await newMoment(owner, { is_public: true });
    const { error, status } = await user.client
      .from('reports')
      .insert({ moment_id: moment.id, reported_user_id: owner.userId, reason: null });
    expect(error).toBeNull();
    expect(status).toBe(201);
    const read = await user.client.from('reports').select('*');
    expect(read.error).toBeNull();
    expect(read.data).toEqual([]);
  });

  it('block_user: each leaves the other’s moments and the blocked cannot invite again', async () => {
    const blocker = await signIn(services, uniquePhone());
    const blocked = await signIn(services, uniquePhone());
    const mine = await newMoment(blocker);
    const theirs = await newMoment(blocked);
    await invite(blocker, mine.id, blocked.phone);
    await invite(blocked, theirs.id, blocker.phone);

    const { error } = await blocker.client.rpc('block_user', { p_blocked_id: blocked.userId });
    expect(error).toBeNull();
    for (const [user, momentId] of [
      [blocker, mine.id],
      [blocked, theirs.id],
    ] as const) {
      const rows = await user.client
        .from('moment_collaborators')
        .select('id')
        .eq('moment_id', momentId);
      expect(rows.data).toEqual([]);
    }
    // The blocked person is not told: the invitation "succeeds" and creates nothing.
    expect((await invite(blocked, theirs.id, blocker.phone)).error).toBeNull();
    const after = await blocked.client
      .from('moment_collaborators')
      .select('id')
      .eq('moment_id', theirs.id);
    expect(after.data).toEqual([]);
  });
});
