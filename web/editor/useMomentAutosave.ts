// The open moment's title and media list for the editor, written by MomentAutosave.
import { useCallback, useEffect, useState } from 'react';
import { AppStateAdapter } from '../shell/appState.ts';
import { updateMoment } from '../moments/moments.ts';
import type { MediaItem } from '../backend/records.ts';
import { MomentAutosave, type AutosaveData, type AutosaveFields } from './autosave.ts';
import { currentUnsavedWork } from './pageUnsavedWork.ts';
import type { UnsavedWork } from './unsavedWork.ts';
import { useSaveLate } from './useSaveLate.ts';

export interface MomentAutosaveInput {
  momentId: string;
  initialData: AutosaveData;
  debounceMs?: number;
}

/** What the autosave needs of the backend; the page's own call unless a test says else. */
export interface AutosaveBackend {
  update: (momentId: string, fields: AutosaveFields) => Promise<unknown>;
  /** The page's unsaved work, which keeps the autosave alive until written. */
  work?: () => UnsavedWork | undefined;
}

export const pageAutosaveBackend: AutosaveBackend = {
  update: updateMoment,
  work: currentUnsavedWork,
};

export interface MomentAutosaveState {
  title: string;
  media: MediaItem[];
  setTitle: (title: string) => void;
  setMedia: (media: MediaItem[]) => void;
  /** A write has waited for the server for more than a few seconds. */
  late: boolean;
}

export function useMomentAutosave(
  { momentId, initialData, debounceMs }: MomentAutosaveInput,
  backend: AutosaveBackend = pageAutosaveBackend,
): MomentAutosaveState {
  // Inputs are fixed for the editor's lifetime; an earlier editor's unwritten work wins.
  const [{ autosave, work }] = useState(() => {
    const work = backend.work?.();
    const make = () =>
      new MomentAutosave({ momentId, initialData, debounceMs, update: backend.update });
    return { autosave: work ? work.details(momentId, make) : make(), work };
  });
  const [data, setData] = useState<AutosaveData>(() => ({
    title: autosave.title,
    media: autosave.media,
  }));

  useEffect(() => {
    const release = work?.hold(momentId, 'details');
    const unsubscribe = autosave.subscribe(setData);
    const background = AppStateAdapter.addEventListener('change', (state) => {
      if (state === 'background') void autosave.flush();
    });
    return () => {
      unsubscribe();
      background.remove();
      void autosave.close();
      release?.();
    };
  }, [autosave, work, momentId]);

  const setTitle = useCallback((title: string) => autosave.setTitle(title), [autosave]);
  const setMedia = useCallback((media: MediaItem[]) => autosave.setMedia(media), [autosave]);
  const late = useSaveLate(autosave);
  return { title: data.title, media: data.media, setTitle, setMedia, late };
}
