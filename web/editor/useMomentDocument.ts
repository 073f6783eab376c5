// The story of the open moment for the editor: the text at once on every change, its author
// ranges as a non-urgent update behind it, saved and synced by DocumentSync.
import { startTransition, useCallback, useEffect, useState } from 'react';
import { AppStateAdapter } from '../shell/appState.ts';
import { followMomentStory } from './momentStoryFeed.ts';
import { saveMomentDocument } from '../moments/documents.ts';
import type { AttributionRange } from '../backend/records.ts';
import { DocumentSync, type InitialStory, type StoryFeedRow } from './documentSync.ts';

export interface MomentDocumentInput {
  momentId: string;
  currentUserId: string;
  initial: InitialStory | null | undefined;
  readOnly: boolean;
}

/** What the story sync needs of the backend; the page's own calls unless a test says else. */
export interface StoryBackend {
  save: typeof saveMomentDocument;
  follow: (momentId: string, onRow: (row: StoryFeedRow) => void) => () => void;
}

export const pageStoryBackend: StoryBackend = {
  save: saveMomentDocument,
  follow: followMomentStory,
};

export interface MomentDocument {
  text: string;
  ranges: AttributionRange[];
  setText: (text: string) => void;
}

export function useMomentDocument(
  { momentId, currentUserId, initial, readOnly }: MomentDocumentInput,
  backend: StoryBackend = pageStoryBackend,
): MomentDocument {
  // Inputs are fixed for the editor's lifetime: the sync is made once.
  const [{ sync, follow }] = useState(() => ({
    sync: new DocumentSync({ momentId, currentUserId, initial, readOnly, save: backend.save }),
    follow: backend.follow,
  }));
  const [text, setTextState] = useState(sync.text);
  const [ranges, setRanges] = useState(sync.ranges);

  useEffect(() => {
    const unsubscribe = sync.subscribe((state) => {
      setTextState(state.text);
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
    };
  }, [sync, follow, momentId]);

  const setText = useCallback((next: string) => sync.setText(next), [sync]);
  return { text, ranges, setText };
}
