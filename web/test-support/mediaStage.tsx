// Mounts the media area as the moment view does (carousel, viewer, shared index and mute state,
// a story field beside them) for the Chromium suites, and records what the views asked for.
import { useState, useSyncExternalStore } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '../kit/theme.css';
import { getPendingUploads, subscribePendingUploads } from '../media/pendingUploads.ts';
import type { MediaItem } from '../backend/records.ts';
import { MediaCarousel } from '../media/MediaCarousel.tsx';
import { PhotoViewer } from '../media/PhotoViewer.tsx';
import type { Slide } from '../media/slides.ts';

export const MOMENT_ID = 'moment-1';

export interface StageLog {
  indexRequests: number[];
  opens: number;
  closes: number;
  /** Keys the story field saw. */
  fieldKeys: string[];
  /** Clicks that reached the document. */
  documentClicks: number;
}

export const log: StageLog = {
  indexRequests: [],
  opens: 0,
  closes: 0,
  fieldKeys: [],
  documentClicks: 0,
};

let media: MediaItem[] = [];
let dropping = false;
const listeners = new Set<() => void>();
let version = 0;
function notify() {
  version += 1;
  for (const listener of listeners) listener();
}
function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function Stage({ title, initialIndex }: { title: string; initialIndex: number }) {
  useSyncExternalStore(subscribe, () => version);
  const pending = useSyncExternalStore(subscribePendingUploads, () => getPendingUploads(MOMENT_ID));
  const slides: Slide[] = [
    ...media.map((item, at) => ({ key: `m${at}`, item })),
    ...pending.map(({ key, url, kind }) => ({ key, preview: { url, kind } })),
  ];
  const [index, setIndex] = useState(initialIndex);
  const [muted, setMuted] = useState(true);
  const [open, setOpen] = useState(false);
  const onIndexChange = (next: number) => {
    log.indexRequests.push(next);
    setIndex(next);
  };
  const current = Math.min(index, Math.max(0, slides.length - 1));
  return (
    <div className="bg-sheet fixed inset-0 flex flex-col items-center gap-6 overflow-auto p-10">
      <textarea
        id="story"
        defaultValue="A story about the day"
        className="w-[616px] flex-none text-white"
        onKeyDown={(event) => log.fieldKeys.push(event.key)}
      />
      {slides.length > 0 && (
        <MediaCarousel
          slides={slides}
          index={current}
          onIndexChange={onIndexChange}
          dropping={dropping}
          muted={muted}
          onToggleMute={() => setMuted((m) => !m)}
          onOpen={() => {
            log.opens += 1;
            setOpen(true);
          }}
          suspended={open}
        />
      )}
      {open && slides.length > 0 && (
        <PhotoViewer
          slides={slides}
          index={current}
          onIndexChange={onIndexChange}
          title={title}
          date="[ Mar 5, 2025 ]"
          muted={muted}
          onToggleMute={() => setMuted((m) => !m)}
          onClose={() => {
            log.closes += 1;
            setOpen(false);
          }}
        />
      )}
      <div style={{ height: 1200 }} data-below="" />
    </div>
  );
}

let root: Root | null = null;

export function mount(
  items: MediaItem[],
  { title = 'A day at the lake', index = 0 }: { title?: string; index?: number } = {},
): void {
  root?.unmount();
  Object.assign(log, { indexRequests: [], opens: 0, closes: 0, fieldKeys: [], documentClicks: 0 });
  media = items;
  dropping = false;
  // The page's root element carries the two font classes.
  document.documentElement.classList.add('nf-display', 'nf-suse');
  let container = document.getElementById('stage');
  if (!container) {
    container = document.createElement('div');
    container.id = 'stage';
    document.body.append(container);
    document.addEventListener('click', () => (log.documentClicks += 1));
  }
  root = createRoot(container);
  flushSync(() => root!.render(<Stage title={title} initialIndex={index} />));
}

export function setDropping(value: boolean): void {
  dropping = value;
  flushSync(notify);
}
