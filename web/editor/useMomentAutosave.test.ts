import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeMomentRow } from '../test-support/fakeMomentRow.ts';
import { useMomentAutosave } from './useMomentAutosave.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function render() {
  const fake = fakeMomentRow('T', [], { hold: false });
  let onRow: ((row: object) => void) | undefined;
  const follow = vi.fn((_id: string, listener: (row: object) => void) => {
    onRow = listener;
    return () => (onRow = undefined);
  });
  const hook = renderHook(() =>
    useMomentAutosave(
      {
        momentId: 'm1',
        initialData: { title: 'T', media: [], updatedAt: fake.row.updatedAt },
        debounceMs: 1000,
      },
      { ...fake.backend, follow },
    ),
  );
  return { ...hook, update: fake.write, fake, feed: (row: object) => onRow?.(row), follow };
}

describe('useMomentAutosave', () => {
  it('publishes title and media and writes a waiting title when the page goes to the background', async () => {
    const { result, update } = render();
    await act(async () => result.current.setTitle('TA'));
    await act(async () => result.current.setTitle('TAB'));
    expect(result.current.title).toBe('TAB');
    expect(update).toHaveBeenCalledTimes(1);
    await act(async () => window.dispatchEvent(new Event('pagehide')));
    expect(update).toHaveBeenLastCalledWith(
      'm1',
      expect.objectContaining({ title: 'TAB' }),
      expect.any(String),
    );
  });

  it('writes a waiting title directly when unmounted', async () => {
    const { result, update, unmount } = render();
    await act(async () => result.current.setTitle('TA'));
    await act(async () => result.current.setTitle('TAB'));
    unmount();
    expect(update).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(update).toHaveBeenCalledTimes(2);
  });

  it('shows a change of the row from elsewhere, and stops following when unmounted', async () => {
    const { result, fake, feed, unmount } = render();
    const row = fake.elsewhere({ title: 'PHONE', media: [{ type: 'photo', url: 'p' }] });
    await act(async () =>
      feed({ title: row.title, media: row.media, photo_urls: ['p'], updated_at: row.updatedAt }),
    );
    expect([result.current.title, result.current.media]).toEqual(['PHONE', row.media]);
    await act(async () => feed({})); // a deletion carries no row
    expect(result.current.title).toBe('PHONE');
    unmount();
    await act(async () =>
      feed({ title: 'LATER', media: [], updated_at: '2027-01-01T00:00:00.000Z' }),
    );
    expect(fake.write).not.toHaveBeenCalled();
  });
});
