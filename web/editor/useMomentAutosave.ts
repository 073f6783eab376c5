// The open moment's title and media list for the editor, written by MomentAutosave.
import { useCallback, useEffect, useState } from 'react';
import { AppStateAdapter } from '../shell/appState.ts';
import { updateMoment } from '../moments/moments.ts';
import type { MediaItem } from '../backend/records.ts';
import { MomentAutosave, type AutosaveData, type AutosaveFields } from './autosave.ts';

export interface MomentAutosaveInput {
  momentId: string;
  initialData: AutosaveData;
  debounceMs?: number;
}

/** What the autosave needs of the backend; the page's own call unless a test says else. */
export interface AutosaveBackend {
  update: (momentId: string, fields: AutosaveFields) => Promise<unknown>;
}

export const pageAutosaveBackend: AutosaveBackend = { update: updateMoment };

export interface MomentAutosaveState {
  title: string;
  media: MediaItem[];
  setTitle: (title: string) => void;
  setMedia: (media: MediaItem[]) => void;
}

export function useMomentAutosave(
  { momentId, initialData, debounceMs }: MomentAutosaveInput,
  backend: AutosaveBackend = pageAutosaveBackend,
): MomentAutosaveState {
  // Inputs are fixed for the editor's lifetime.
  const [autosave] = useState(
    () => new MomentAutosave({ momentId, initialData, debounceMs, update: backend.update }),
  );
  const [data, setData] = useState<AutosaveData>(() => ({
    title: autosave.title,
    media: autosave.media,
  }));

  useEffect(() => {
    const unsubscribe = autosave.subscribe(setData);
    const background = AppStateAdapter.addEventListener('change', (state) => {
      if (state === 'background') void autosave.flush();
    });
    return () => {
      unsubscribe();
      background.remove();
      void autosave.close();
    };
  }, [autosave]);

  const setTitle = useCallback((title: string) => autosave.setTitle(title), [autosave]);
  const setMedia = useCallback((media: MediaItem[]) => autosave.setMedia(media), [autosave]);
  return { title: data.title, media: data.media, setTitle, setMedia };
}
