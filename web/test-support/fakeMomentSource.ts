// A moment source for the main window's unit tests: listings given in order (an Error fails
// that call; the last answer repeats), every action a mock that succeeds.
import { expect, vi } from 'vitest';
import { REFRESH_INTERVAL_MS } from '../moments/listingStore.ts';
import type { Moment, PendingInvite } from '../backend/records.ts';
import type { MomentActions, MomentListing, MomentSource } from '../moments/momentSource.ts';

export const me = 'ava';

export const moment = (id: string, over: Partial<Moment> = {}) =>
  ({ id, user_id: me, title: id.toUpperCase(), media: [], is_public: false, ...over }) as Moment;

export const invite = (momentId: string, invitedBy = 'cleo'): PendingInvite => ({
  id: `i-${momentId}`,
  moment_id: momentId,
  invited_by: invitedBy,
  inviter_name: 'Cleo',
  created_at: '',
});

export const listingOf = (moments: Moment[], invites: PendingInvite[] = []): MomentListing => ({
  moments,
  people: {},
  invites: Object.fromEntries(invites.map((i) => [i.moment_id, i])),
});

/** The listing of the given ids, where those in `invited` are invitations awaiting an answer. */
export const listingOfIds = (all: string[], invited: string[] = []) =>
  listingOf(
    all.map((id) => moment(id)),
    invited.map((id) => invite(id)),
  );

export const ids = (listing: MomentListing | null) => listing?.moments.map((m) => m.id);

export function fakeSource(...answers: Array<MomentListing | Error>) {
  const list = vi.fn(async () => {
    const answer = answers.length > 1 ? answers.shift()! : answers[0]!;
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const actions = {
    archive: vi.fn(async (_moment: Moment) => undefined),
    remove: vi.fn(async (_moment: Moment) => undefined),
    duplicate: vi.fn(async (momentId: string) => moment(`${momentId}-copy`)),
    report: vi.fn(async (_moment: Moment) => undefined),
    block: vi.fn(async (_userId: string) => undefined),
    acceptInvite: vi.fn(async (_momentId: string) => undefined),
    declineInvite: vi.fn(async (_momentId: string) => undefined),
    peopleOf: vi.fn(async (_moment: Pick<Moment, 'id' | 'user_id'>) => []),
  } satisfies MomentActions;
  return {
    userId: me,
    list,
    load: vi.fn(),
    create: vi.fn(async () => moment('new')),
    discardEmpty: vi.fn(),
    ...actions,
  } satisfies MomentSource & MomentActions;
}

export type FakeSource = ReturnType<typeof fakeSource>;

/**
 * The focus-refresh schedule, from a window that has just listed: no second listing within
 * five seconds of the start, then at most one every five seconds. `focusAfter` moves the
 * clock and brings the window back.
 */
export async function expectFocusRefreshSchedule(
  list: { mock: { calls: unknown[] } },
  focusAfter: (ms: number) => Promise<void>,
): Promise<void> {
  const steps: [number, number][] = [
    [0, 1],
    [3000, 1],
    [3000, 2],
    [2000, 2],
    [REFRESH_INTERVAL_MS, 3],
  ];
  for (const [ms, lists] of steps) {
    if (ms > 0) await focusAfter(ms);
    expect(list.mock.calls).toHaveLength(lists);
  }
}
