// People, invitations and moderation with the real client library against keldrin-services.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { actAs, momentOf, newUser, testUserForFile } from '../test-support/dataLayer';
import { servicesForFile, uniquePhone } from '../test-support/services';
import {
  acceptInvite,
  blockUser,
  declineInvite,
  hideSharedMoment,
  inviteCollaborator,
  listCollaboratedMoments,
  listCollaborators,
  listPendingInvites,
  peopleByMoment,
  removeCollaborator,
  reportMoment,
} from './collaborators';

vi.mock('../backend/client.ts', () => import('../test-support/backendProxy.ts'));

const services = servicesForFile();
const owner = testUserForFile(services);
const guest = testUserForFile(services);

beforeEach(() => {
  actAs(owner);
});

describe('inviting, listing and removing people', () => {
  it('keeps an unclaimed phone invitation until it is removed by its number', async () => {
    const moment = await momentOf(owner, 'PHONE');
    const phone = uniquePhone();
    await inviteCollaborator(moment.id, phone);
    const rows = await listCollaborators(moment.id);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ user_id: null, phone_number: phone, status: 'pending' });

    const people = await peopleByMoment([moment], owner.userId);
    expect(people[moment.id]?.map((row) => row.phone_number)).toEqual([phone]);

    await removeCollaborator(moment.id, { phoneNumber: phone });
    expect(await listCollaborators(moment.id)).toEqual([]);
  });

  it('removes a claimed invitation by user, not by number alone', async () => {
    const moment = await momentOf(owner, 'CLAIMED');
    await inviteCollaborator(moment.id, guest.phone);
    await removeCollaborator(moment.id, { phoneNumber: guest.phone });
    expect((await listCollaborators(moment.id)).map((row) => row.user_id)).toEqual([guest.userId]);
    await removeCollaborator(moment.id, { userId: guest.userId });
    expect(await listCollaborators(moment.id)).toEqual([]);
  });

  it('refuses a removal without a target, before any request', async () => {
    owner.requests.length = 0;
    await expect(removeCollaborator('m', {})).rejects.toThrow(
      'removeCollaborator: need userId or phoneNumber',
    );
    expect(owner.requests).toEqual([]);
  });

  it.each([
    ['the owner themself', () => owner.phone, 'cannot_invite_self'],
    ['a number that is not one', () => 'not-a-phone', 'invalid_phone'],
  ])('refuses to invite %s', async (_label, phone, code) => {
    const moment = await momentOf(owner, 'REFUSALS');
    await expect(inviteCollaborator(moment.id, phone())).rejects.toMatchObject({
      message: expect.stringContaining(code),
    });
  });

  it('refuses an invitation by someone who is not the owner', async () => {
    const moment = await momentOf(owner, 'NOT YOURS');
    actAs(guest);
    await expect(inviteCollaborator(moment.id, uniquePhone())).rejects.toMatchObject({
      message: expect.stringContaining('not_owner'),
    });
  });
});

describe('peopleByMoment', () => {
  it('puts the owner first for someone else’s moment and never lists the viewer', async () => {
    const theirs = await momentOf(owner, 'THEIRS');
    const mine = await momentOf(guest, 'MINE');
    actAs(owner);
    await inviteCollaborator(theirs.id, guest.phone);
    actAs(guest);
    await acceptInvite(theirs.id, guest.userId);
    guest.requests.length = 0;

    const people = await peopleByMoment([theirs, mine], guest.userId);
    expect(Object.keys(people).sort()).toEqual([mine.id, theirs.id].sort());
    expect(people[mine.id]).toEqual([]);
    expect(people[theirs.id]).toEqual([
      {
        id: `owner:${theirs.id}`,
        user_id: owner.userId,
        phone_number: null,
        moment_id: theirs.id,
        status: 'accepted',
        created_at: '',
        profile: expect.objectContaining({ id: owner.userId }),
      },
    ]);
    // The viewer's own moments need no profile lookup.
    guest.requests.length = 0;
    await peopleByMoment([mine], guest.userId);
    expect(guest.requests.filter((url) => url.includes('/rest/v1/profiles'))).toEqual([]);
    expect(await peopleByMoment([], guest.userId)).toEqual({});
  });
});

describe('invitations of the signed-in user', () => {
  it('lists pending invitations newest first, answers them, and previews them meanwhile', async () => {
    const invitee = await newUser(services);
    const older = await momentOf(owner, 'OLDER');
    const newer = await momentOf(owner, 'NEWER');
    actAs(owner);
    await inviteCollaborator(older.id, invitee.phone);
    await inviteCollaborator(newer.id, invitee.phone);

    actAs(invitee);
    const invites = await listPendingInvites(invitee.userId);
    expect(invites.map((invite) => invite.moment_id)).toEqual([newer.id, older.id]);
    expect(invites[0]).toMatchObject({ invited_by: owner.userId });
    expect(typeof invites[0]?.inviter_name).toBe('string');

    const shared = await listCollaboratedMoments(invitee.userId);
    expect(shared.map((entry) => [entry.status, entry.moment.title]).sort()).toEqual([
      ['pending', 'NEWER'],
      ['pending', 'OLDER'],
    ]);
    expect(shared[0]?.moment).toMatchObject({ media: [], body: null, is_archived: false });

    await acceptInvite(older.id, invitee.userId);
    await declineInvite(newer.id, invitee.userId);
    expect(await listPendingInvites(invitee.userId)).toEqual([]);
    const after = await listCollaboratedMoments(invitee.userId);
    expect(after.map((entry) => [entry.status, entry.moment.id])).toEqual([['accepted', older.id]]);

    await hideSharedMoment(older.id, invitee.userId);
    expect(await listCollaboratedMoments(invitee.userId)).toEqual([]);
    expect((await listCollaboratedMoments(invitee.userId, { hidden: true })).length).toBe(1);
  });
});

describe('moderation', () => {
  it('reports a moment, with or without a reason', async () => {
    const moment = await momentOf(owner, 'REPORTED');
    actAs(guest);
    await expect(
      reportMoment({ momentId: moment.id, reportedUserId: owner.userId }),
    ).resolves.toBeUndefined();
    await expect(
      reportMoment({ momentId: moment.id, reportedUserId: owner.userId, reason: 'spam' }),
    ).resolves.toBeUndefined();
  });

  it('blocks a person, who then cannot invite the user', async () => {
    const blocker = await newUser(services);
    actAs(blocker);
    await blockUser(owner.userId);
    const moment = await momentOf(owner, 'BLOCKED');
    await inviteCollaborator(moment.id, blocker.phone).catch(() => undefined);
    actAs(blocker);
    expect(await listPendingInvites(blocker.userId)).toEqual([]);
  });
});
