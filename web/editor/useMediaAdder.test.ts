import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { updatePendingUploads } from '../media/pendingUploads.ts';
import type { CollaboratorRow, MediaItem, Moment } from '../backend/records.ts';
import { emitUploadEvent } from '../media/uploadEvents.ts';
import type { MediaAdderServices } from './mediaAdder.ts';
import { useMediaAdder } from './useMediaAdder.ts';

const cover: MediaItem = { type: 'photo', url: 'cover', taken_at: '2026-01-01T00:00:00Z' };
const moment = { id: 'm9', user_id: 'owner', media: [cover] } as unknown as Moment;

function makeServices(rows: Promise<CollaboratorRow[]> = Promise.resolve([])) {
  return {
    listCollaborators: vi.fn(() => rows),
    fetchUploadBudget: vi.fn(async () => ({ currentBytes: 0, cap: 100 })),
  } as unknown as MediaAdderServices;
}

function render(userId: string, services = makeServices()) {
  const onMediaChange = vi.fn();
  const hook = renderHook(() => useMediaAdder({ moment, userId, onMediaChange }, services));
  return { ...hook, onMediaChange, services };
}

afterEach(() => {
  updatePendingUploads('m9', () => []);
  vi.useRealTimers();
});

describe('useMediaAdder', () => {
  it('lets the owner add at once, without asking for the people', () => {
    const { result, services } = render('owner');
    expect(result.current.canAdd).toBe(true);
    expect(services.listCollaborators).not.toHaveBeenCalled();
  });

  it.each([
    ['an accepted collaborator', 'accepted', true],
    ['a pending invitee', 'pending', false],
  ] as const)('lets %s add only after the rows arrive: %s', async (_name, status, expected) => {
    let answer: (rows: CollaboratorRow[]) => void = () => undefined;
    const rows = new Promise<CollaboratorRow[]>((done) => (answer = done));
    const { result } = render('friend', makeServices(rows));
    expect(result.current.canAdd).toBe(false);
    await act(async () => answer([{ user_id: 'friend', status } as CollaboratorRow]));
    expect(result.current.canAdd).toBe(expected);
  });

  it('keeps adding off when the rows cannot be read, and ignores files then', async () => {
    const { result, services } = render('friend', makeServices(Promise.reject(new Error('x'))));
    await act(async () => undefined);
    expect(result.current.canAdd).toBe(false);
    await act(() => result.current.addFiles([new File([], 'a.jpg', { type: 'image/jpeg' })]));
    expect(services.fetchUploadBudget).not.toHaveBeenCalled();
  });

  it('merges announced items of its moment into the slides and reports the list', () => {
    const { result, onMediaChange } = render('owner');
    const added: MediaItem = { type: 'photo', url: 'new', taken_at: '2026-02-01T00:00:00Z' };
    act(() => emitUploadEvent({ momentId: 'other', item: { type: 'photo', url: 'x' } }));
    expect(result.current.slides.map((s) => s.key)).toEqual(['cover']);
    act(() => emitUploadEvent({ momentId: 'm9', item: added }));
    expect(result.current.slides.map((s) => s.key)).toEqual(['cover', 'new']);
    expect(onMediaChange).toHaveBeenCalledWith([cover, added]);
  });

  it('shows uploads in progress after the items, also in an editor opened again', () => {
    updatePendingUploads('m9', () => [{ key: 'pending-1', url: 'blob:a', kind: 'photo' }]);
    const { result, unmount } = render('owner');
    expect(result.current.slides.map((s) => s.key)).toEqual(['cover', 'pending-1']);
    act(() =>
      updatePendingUploads('m9', (list) => [
        ...list,
        { key: 'pending-2', url: 'b', kind: 'video' },
      ]),
    );
    expect(result.current.slides).toHaveLength(3);
    unmount();
  });

  it('shows a notice for a refused file and clears it after 6 seconds', async () => {
    vi.useFakeTimers();
    const { result } = render('owner');
    await act(() => result.current.addFiles([new File([], 'notes.txt', { type: 'text/plain' })]));
    expect(result.current.notice).toBe("notes.txt isn't a photo or video.");
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(result.current.notice).toBeUndefined();
  });
});
