import { act, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import type { StoryFeedRow } from './documentSync.ts';
import { useMomentDocument, type StoryBackend } from './useMomentDocument.ts';

function makeBackend() {
  const feeds: { momentId: string; onRow: (row: StoryFeedRow) => void; stopped: boolean }[] = [];
  const save = vi.fn(async (request: DocumentSaveRequest): Promise<DocumentSaveResult> => ({
    ok: true,
    version: 2,
    attribution_ranges: request.ranges,
  }));
  const backend: StoryBackend = {
    save,
    follow: (momentId, onRow) => {
      const feed = { momentId, onRow, stopped: false };
      feeds.push(feed);
      return () => {
        feed.stopped = true;
      };
    },
  };
  return { backend, save, feeds };
}

const input = (readOnly = false) => ({
  momentId: 'm1',
  currentUserId: 'me',
  initial: { text: '', attribution_ranges: [], version: 1 },
  readOnly,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('useMomentDocument', () => {
  it('publishes the text and its ranges, and saves 1000 ms after the last change', async () => {
    const { backend, save } = makeBackend();
    const { result } = renderHook(() => useMomentDocument(input(), backend));
    act(() => result.current.setText('hi'));
    expect(result.current.text).toBe('hi');
    expect(result.current.ranges).toMatchObject([{ start: 0, end: 2, author_id: 'me' }]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ text: 'hi', baseVersion: 1 }));
  });

  it('follows the moment’s feed while mounted and shows what arrives', () => {
    const { backend, feeds } = makeBackend();
    const { result, unmount } = renderHook(() => useMomentDocument(input(true), backend));
    expect(feeds.map((f) => [f.momentId, f.stopped])).toEqual([['m1', false]]);
    act(() =>
      feeds[0]!.onRow({
        version: 3,
        text: 'theirs',
        attribution_ranges: [{ start: 0, end: 6, author_id: 'o', edited_at: 't' }],
      }),
    );
    expect(result.current.text).toBe('theirs');
    unmount();
    expect(feeds[0]!.stopped).toBe(true);
  });

  it('saves at once when the page goes to the background', () => {
    const { backend, save } = makeBackend();
    const { result } = renderHook(() => useMomentDocument(input(), backend));
    act(() => result.current.setText('hi'));
    window.dispatchEvent(new Event('pagehide'));
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('saves unsaved text when unmounted, and not before under StrictMode’s double set-up', () => {
    const { backend, save, feeds } = makeBackend();
    const { result, unmount } = renderHook(() => useMomentDocument(input(), backend), {
      wrapper: StrictMode,
    });
    expect(save).not.toHaveBeenCalled();
    expect(feeds.filter((f) => !f.stopped)).toHaveLength(1);
    act(() => result.current.setText('bye'));
    unmount();
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ text: 'bye' }));
  });
});
