import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Moment, PhotoItem } from '../backend/records.ts';
import { closeDialog, DialogStore } from '../kit/dialogStore.ts';
import { emitUploadEvent } from '../media/uploadEvents.ts';
import { REFRESH_INTERVAL_MS } from '../moments/listingStore.ts';
import type { MomentListing } from '../moments/momentSource.ts';
import {
  expectFocusRefreshSchedule,
  fakeSource,
  invite,
  listingOf,
  moment,
  type FakeSource,
} from '../test-support/fakeMomentSource.ts';
import { useMainWindow } from './useMainWindow.ts';

const calls = vi.hoisted(() => ({
  setWindowMinWidth: vi.fn(async (_width: number) => undefined),
}));
vi.mock('../shell/bridge.ts', () => ({ setWindowMinWidth: calls.setWindowMinWidth }));
vi.mock('../moments/momentSource.ts', () => ({ prefetchListingTokens: async () => undefined }));

const sourceListing = fakeSource;

async function mount(source: FakeSource) {
  const view = renderHook(() => useMainWindow(source));
  await act(async () => undefined);
  return view;
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  DialogStore.dialog = null;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('first list and selection', () => {
  it('shows the first list and selects its first ordinary card', async () => {
    const source = sourceListing(listingOf([moment('a'), moment('b')], [invite('a')]));
    const { result } = await mount(source);
    expect(result.current.state.ids).toEqual(['a', 'b']);
    expect(result.current.state.selectedId).toBe('b');
  });

  it('a failed first list is no empty list: it is tried again until it answers', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const source = sourceListing(
      new Error('offline'),
      new Error('offline'),
      listingOf([moment('a')]),
    );
    const { result } = await mount(source);
    expect(result.current.state.ids).toBeNull();
    expect(result.current.state.listFailed).toBe(true);
    expect(error).toHaveBeenCalledWith('[MainWindow] list failed:', expect.any(Error));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(source.list).toHaveBeenCalledTimes(2);
    expect(result.current.state.ids).toBeNull();
    // Coming back to the window tries at once instead of after the 2 s pause.
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(source.list).toHaveBeenCalledTimes(3);
    expect(result.current.state.ids).toEqual(['a']);
    expect(result.current.state.listFailed).toBe(false);
    expect(result.current.state.selectedId).toBe('a');
  });

  it('a later failed reload or refresh keeps the list that is shown', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const source = sourceListing(listingOf([moment('a')]), new Error('offline'));
    const { result } = await mount(source);
    await act(() => result.current.reload());
    await act(async () => {
      vi.advanceTimersByTime(REFRESH_INTERVAL_MS + 1);
      window.dispatchEvent(new Event('focus'));
    });
    expect(source.list).toHaveBeenCalledTimes(3);
    expect(result.current.state.ids).toEqual(['a']);
    expect(result.current.state.listFailed).toBe(false);
  });
});

describe('a card that leaves', () => {
  it('keeps another selection and closes its share panel', async () => {
    const { result } = await mount(sourceListing(listingOf([moment('a'), moment('b')])));
    act(() => result.current.openShare(moment('b')));
    act(() => result.current.select('a'));
    const archive = result.current.cardMenuItems(moment('b'))[0]!;
    await act(async () => archive.onSelect());
    expect(result.current.state.ids).toEqual(['a']);
    expect(result.current.state.selectedId).toBe('a');
    expect(result.current.state.sharingId).toBeNull();
  });
});

describe('refresh when the window comes back', () => {
  async function focusAfter(ms: number) {
    await act(async () => {
      vi.advanceTimersByTime(ms);
      window.dispatchEvent(new Event('focus'));
    });
  }

  it('lists no sooner than five seconds after the window appeared, and then at most every five', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout'] });
    const source = sourceListing(listingOf([moment('a')]));
    await mount(source);
    await expectFocusRefreshSchedule(source.list, focusAfter);
  });

  it('drops its answer when the title was typed while it ran', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    let answer: (listing: MomentListing) => void = () => undefined;
    const source = sourceListing(listingOf([moment('a')]));
    const { result } = await mount(source);
    vi.mocked(source.list).mockReturnValueOnce(new Promise((done) => (answer = done)));
    vi.setSystemTime(Date.now() + 6000);
    act(() => void window.dispatchEvent(new Event('focus')));
    act(() => result.current.patchMoment('a', { title: 'TYPED' }));
    await act(async () => answer(listingOf([moment('a', { title: 'OLD' })])));
    expect(result.current.moments.moment('a')?.title).toBe('TYPED');
  });
});

describe('sidebar and window minimum', () => {
  it.each([
    ['0', false, 560],
    ['1', true, 952],
    ['false', true, 952],
    [null, true, 952],
  ])('stored %j opens it %s with a minimum width of %i', async (stored, open, width) => {
    if (stored !== null) localStorage.setItem('keldrin.sidebarOpen', stored);
    const { result } = await mount(sourceListing(listingOf([])));
    expect(result.current.state.sidebarOpen).toBe(open);
    expect(calls.setWindowMinWidth).toHaveBeenLastCalledWith(width);
  });

  it('the toggle and its shortcut store the new state', async () => {
    const { result } = await mount(sourceListing(listingOf([])));
    act(() => result.current.toggleSidebar());
    expect(localStorage.getItem('keldrin.sidebarOpen')).toBe('0');
    expect(calls.setWindowMinWidth).toHaveBeenLastCalledWith(560);
    const press = new KeyboardEvent('keydown', { code: 'KeyS', ctrlKey: true, altKey: true });
    act(() => void window.dispatchEvent(press));
    expect(localStorage.getItem('keldrin.sidebarOpen')).toBe('1');
    expect(result.current.state.sidebarOpen).toBe(true);
  });
});

describe('new moment', () => {
  it.each([
    ['Ctrl+N', { ctrlKey: true }, 1],
    ['Meta+N', { metaKey: true }, 1],
    ['Ctrl+Meta+N', { ctrlKey: true, metaKey: true }, 1],
    ['Meta+Shift+N', { metaKey: true, shiftKey: true }, 0],
    ['Ctrl+Shift+N', { ctrlKey: true, shiftKey: true }, 0],
    ['Ctrl+Alt+N', { ctrlKey: true, altKey: true }, 0],
    ['N alone', {}, 0],
  ])('%s makes %i moment', async (_, modifiers, made) => {
    const source = sourceListing(listingOf([moment('a')]));
    const { result } = await mount(source);
    const press = new KeyboardEvent('keydown', { code: 'KeyN', cancelable: true, ...modifiers });
    await act(async () => void window.dispatchEvent(press));
    expect(source.create).toHaveBeenCalledTimes(made);
    expect(press.defaultPrevented).toBe(made === 1);
    if (made) {
      expect(result.current.state.ids).toEqual(['new', 'a']);
      expect(result.current.state.selectedId).toBe('new');
      expect(result.current.state.freshId).toBe('new');
    }
  });

  it('runs one create at a time', async () => {
    const source = sourceListing(listingOf([]));
    let made: (m: Moment) => void = () => undefined;
    vi.mocked(source.create).mockReturnValue(new Promise((done) => (made = done)));
    const { result } = await mount(source);
    act(() => void result.current.createNewMoment());
    act(() => void result.current.createNewMoment());
    expect(result.current.state.creating).toBe(true);
    await act(async () => made(moment('new')));
    expect(source.create).toHaveBeenCalledTimes(1);
    expect(result.current.state.creating).toBe(false);
  });
});

describe('card menu', () => {
  it("explains why someone else's private moment cannot be shared; opens a public one", async () => {
    const { result } = await mount(sourceListing(listingOf([moment('a'), moment('b')])));
    act(() => result.current.openShare(moment('b', { user_id: 'ben' })));
    expect(DialogStore.dialog?.title).toBe('Private Moment');
    expect(DialogStore.dialog?.message).toBe(
      'This moment is set to private by the owner. Only the owner can enable link sharing.',
    );
    expect(result.current.state.sharingId).toBeNull();
    act(() => result.current.openShare(moment('b', { user_id: 'ben', is_public: true })));
    expect(result.current.state.sharingId).toBe('b');
    expect(result.current.state.selectedId).toBe('b');
  });

  it("a refused Archive shows the backend's message and the reload brings the card back", async () => {
    const listing = listingOf([moment('a'), moment('b')]);
    const source = sourceListing(listing);
    source.archive.mockRejectedValueOnce({ message: 'permission denied', code: '42501' });
    const { result } = await mount(source);
    const archive = result.current.cardMenuItems(moment('a'))[0]!;
    await act(async () => archive.onSelect());
    expect(DialogStore.dialog).toMatchObject({ title: 'Error', message: 'permission denied' });
    expect(source.archive).toHaveBeenCalledWith(moment('a'));
    expect(result.current.state.ids).toEqual(['a', 'b']);
    expect(source.list).toHaveBeenCalledTimes(2);
  });
});

describe('invitations', () => {
  it('declining an invitation from a named inviter offers to block them', async () => {
    const source = sourceListing(listingOf([moment('a')], [invite('a')]));
    const { result } = await mount(source);
    await act(async () => result.current.declineInvitation('a'));
    expect(result.current.state.ids).toEqual([]);
    expect(DialogStore.dialog).toMatchObject({
      title: 'Invite declined',
      message: "Block Cleo? They won't be able to invite you again. They aren't told.",
      confirm: { label: 'Block', cancelLabel: 'Not now', destructive: true },
    });
    await act(async () => closeDialog(true));
    expect(source.block).toHaveBeenCalledWith('cleo');
  });

  it('declining an invitation whose inviter is not named asks nothing', async () => {
    const { result } = await mount(sourceListing(listingOf([moment('a')], [invite('a', '')])));
    await act(async () => result.current.declineInvitation('a'));
    expect(result.current.state.ids).toEqual([]);
    expect(DialogStore.dialog).toBeNull();
  });
});

describe('finished uploads', () => {
  it("merge into the listed moment's media", async () => {
    const { result } = await mount(sourceListing(listingOf([moment('a'), moment('b')])));
    const photo = { type: 'photo', url: 'https://x/p.jpg', taken_at: null } as unknown as PhotoItem;
    act(() => emitUploadEvent({ momentId: 'b', item: photo }));
    expect(result.current.moments.moment('b')?.media).toEqual([photo]);
    act(() => emitUploadEvent({ momentId: 'gone', item: photo }));
    expect(result.current.moments.moment('a')?.media).toEqual([]);
  });
});
