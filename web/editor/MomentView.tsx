import { useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { AutosizeTextarea } from '../kit/AutosizeTextarea.tsx';
import { NamedIcon } from '../kit/NamedIcon.tsx';
import { MediaCarousel } from '../media/MediaCarousel.tsx';
import { PhotoViewer } from '../media/PhotoViewer.tsx';
import { DropPlaceholder } from '../media/tiles.tsx';
import { clampIndex, type Slide } from '../media/slides.ts';

/** Everything the moment view shows and reports, given by the editor controller. */
export interface MomentViewModel {
  title: string;
  body: string;
  /** The user owns the moment: only then are title and story editable. */
  canEdit: boolean;
  focusBody: boolean;
  /** Already formatted for display. */
  date: string;
  slides: readonly Slide[];
  /** Files are dragged over the sheet and the user may add them. */
  dropping: boolean;
  notice: string | undefined;
  /** Something typed has waited for the server for more than a few seconds. */
  unsaved: boolean;
  onTitle: (title: string) => void;
  onBody: (body: string) => void;
}

const BODY_ID = 'moment-body';

/** Slide index after the slide count changed: to the first new slide, or back within range. */
export function indexAfterCountChange(index: number, before: number, after: number): number {
  if (after > before) return before;
  if (index > after - 1) return Math.max(0, after - 1);
  return index;
}

/** The open moment: title, media, notice line and story. */
export function MomentView({ view }: { view: MomentViewModel }) {
  const { slides, canEdit } = view;
  const count = slides.length;
  const [index, setIndex] = useState(0);
  const [muted, setMuted] = useState(true);
  const [viewerOpen, setViewerOpen] = useState(false);
  const [seenCount, setSeenCount] = useState(count);
  if (count !== seenCount) {
    setSeenCount(count);
    setIndex(indexAfterCountChange(index, seenCount, count));
  }
  const toggleMute = () => setMuted((value) => !value);
  // The media's own notices are brief; the unsaved one stays until the server has everything.
  const notice = view.notice ?? (view.unsaved ? 'Not saved yet — retrying' : undefined);

  // The stored title is always upper case; the caret stays where the user typed.
  const onTitleChange = (event: ChangeEvent<HTMLTextAreaElement>) => {
    const field = event.target;
    const upper = field.value.toUpperCase();
    if (upper !== field.value) {
      const { selectionStart, selectionEnd } = field;
      field.value = upper;
      field.setSelectionRange(selectionStart, selectionEnd);
    }
    view.onTitle(upper);
  };
  const onTitleKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    document.getElementById(BODY_ID)?.focus();
  };

  return (
    <>
      <AutosizeTextarea
        aria-label="Title"
        placeholder={canEdit ? 'Title' : undefined}
        readOnly={!canEdit}
        value={view.title}
        onChange={onTitleChange}
        onKeyDown={onTitleKeyDown}
        className="m-0 w-full border-none bg-transparent p-0 font-display text-[32px] leading-[1.1] tracking-[-0.03em] text-white uppercase outline-none placeholder:text-white/40"
      />
      {count > 0 ? (
        <MediaCarousel
          slides={slides}
          index={index}
          onIndexChange={setIndex}
          dropping={view.dropping}
          muted={muted}
          onToggleMute={toggleMute}
          onOpen={() => setViewerOpen(true)}
          suspended={viewerOpen}
        />
      ) : (
        view.dropping && (
          <div className="relative flex aspect-[616/449] w-full max-w-[616px] items-center justify-center">
            <DropPlaceholder />
            <NamedIcon name="IconPlus16" size={32} className="text-white/50" />
          </div>
        )
      )}
      {viewerOpen && count > 0 && (
        <PhotoViewer
          slides={slides}
          index={clampIndex(index, count)}
          onIndexChange={setIndex}
          title={view.title}
          date={view.date}
          muted={muted}
          onToggleMute={toggleMute}
          onClose={() => setViewerOpen(false)}
        />
      )}
      {notice && <p className="-mt-3 text-[13px] text-[#999999]">{notice}</p>}
      <AutosizeTextarea
        id={BODY_ID}
        aria-label="Story"
        placeholder={canEdit ? 'Start writing...' : undefined}
        // A moment created in this window opens ready for its story.
        autoFocus={view.focusBody}
        readOnly={!canEdit}
        value={view.body}
        onChange={(event) => view.onBody(event.target.value)}
        className="m-0 w-full border-none bg-transparent p-0 font-mono text-[15px] leading-[1.65] tracking-[-0.02em] whitespace-pre-wrap text-white/70 outline-none placeholder:text-white/40"
      />
    </>
  );
}
