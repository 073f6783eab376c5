// The open moment's title and media list for the editor, written by MomentAutosave, which
// also takes in the row's changes from elsewhere (the owner's phone, a collaborator).
import { useCallback, useEffect, useState } from 'react';
import { AppStateAdapter } from '../shell/appState.ts';
import { momentDetailsCalls, rowDetails, type RowDetails } from '../moments/moments.ts';
import type { MediaItem } from '../backend/records.ts';
import { MomentAutosave, type AutosaveData, type DetailsBackend } from './autosave.ts';
import { followMomentRow } from './momentStoryFeed.ts';
import { currentUnsavedWork } from './pageUnsavedWork.ts';
import type { MomentFeedRow } from './storyFeed.ts';
import type { UnsavedWork } from './unsavedWork.ts';
import { useSaveLate } from './useSaveLate.ts';

export interface MomentAutosaveInput {
  momentId: string;
  initialData: AutosaveData & { updatedAt?: string };
  debounceMs?: number;
}

/** What the autosave needs of the backend; the page's own calls unless a test says else. */
export interface AutosaveBackend extends DetailsBackend {
  /** Follows the moment's row as others change it; the answer stops following. */
  follow?: (momentId: string, onRow: (row: MomentFeedRow) => void) => () => void;
  /** The page's unsaved work, which keeps the autosave alive until written. */
  work?: () => UnsavedWork | undefined;
}

export const pageAutosaveBackend: AutosaveBackend = {
  ...momentDetailsCalls,
  follow: followMomentRow,
  work: currentUnsavedWork,
};

/** A row from the feed as the autosave takes it; a deletion or a partial row gives none. */
export function feedRowDetails(row: MomentFeedRow): RowDetails | undefined {
  const { title, updated_at: updatedAt } = row;
  if (typeof title !== 'string' || typeof updatedAt !== 'string') return undefined;
  return rowDetails({
    title,
    updated_at: updatedAt,
    media: Array.isArray(row.media) ? row.media : [],
    photo_url: row.photo_url ?? null,
    photo_urls: Array.isArray(row.photo_urls) ? row.photo_urls : [],
  });
}

export interface MomentAutosaveState {
  title: string;
  media: MediaItem[];
  setTitle: (title: string) => void;
  setMedia: (media: MediaItem[]) => void;
  /** Merges an added item (or its newer state) into the list as it now is. */
  addMediaItem: (item: MediaItem) => void;
  /** Resolves once the writes asked for so far have ended (the editor's closing included). */
  settled: () => Promise<void>;
  /** A write has waited for the server for more than a few seconds. */
  late: boolean;
}

export function useMomentAutosave(
  { momentId, initialData, debounceMs }: MomentAutosaveInput,
  backend: AutosaveBackend = pageAutosaveBackend,
): MomentAutosaveState {
  // Inputs are fixed for the editor's lifetime; an earlier editor's unwritten work wins.
  const [{ autosave, work, follow }] = useState(() => {
    const work = backend.work?.();
    const make = () => new MomentAutosave({ momentId, initialData, debounceMs, backend });
    return { autosave: work ? work.details(momentId, make) : make(), work, follow: backend.follow };
  });
  const [data, setData] = useState<AutosaveData>(() => ({
    title: autosave.title,
    media: autosave.media,
  }));

  useEffect(() => {
    const release = work?.hold(momentId, 'details');
    const unsubscribe = autosave.subscribe(setData);
    const stopFollowing = follow?.(momentId, (row) => {
      const details = feedRowDetails(row);
      if (details) autosave.observe(details);
    });
    const background = AppStateAdapter.addEventListener('change', (state) => {
      if (state === 'background') void autosave.flush();
    });
    return () => {
      unsubscribe();
      stopFollowing?.();
      background.remove();
      void autosave.close();
      release?.();
    };
  }, [autosave, work, follow, momentId]);

  const setTitle = useCallback((title: string) => autosave.setTitle(title), [autosave]);
  const setMedia = useCallback((media: MediaItem[]) => autosave.setMedia(media), [autosave]);
  const addMediaItem = useCallback((item: MediaItem) => autosave.addMediaItem(item), [autosave]);
  const settled = useCallback(() => autosave.close(), [autosave]);
  const late = useSaveLate(autosave);
  return { title: data.title, media: data.media, setTitle, setMedia, addMediaItem, settled, late };
}
