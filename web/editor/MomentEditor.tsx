import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { momentMedia, type Moment } from '../backend/records.ts';
import { formatMomentDate } from '../kit/formatMomentDate.ts';
import type { MomentSource } from '../moments/momentSource.ts';
import { emptyStoryDocument } from '../moments/storyDocument.ts';
import { currentUnsavedWork } from './pageUnsavedWork.ts';
import { useEmptyMomentDiscard } from './useEmptyMomentDiscard.ts';
import { JOURNAL_FAILED_NOTICE, useJournalFailed } from './useJournalFailed.ts';
import { useMediaAdder, type MediaAdderHandle } from './useMediaAdder.ts';
import { useMomentAutosave } from './useMomentAutosave.ts';
import { useMomentDocument } from './useMomentDocument.ts';
import { MomentView, type MomentViewModel } from './MomentView.tsx';

/** The fields of a moment the editor changes, as it reports them to the main window's card. */
export type EditedFields = Partial<Pick<Moment, 'title' | 'body' | 'media'>>;

export interface MomentEditorProps {
  /** The loaded moment; the editor is mounted afresh for every moment. */
  moment: Moment;
  source: MomentSource;
  /** Put the caret in the story at once (a moment created in this window). */
  focusBody: boolean;
  /** Files are being dragged over the sheet. */
  dropping: boolean;
  onEdited: (momentId: string, fields: EditedFields) => void;
  onDiscarded: (momentId: string) => void;
  /** The sheet's way to add files, or null while the user may not add media. */
  onAdder: (adder: MediaAdderHandle | null) => void;
  /** Media items plus uploads in progress. */
  onMediaCount: (count: number) => void;
}

/** Composes the editing of one open moment and hands the view one record. */
export function MomentEditor({
  moment,
  source,
  focusBody,
  dropping,
  onEdited,
  onDiscarded,
  onAdder,
  onMediaCount,
}: MomentEditorProps) {
  const momentId = moment.id;
  const isOwner = moment.user_id === source.userId;
  const edited = useRef(onEdited);
  useEffect(() => {
    edited.current = onEdited;
  });
  // A refusal of this moment's work, told later, can then name it by its date.
  useEffect(() => {
    currentUnsavedWork()?.dated(moment.id, moment.created_at);
  }, [moment.id, moment.created_at]);

  const autosave = useMomentAutosave({
    momentId,
    initialData: { title: moment.title, media: momentMedia(moment), updatedAt: moment.updated_at },
  });
  const story = useMomentDocument({
    momentId,
    currentUserId: source.userId,
    initial: moment.document ?? emptyStoryDocument(momentId, moment.created_at),
    readOnly: !isOwner,
    ownerId: moment.user_id,
  });
  const { setTitle, setMedia, addMediaItem, settled } = autosave;
  // The card follows the title and media as they change, here or elsewhere (not at mount:
  // the card already shows what was loaded).
  const { title, media } = autosave;
  const [shown] = useState(() => ({ title, media }));
  useEffect(() => {
    if (title !== shown.title) edited.current(momentId, { title });
  }, [momentId, title, shown]);
  useEffect(() => {
    if (media !== shown.media) edited.current(momentId, { media });
  }, [momentId, media, shown]);
  const held = useMemo(() => ({ media, onMediaItem: addMediaItem }), [media, addMediaItem]);
  const adder = useMediaAdder({ moment, userId: source.userId, held, onMediaChange: setMedia });

  const { canAdd, addFiles } = adder;
  useEffect(() => {
    onAdder(canAdd ? { addFiles } : null);
  }, [canAdd, addFiles, onAdder]);
  const slideCount = adder.slides.length;
  useEffect(() => {
    onMediaCount(slideCount);
  }, [slideCount, onMediaCount]);

  // A discarded moment leaves nothing to save behind.
  const discarded = useCallback(
    (id: string) => {
      currentUnsavedWork()?.forget(id);
      onDiscarded(id);
    },
    [onDiscarded],
  );
  // Kept by the server: the card shows what was put in elsewhere.
  const { load } = source;
  const kept = useCallback(
    (id: string) => {
      load(id).then(
        (row) => edited.current(id, { title: row.title, body: row.body, media: row.media }),
        (error: unknown) => console.warn('[MomentPane] reading a kept moment failed:', error),
      );
    },
    [load],
  );
  const storySettled = story.settled;
  const closingWrites = useCallback(
    () => Promise.all([settled(), storySettled()]),
    [settled, storySettled],
  );
  useEmptyMomentDiscard({
    momentId,
    isOwner,
    title: autosave.title,
    story: story.text,
    slideCount,
    discardEmpty: source.discardEmpty,
    onDiscarded: discarded,
    onKept: kept,
    settled: closingWrites,
  });

  const journalFailed = useJournalFailed();
  const { setText } = story;
  const onTitle = setTitle;
  // The card hears of the story from the sync (storyEvents), fed and rebased text included.
  const onBody = setText;

  const view: MomentViewModel = {
    title: autosave.title,
    body: story.text,
    canEdit: isOwner,
    focusBody,
    date: formatMomentDate(moment.created_at),
    slides: adder.slides,
    dropping: dropping && canAdd,
    notice: adder.notice ?? (journalFailed ? JOURNAL_FAILED_NOTICE : undefined),
    unsaved: story.late || autosave.late,
    onTitle,
    onBody,
  };
  return <MomentView view={view} />;
}
