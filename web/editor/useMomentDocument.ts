// The story of the open moment for the editor: the text at once on every change, its author
// ranges as a non-urgent update behind it, saved and synced by DocumentSync.
import { startTransition, useCallback, useEffect, useState } from 'react';
import { AppStateAdapter } from '../shell/appState.ts';
import { followMomentStory } from './momentStoryFeed.ts';
import { saveMomentDocument } from '../moments/documents.ts';
import type { AttributionRange } from '../backend/records.ts';
import { DocumentSync, type InitialStory, type StoryFeedRow } from './documentSync.ts';
import { currentUnsavedWork } from './pageUnsavedWork.ts';
import { emitStoryChanged } from './storyEvents.ts';
import type { UnsavedWork } from './unsavedWork.ts';
import { useSaveLate } from './useSaveLate.ts';

export interface MomentDocumentInput {
  momentId: string;
  currentUserId: string;
  initial: InitialStory | null | undefined;
  readOnly: boolean;
  /** Who owns the moment; gets the characters that stored ranges miss. */
  ownerId?: string;
}

/** What the story sync needs of the backend; the page's own calls unless a test says else. */
export interface StoryBackend {
  save: typeof saveMomentDocument;
  follow: (momentId: string, onRow: (row: StoryFeedRow) => void) => () => void;
  /** The page's unsaved work, which keeps the sync alive until saved; none for a test's own. */
  work?: () => UnsavedWork | undefined;
}

export const pageStoryBackend: StoryBackend = {
  save: saveMomentDocument,
  follow: followMomentStory,
  work: currentUnsavedWork,
};

export interface MomentDocument {
  text: string;
  ranges: AttributionRange[];
  setText: (text: string) => void;
  /** A save has waited for the server for more than a few seconds. */
  late: boolean;
  /** Resolves once the saves asked for so far have ended (the editor's closing included). */
  settled: () => Promise<void>;
}

export function useMomentDocument(
  { momentId, currentUserId, initial, readOnly, ownerId }: MomentDocumentInput,
  backend: StoryBackend = pageStoryBackend,
): MomentDocument {
  // Inputs are fixed for the editor's lifetime: the sync is made once, or taken over from
  // the page when an earlier editor of this moment left work unsaved.
  const [{ sync, follow, work }] = useState(() => {
    const work = backend.work?.();
    const make = () =>
      new DocumentSync({ momentId, currentUserId, initial, readOnly, ownerId, save: backend.save });
    return { sync: work ? work.story(momentId, make) : make(), follow: backend.follow, work };
  });
  const [text, setTextState] = useState(sync.text);
  const [ranges, setRanges] = useState(sync.ranges);

  useEffect(() => {
    const release = work?.hold(momentId, 'story');
    const unsubscribe = sync.subscribe((state) => {
      setTextState(state.text);
      emitStoryChanged(momentId, state.text);
      startTransition(() => setRanges(state.ranges));
    });
    const stopFeed = follow(momentId, (row) => sync.applyFeedRow(row));
    const background = AppStateAdapter.addEventListener('change', (state) => {
      if (state === 'background') void sync.flush();
    });
    return () => {
      unsubscribe();
      void sync.close();
      stopFeed();
      background.remove();
      release?.();
    };
  }, [sync, follow, work, momentId]);

  const setText = useCallback((next: string) => sync.setText(next), [sync]);
  const late = useSaveLate(sync);
  const settled = useCallback(() => sync.close(), [sync]);
  return { text, ranges, setText, late, settled };
}
