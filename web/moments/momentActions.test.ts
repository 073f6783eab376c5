import { beforeEach, describe, expect, it, vi } from 'vitest';
import { me, moment } from '../test-support/fakeMomentSource.ts';
import { createMomentSource } from './momentSource.ts';

const calls = vi.hoisted(() => {
  const call = () => vi.fn(async (..._args: unknown[]): Promise<unknown> => undefined);
  return {
    updateMoment: call(),
    deleteMoment: call(),
    duplicateMoment: call(),
    hideSharedMoment: call(),
    removeCollaborator: call(),
    reportMoment: call(),
    blockUser: call(),
    acceptInvite: call(),
    declineInvite: call(),
    peopleByMoment: call(),
  };
});
vi.mock('./moments.ts', () => ({
  loadMoment: vi.fn(),
  createMoment: vi.fn(),
  newMomentRow: vi.fn(),
  discardEmptyMoment: vi.fn(),
  listMomentsAndInvites: vi.fn(),
  updateMoment: calls.updateMoment,
  deleteMoment: calls.deleteMoment,
  duplicateMoment: calls.duplicateMoment,
}));
vi.mock('../sharing/collaborators.ts', () => ({
  hideSharedMoment: calls.hideSharedMoment,
  removeCollaborator: calls.removeCollaborator,
  reportMoment: calls.reportMoment,
  blockUser: calls.blockUser,
  acceptInvite: calls.acceptInvite,
  declineInvite: calls.declineInvite,
  peopleByMoment: calls.peopleByMoment,
}));

const source = createMomentSource(me);
const own = moment('a');
const theirs = moment('b', { user_id: 'ben' });

beforeEach(() => vi.clearAllMocks());

describe("the window's actions on a moment", () => {
  it.each([
    [
      'archives its own moment',
      () => source.archive(own),
      'updateMoment',
      ['a', { is_archived: true }],
    ],
    [
      "hides someone else's moment for this user",
      () => source.archive(theirs),
      'hideSharedMoment',
      ['b', me],
    ],
    ['deletes its own moment', () => source.remove(own), 'deleteMoment', ['a']],
    [
      "leaves someone else's moment",
      () => source.remove(theirs),
      'removeCollaborator',
      ['b', { userId: me }],
    ],
    ['duplicates', () => source.duplicate('a'), 'duplicateMoment', ['a']],
    [
      'reports the owner',
      () => source.report(theirs),
      'reportMoment',
      [{ momentId: 'b', reportedUserId: 'ben' }],
    ],
    ['blocks', () => source.block('ben'), 'blockUser', ['ben']],
    ['accepts for this user', () => source.acceptInvite('b'), 'acceptInvite', ['b', me]],
    ['declines for this user', () => source.declineInvite('b'), 'declineInvite', ['b', me]],
  ] as const)('%s', async (_, act, call, args) => {
    await act();
    expect(calls[call]).toHaveBeenCalledWith(...args);
    for (const [name, other] of Object.entries(calls)) {
      if (name !== call) expect(other).not.toHaveBeenCalled();
    }
  });

  it("reads one moment's people, none when the lookup has none for it", async () => {
    calls.peopleByMoment.mockResolvedValueOnce({ b: [{ id: 'p' }] });
    expect(await source.peopleOf(theirs)).toEqual([{ id: 'p' }]);
    expect(calls.peopleByMoment).toHaveBeenCalledWith([{ id: 'b', user_id: 'ben' }], me);
    calls.peopleByMoment.mockResolvedValueOnce({});
    expect(await source.peopleOf(theirs)).toEqual([]);
  });
});
