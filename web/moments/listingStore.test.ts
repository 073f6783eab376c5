import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PhotoItem } from '../backend/records.ts';
import {
  expectFocusRefreshSchedule,
  fakeSource,
  ids,
  listingOf,
  listingOfIds,
  moment,
} from '../test-support/fakeMomentSource.ts';
import { ListingStore, REFRESH_INTERVAL_MS } from './listingStore.ts';
import type { MomentListing, MomentSource } from './momentSource.ts';

let clock = 0;
const shown = vi.fn();

async function started(source: Pick<MomentSource, 'list'>) {
  const store = new ListingStore(source, { shown, now: () => clock });
  store.start();
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
  shown.mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the first listing and its selection', () => {
  it.each([
    ['the first ordinary card after invitations', ['a', 'b', 'c', 'd'], ['a', 'b', 'c'], 'd'],
    ['nothing when every card is an invitation', ['a', 'b'], ['a', 'b'], null],
    ['nothing in an empty list', [], [], null],
  ])('selects %s', async (_, all, invited, selected) => {
    const listing = listingOfIds(all, invited);
    const store = await started(fakeSource(listing));
    expect(store.state.selectedId).toBe(selected);
    expect(shown).toHaveBeenCalledWith(listing);
  });

  it('keeps a selection made before it answered', async () => {
    const source = fakeSource(listingOfIds(['a', 'b']));
    const store = new ListingStore(source, { shown });
    store.select('b');
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.selectedId).toBe('b');
  });

  it('is no empty list when it fails: it is tried again, at once when the window comes back', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const source = fakeSource(new Error('offline'), new Error('offline'), listingOfIds(['a']));
    const store = await started(source);
    expect(store.state).toEqual({ listing: null, listFailed: true, selectedId: null });
    expect(error).toHaveBeenCalledWith('[MainWindow] list failed:', expect.any(Error));
    await vi.advanceTimersByTimeAsync(1000);
    expect(source.list).toHaveBeenCalledTimes(2);
    await store.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(source.list).toHaveBeenCalledTimes(3);
    expect(store.state).toMatchObject({ listFailed: false, selectedId: 'a' });
    expect(ids(store.listing)).toEqual(['a']);
  });

  it('tries no more once stopped, and lists afresh when started again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const source = fakeSource(new Error('offline'), listingOfIds(['a']));
    const store = await started(source);
    store.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(source.list).toHaveBeenCalledTimes(1);
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(ids(store.listing)).toEqual(['a']);
  });

  it('is there from the start when it answered before the window was made', async () => {
    const early = listingOfIds(['a', 'b'], ['a']);
    const source = { ...fakeSource(listingOfIds(['c'])), takeAnswered: () => early };
    const store = new ListingStore(source, { shown, now: () => clock });
    // The window's first frame already has the cards.
    expect(store.state).toEqual({ listing: early, listFailed: false, selectedId: 'b' });
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(source.list).not.toHaveBeenCalled();
    expect(shown).toHaveBeenCalledTimes(1);
    expect(shown).toHaveBeenCalledWith(early);
    store.stop();
    store.start();
    expect(shown).toHaveBeenCalledTimes(1);
  });
});

describe('reading the list again', () => {
  it('a later failed reload or refresh keeps the list that is shown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const source = fakeSource(listingOfIds(['a']), new Error('offline'));
    const store = await started(source);
    await store.reload();
    clock += REFRESH_INTERVAL_MS + 1;
    await store.refresh();
    expect(source.list).toHaveBeenCalledTimes(3);
    expect(ids(store.listing)).toEqual(['a']);
    expect(store.state.listFailed).toBe(false);
  });

  it.each([
    ['stays on a card still listed', ['a', 'b'], [], 'b', 'b'],
    ['moves to the first card when its card left', ['a', 'c'], [], 'b', 'a'],
    ['moves off a card that became an invitation', ['a', 'b'], ['b'], 'b', 'a'],
  ])('a reload %s', async (_, after, invited, selected, next) => {
    const source = fakeSource(listingOfIds(['a', 'b']), listingOfIds(after, invited));
    const store = await started(source);
    store.select(selected);
    await store.reload();
    expect(store.state.selectedId).toBe(next);
  });

  it('on focus lists no sooner than five seconds after the start, and then at most every five', async () => {
    const source = fakeSource(listingOfIds(['a']));
    const store = await started(source);
    const focusAfter = async (ms: number) => {
      clock += ms;
      await store.refresh();
    };
    await expectFocusRefreshSchedule(source.list, focusAfter);
  });

  it('on focus drops its answer when the title was typed while it ran', async () => {
    let answer: (listing: MomentListing) => void = () => undefined;
    const source = fakeSource(listingOf([moment('a')]));
    const store = await started(source);
    source.list.mockReturnValueOnce(new Promise((done) => (answer = done)));
    clock += 6000;
    const refreshed = store.refresh();
    store.patch('a', { title: 'TYPED' });
    answer(listingOf([moment('a', { title: 'OLD' })]));
    await refreshed;
    expect(store.listing?.moments[0]?.title).toBe('TYPED');
  });
});

describe('remove', () => {
  it.each([
    ['the next ordinary card', ['a', 'b', 'c', 'd'], ['c'], 'b', 'd'],
    ['the nearest ordinary card before the last', ['a', 'b', 'c'], [], 'c', 'b'],
    ['nothing when it was the only card', ['a'], [], 'a', null],
    ['the nearest before when only invitations follow', ['a', 'b', 'c'], ['c'], 'b', 'a'],
  ])('moves the selection to %s', async (_, all, invited, removed, next) => {
    const store = await started(fakeSource(listingOfIds(all, invited)));
    store.select(removed);
    store.remove(removed);
    expect(store.state.selectedId).toBe(next);
    expect(ids(store.listing)).toEqual(all.filter((id) => id !== removed));
  });

  it('keeps another selection; a discarded moment leaves without moving it', async () => {
    const store = await started(fakeSource(listingOfIds(['a', 'b', 'c'])));
    store.select('a');
    store.remove('b');
    expect(store.state.selectedId).toBe('a');
    store.drop('a');
    expect(ids(store.listing)).toEqual(['c']);
    expect(store.state.selectedId).toBe('a');
  });
});

describe('changes made here', () => {
  it('a new moment goes first; a copy from the backend also gets its playback tokens', async () => {
    const store = await started(fakeSource(listingOfIds(['a'])));
    shown.mockClear();
    store.add(moment('new'));
    expect(shown).not.toHaveBeenCalled();
    store.add(moment('copy'), true);
    expect(ids(store.listing)).toEqual(['copy', 'new', 'a']);
    expect(ids(shown.mock.calls[0]![0])).toEqual(['copy', 'new', 'a']);
  });

  it("a finished upload merges into the listed moment's media", async () => {
    const store = await started(fakeSource(listingOfIds(['a', 'b'])));
    const photo = { type: 'photo', url: 'https://x/p.jpg', taken_at: null } as unknown as PhotoItem;
    store.mergeMedia('b', photo);
    expect(store.listing?.moments[1]?.media).toEqual([photo]);
    store.mergeMedia('gone', photo);
    expect(store.listing?.moments[0]?.media).toEqual([]);
  });

  it('tells its listeners of every change until they leave', async () => {
    const store = await started(fakeSource(listingOfIds(['a'])));
    const listener = vi.fn();
    const leave = store.subscribe(listener);
    store.patch('a', { title: 'NEW' });
    expect(listener).toHaveBeenLastCalledWith(store.state);
    leave();
    store.setPeople('a', []);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a patch', (store: ListingStore) => store.patch('b', { title: 'NEW' }), ['b'], false],
    ['an upload', (store: ListingStore) => store.mergeMedia('b', {} as PhotoItem), ['b'], false],
    ['a removal', (store: ListingStore) => store.remove('b'), ['b'], true],
    ['a new moment', (store: ListingStore) => store.add(moment('d')), [], true],
    ['a selection', (store: ListingStore) => store.select('c'), [], true],
    ['their people', (store: ListingStore) => store.setPeople('b', []), [], true],
    ['a new list', (store: ListingStore) => void store.reload(), ['a', 'b', 'c'], true],
  ])(
    'after %s tells only the cards whose moment changed, and draws the window anew only when more did',
    async (_, change, told, viewChanges) => {
      const store = await started(
        fakeSource(listingOfIds(['a', 'b', 'c']), listingOfIds(['a', 'b', 'c'])),
      );
      const heard: string[] = [];
      for (const id of ['a', 'b', 'c']) store.subscribeMoment(id, () => heard.push(id));
      const view = store.view;
      change(store);
      await vi.advanceTimersByTimeAsync(0);
      expect(heard).toEqual(told);
      expect(store.view !== view).toBe(viewChanges);
      for (const id of ['a', 'b', 'c'])
        expect(store.moment(id)).toBe(store.listing?.moments.find((m) => m.id === id));
    },
  );
});
