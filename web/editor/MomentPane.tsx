import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import type { CollaboratorRow, Moment } from '../backend/records.ts';
import { AvatarStack } from '../kit/AvatarStack.tsx';
import { IconButton } from '../kit/IconButton.tsx';
import { WindowControlsPlaceholder } from '../kit/WindowControlsPlaceholder.tsx';
import type { MomentSource } from '../moments/momentSource.ts';
import { retryDelayMs } from '../moments/retryDelay.ts';
import { MomentEditor, type EditedFields } from './MomentEditor.tsx';
import { currentUnsavedWork } from './pageUnsavedWork.ts';
import { useUnsavedWorkSettled } from './workStart.ts';
import type { MediaAdderHandle } from './useMediaAdder.ts';

export interface MomentPaneProps {
  /** The selected moment, or null. */
  momentId: string | null;
  /** The selected moment as the listing has it, while it is listed. */
  listed?: Moment | undefined;
  source: MomentSource;
  /** The selected moment's people (empty when there are none). */
  people: readonly CollaboratorRow[];
  sidebarOpen: boolean;
  /** The moment created last in this window: its story takes the focus when it opens. */
  freshId: string | null;
  onShowSidebar: () => void;
  onShare: () => void;
  onEdited: (momentId: string, fields: EditedFields) => void;
  onDiscarded: (momentId: string) => void;
}

/** The sidebar's slide, and a little more so that it has ended before the easing stops. */
export const SIDEBAR_SLIDE_MS = 260;

export function hasFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

/** The scroller's left padding: the column centred with media, at 14 % of the pane without. */
export function columnInset(hasMedia: boolean, sidebarOpen: boolean): string {
  const centred = `calc(50% - ${sidebarOpen ? 320 : 340}px)`;
  return hasMedia ? `max(64px, ${centred})` : `clamp(64px, 14%, ${centred})`;
}

/** The right-hand pane: loads the selected moment, frames it and takes files for it. */
export function MomentPane({
  momentId,
  listed,
  source,
  people,
  sidebarOpen,
  freshId,
  onShowSidebar,
  onShare,
  onEdited,
  onDiscarded,
}: MomentPaneProps) {
  const [loaded, setLoaded] = useState<Moment | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [mediaCount, setMediaCount] = useState(0);
  const [adder, setAdder] = useState<MediaAdderHandle | null>(null);
  const [dropping, setDropping] = useState(false);
  const dragDepth = useRef(0);

  // A new selection starts over at once, which also closes the previous moment's editor.
  const [shown, setShown] = useState({ momentId, source });
  if (shown.momentId !== momentId || shown.source !== source) {
    setShown({ momentId, source });
    setLoaded(null);
    setLoadFailed(false);
    setMediaCount(0);
    setAdder(null);
  }

  // A failed load is tried again after a pause that grows to half a minute, and at once when
  // the window comes back or the network returns.
  useEffect(() => {
    if (!momentId) return;
    let current = true;
    let failures = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const attempt = () => {
      retry = undefined;
      source.load(momentId).then(
        (moment) => {
          if (current) setLoaded(moment);
        },
        (error: unknown) => {
          console.error('[MomentPane] load failed:', error);
          if (!current) return;
          setLoadFailed(true);
          failures += 1;
          retry = setTimeout(attempt, retryDelayMs(failures));
        },
      );
    };
    const now = () => {
      if (retry === undefined) return;
      clearTimeout(retry);
      attempt();
    };
    window.addEventListener('focus', now);
    window.addEventListener('online', now);
    attempt();
    return () => {
      current = false;
      clearTimeout(retry);
      window.removeEventListener('focus', now);
      window.removeEventListener('online', now);
    };
  }, [momentId, source]);

  // A moment whose story the page still holds unsaved opens from that work (and its listed
  // record) at once, also while the services cannot be reached; but only once what earlier
  // runs kept is taken, so that the editor opens from that work too.
  const settled = useUnsavedWorkSettled();
  const opened = !settled
    ? null
    : (loaded ??
      (listed?.id === momentId && currentUnsavedWork()?.holdsStory(listed.id) ? listed : null));

  // Padding and width follow the sidebar's slide; at every other time they jump.
  const [slide, setSlide] = useState({ sidebarOpen, count: 0 });
  if (slide.sidebarOpen !== sidebarOpen) setSlide({ sidebarOpen, count: slide.count + 1 });
  const [settledCount, setSettledCount] = useState(0);
  const animating = slide.count !== settledCount;
  useEffect(() => {
    if (slide.count === 0) return;
    const timer = setTimeout(() => setSettledCount(slide.count), SIDEBAR_SLIDE_MS);
    return () => clearTimeout(timer);
  }, [slide.count]);

  const onDragEnter = (event: DragEvent) => {
    if (!adder || !hasFiles(event)) return;
    dragDepth.current += 1;
    setDropping(true);
  };
  const onDragLeave = () => {
    if (!adder) return;
    dragDepth.current = Math.max(0, dragDepth.current - 1);
    if (dragDepth.current === 0) setDropping(false);
  };
  const onDragOver = (event: DragEvent) => {
    if (!adder || !hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (event: DragEvent) => {
    if (!adder) return;
    event.preventDefault();
    dragDepth.current = 0;
    setDropping(false);
    void adder.addFiles(Array.from(event.dataTransfer.files));
  };

  const picker = useRef<HTMLInputElement>(null);
  const onPicked = () => {
    const input = picker.current;
    if (!input) return;
    const files = Array.from(input.files ?? []);
    // Choosing the same file again must report a change.
    input.value = '';
    if (adder) void adder.addFiles(files);
  };

  const scroller = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);
  const onEmptyPress = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.target !== scroller.current && event.target !== column.current) return;
    const story = document.getElementById('moment-body');
    if (!(story instanceof HTMLTextAreaElement) || story.readOnly) return;
    event.preventDefault();
    story.focus();
    story.setSelectionRange(story.value.length, story.value.length);
  };

  const onMediaCount = useCallback((count: number) => setMediaCount(count), []);
  const ownsLoaded = opened !== null && opened.user_id === source.userId;
  const transition = animating ? '220ms ease' : '0s';

  return (
    <main
      className="relative h-full min-w-0 flex-1 overflow-hidden bg-sheet shadow-[inset_1px_0_0_rgba(255,255,255,0.06)]"
      onDragEnter={onDragEnter}
      onDragLeave={onDragLeave}
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      <div data-keldrin-drag-region="true" className="absolute inset-x-0 top-0 z-[1] h-14" />
      {!sidebarOpen && (
        <div
          data-keldrin-drag-region="true"
          className="drag-region absolute top-3 left-4 z-[1] flex items-center gap-[14px]"
        >
          <WindowControlsPlaceholder />
          <IconButton icon="IconList16" label="Show moments" fill=".12" onClick={onShowSidebar} />
        </div>
      )}
      <div className="absolute top-3 right-4 z-[2] flex items-center gap-2">
        <AvatarStack people={people} size={40} />
        {adder && (
          <IconButton
            icon="IconPlus16"
            label="Add photo or video"
            fill=".12"
            onClick={() => picker.current?.click()}
          />
        )}
        {momentId && <IconButton icon="IconShare16" label="Share" fill=".12" onClick={onShare} />}
        <input
          ref={picker}
          type="file"
          accept="image/*,video/*"
          multiple
          hidden
          onChange={onPicked}
        />
      </div>
      <div
        ref={scroller}
        onMouseDown={onEmptyPress}
        className="scroll-quiet h-full overflow-x-hidden overflow-y-auto pt-[84px] pr-16"
        style={{
          paddingLeft: columnInset(mediaCount > 0, sidebarOpen),
          cursor: ownsLoaded ? 'text' : 'default',
          transition: `padding ${transition}`,
        }}
      >
        <div
          ref={column}
          className="flex w-full flex-col gap-6 pb-16"
          style={{ maxWidth: sidebarOpen ? 640 : 680, transition: `max-width ${transition}` }}
        >
          {opened ? (
            <MomentEditor
              key={opened.id}
              moment={opened}
              source={source}
              focusBody={opened.id === freshId}
              dropping={dropping}
              onEdited={onEdited}
              onDiscarded={onDiscarded}
              onAdder={setAdder}
              onMediaCount={onMediaCount}
            />
          ) : loadFailed ? (
            <p className="text-[13px] text-[#999999]">This moment couldn&apos;t be opened.</p>
          ) : (
            momentId && (
              <div
                role="status"
                aria-label="Loading"
                className="h-10 w-2/3 rounded-lg bg-white/[.04]"
              />
            )
          )}
        </div>
      </div>
    </main>
  );
}
