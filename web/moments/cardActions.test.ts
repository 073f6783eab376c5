import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConfirmOptions } from '../kit/dialogStore.ts';
import {
  fakeSource,
  ids,
  invite,
  listingOf,
  listingOfIds,
  me,
  moment,
  type FakeSource,
} from '../test-support/fakeMomentSource.ts';
import { CardActions } from './cardActions.ts';
import { cardActionTexts as texts } from './cardMenu.tsx';
import { ListingStore } from './listingStore.ts';
import type { MomentListing } from './momentSource.ts';
import { patient } from '../test-support/waits.ts';

const refused = { message: 'permission denied', code: '42501' };

async function setUp(listing: MomentListing, answers: boolean[] = []) {
  const source: FakeSource = fakeSource(listing);
  const store = new ListingStore(source, { shown: () => undefined });
  store.start();
  await vi.waitFor(() => expect(store.listing).not.toBeNull(), { ...patient, interval: 1 });
  const dialogs = {
    confirm: vi.fn(async (_options: ConfirmOptions) => answers.shift() ?? true),
    alert: vi.fn(async (_title: string, _message: string) => undefined),
  };
  const openShare = vi.fn();
  const removed = vi.fn();
  const actions = new CardActions({
    userId: me,
    actions: source,
    store,
    dialogs,
    texts,
    openShare,
    removed,
  });
  return { source, store, dialogs, openShare, removed, actions };
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));

describe('share', () => {
  it("explains why someone else's private moment cannot be shared; opens a public one", async () => {
    const { actions, dialogs, openShare } = await setUp(listingOfIds(['a', 'b']));
    actions.share(moment('b', { user_id: 'ben' }));
    expect(dialogs.alert).toHaveBeenCalledWith(
      'Private Moment',
      'This moment is set to private by the owner. Only the owner can enable link sharing.',
    );
    expect(openShare).not.toHaveBeenCalled();
    const open = moment('b', { user_id: 'ben', is_public: true });
    actions.share(open);
    actions.share(moment('a'));
    expect(openShare.mock.calls).toEqual([[open], [moment('a')]]);
  });
});

describe('the changes the list shows at once', () => {
  it.each([
    ['archive', 'archive'],
    ['delete', 'remove'],
  ] as const)('%s takes the card away at once and calls %s', async (name, call) => {
    const { actions, source, store, removed } = await setUp(listingOfIds(['a', 'b']));
    await actions[name](moment('a'));
    expect(source[call]).toHaveBeenCalledWith(moment('a'));
    expect(ids(store.listing)).toEqual(['b']);
    expect(removed).toHaveBeenCalledWith('a');
  });

  it.each([
    ['archive', 'archive'],
    ['delete', 'remove'],
    ['duplicate', 'duplicate'],
  ] as const)(
    "a refused %s shows the backend's message and the reload brings the list back",
    async (name, call) => {
      const { actions, source, store, dialogs } = await setUp(listingOfIds(['a', 'b']));
      source[call].mockRejectedValueOnce(refused);
      await actions[name](moment('a'));
      expect(dialogs.alert).toHaveBeenCalledWith('Error', 'permission denied');
      await vi.waitFor(() => expect(source.list).toHaveBeenCalledTimes(2), patient);
      expect(ids(store.listing)).toEqual(['a', 'b']);
    },
  );

  it('a duplicate goes first in the list', async () => {
    const { actions, source, store } = await setUp(listingOfIds(['a']));
    await actions.duplicate(moment('a'));
    expect(source.duplicate).toHaveBeenCalledWith('a');
    expect(ids(store.listing)).toEqual(['a-copy', 'a']);
  });
});

describe('what is asked first', () => {
  it.each([
    ['delete', moment('a'), texts.deleteOwn, 'remove'],
    ['delete', moment('a', { user_id: 'ben' }), texts.removeShared, 'remove'],
    ['report', moment('a', { user_id: 'ben' }), texts.report, 'report'],
    ['block', moment('a', { user_id: 'ben' }), texts.block, 'block'],
  ] as const)(
    '%s of %o asks first and does nothing when cancelled',
    async (name, card, question, call) => {
      const { actions, source, dialogs, store } = await setUp(listingOfIds(['a']), [false]);
      await actions[name](card);
      expect(dialogs.confirm).toHaveBeenCalledWith(question);
      expect(source[call]).not.toHaveBeenCalled();
      expect(ids(store.listing)).toEqual(['a']);
    },
  );

  it('a report thanks when it went through and names the failure when not', async () => {
    const { actions, source, dialogs } = await setUp(listingOfIds(['a']));
    const card = moment('a', { user_id: 'ben' });
    await actions.report(card);
    expect(source.report).toHaveBeenCalledWith(card);
    expect(dialogs.alert).toHaveBeenLastCalledWith(
      'Thanks for the report',
      "We'll review this moment shortly.",
    );
    source.report.mockRejectedValueOnce(new Error('down'));
    await actions.report(card);
    expect(dialogs.alert).toHaveBeenLastCalledWith('Error', 'down');
    expect(source.list).toHaveBeenCalledTimes(1);
  });

  it("blocking a moment's owner reads the list again, whether or not it went through", async () => {
    const { actions, source, dialogs } = await setUp(listingOfIds(['a']));
    await actions.block(moment('a', { user_id: 'ben' }));
    expect(source.block).toHaveBeenCalledWith('ben');
    expect(source.list).toHaveBeenCalledTimes(2);
    source.block.mockRejectedValueOnce(refused);
    await actions.block(moment('a', { user_id: 'ben' }));
    expect(dialogs.alert).toHaveBeenCalledWith('Error', 'permission denied');
    await vi.waitFor(() => expect(source.list).toHaveBeenCalledTimes(3), patient);
  });
});

describe('invitations', () => {
  it('accepting reads the list again; a failed answer only says why', async () => {
    const { actions, source, dialogs } = await setUp(listingOf([moment('a')], [invite('a')]));
    await actions.acceptInvitation('a');
    expect(source.acceptInvite).toHaveBeenCalledWith('a');
    expect(source.list).toHaveBeenCalledTimes(2);
    source.acceptInvite.mockRejectedValueOnce(new Error('gone'));
    await actions.acceptInvitation('a');
    expect(dialogs.alert).toHaveBeenCalledWith('Error', 'gone');
    expect(source.list).toHaveBeenCalledTimes(2);
  });

  it('declining an invitation from a named inviter offers to block them', async () => {
    const { actions, source, store, dialogs } = await setUp(
      listingOf([moment('a')], [invite('a')]),
    );
    await actions.declineInvitation('a');
    expect(source.declineInvite).toHaveBeenCalledWith('a');
    expect(ids(store.listing)).toEqual([]);
    expect(dialogs.confirm).toHaveBeenCalledWith({
      title: 'Invite declined',
      message: "Block Cleo? They won't be able to invite you again. They aren't told.",
      confirmLabel: 'Block',
      cancelLabel: 'Not now',
      destructive: true,
    });
    await vi.waitFor(() => expect(source.block).toHaveBeenCalledWith('cleo'), patient);
  });

  it("a failed block of the inviter says it couldn't block and reads nothing again", async () => {
    const { actions, source, dialogs } = await setUp(listingOf([moment('a')], [invite('a')]));
    source.block.mockRejectedValueOnce(new Error('down'));
    await actions.declineInvitation('a');
    await vi.waitFor(
      () => expect(dialogs.alert).toHaveBeenCalledWith("Couldn't block", 'down'),
      patient,
    );
    expect(source.list).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['whose inviter is not named asks nothing', null, ''],
    ['that failed keeps its card and says why', new Error('gone'), 'cleo'],
  ])('declining an invitation %s', async (_, failure, inviter) => {
    const { actions, source, store, dialogs } = await setUp(
      listingOf([moment('a')], [invite('a', inviter)]),
    );
    if (failure) source.declineInvite.mockRejectedValueOnce(failure);
    await actions.declineInvitation('a');
    expect(dialogs.confirm).not.toHaveBeenCalled();
    expect(ids(store.listing)).toEqual(failure ? ['a'] : []);
    if (failure) expect(dialogs.alert).toHaveBeenCalledWith('Error', 'gone');
  });
});

describe('reloadPeople', () => {
  it('puts the people of a listed moment in the listing and ignores a failure', async () => {
    const { actions, source, store } = await setUp(listingOfIds(['a']));
    const person = { id: 'p', user_id: 'ben' } as never;
    source.peopleOf.mockResolvedValueOnce([person]);
    actions.reloadPeople('a');
    await vi.waitFor(() => expect(store.listing?.people).toEqual({ a: [person] }), patient);
    source.peopleOf.mockRejectedValueOnce(new Error('down'));
    actions.reloadPeople('a');
    actions.reloadPeople('gone');
    expect(source.peopleOf).toHaveBeenCalledTimes(2);
  });
});
