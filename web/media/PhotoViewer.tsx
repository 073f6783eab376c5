// A moment's slides one at a time over the whole window, on black, with the title and date,
// a close button, a counter and a strip of thumbnails. Its keys work wherever focus is: a
// listener on the window sees them before any element of the page.
import { useEffect, useEffectEvent, useRef, useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { CloseIcon } from '../kit/icons.tsx';
import { TooltipButton } from '../kit/TooltipButton.tsx';
import type { VideoItem } from '../backend/records.ts';
import { clampIndex, isNearIndex, type Slide } from './slides.ts';
import { ThumbnailStrip } from './ThumbnailStrip.tsx';
import { useWheelStepping } from './useWheelStepping.ts';
import { VideoPlayer } from './VideoPlayer.tsx';
import { viewerImageUrl } from './viewerImageUrl.ts';

export interface PhotoViewerProps {
  slides: readonly Slide[];
  index: number;
  onIndexChange: (index: number) => void;
  title: string;
  /** Already formatted for display. */
  date: string;
  muted: boolean;
  onToggleMute: () => void;
  onClose: () => void;
}

// Presses on these (the black around a slide) close the viewer.
const BACKDROP = 'data-viewer-backdrop';

export function PhotoViewer({
  slides,
  index,
  onIndexChange,
  title,
  date,
  muted,
  onToggleMute,
  onClose,
}: PhotoViewerProps) {
  const count = slides.length;
  // A second key press before the owner has drawn the first step counts from the first's.
  const latest = useRef(index);
  useEffect(() => {
    latest.current = index;
  }, [index]);
  const go = (position: number) => {
    latest.current = clampIndex(position, count);
    onIndexChange(latest.current);
  };

  const viewer = useRef<HTMLDivElement>(null);
  useWheelStepping(viewer, (direction) => go(latest.current + direction), { cancel: false });

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (event.key === 'Escape') onClose();
    else if (event.key === 'ArrowLeft') go(latest.current - 1);
    else if (event.key === 'ArrowRight') go(latest.current + 1);
    else return;
    event.preventDefault();
    event.stopPropagation();
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, []);

  const onMouseDown = (event: MouseEvent) => {
    if (event.target instanceof Element && event.target.hasAttribute(BACKDROP)) onClose();
  };

  return createPortal(
    <div
      ref={viewer}
      role="dialog"
      aria-modal="true"
      aria-label="Photo viewer"
      className="fixed inset-0 z-50 flex flex-col items-center gap-5 bg-black px-16 pt-14 pb-7"
      onMouseDown={onMouseDown}
      {...{ [BACKDROP]: '' }}
    >
      <div className="absolute inset-x-0 top-0 h-12" data-keldrin-drag-region="true" />
      <div className="pointer-events-none absolute inset-x-0 top-[14px] flex items-baseline justify-center gap-[14px]">
        {title.trim() !== '' && (
          <span className="font-display max-w-[60%] truncate text-[14px] tracking-[-0.03em] text-white uppercase">
            {title}
          </span>
        )}
        <span className="text-[12px] text-white/60">{date}</span>
      </div>
      <TooltipButton
        tooltip="Close (Esc)"
        aria-label="Close"
        className="absolute top-3 right-4 z-[1] flex size-8 cursor-pointer items-center justify-center rounded-full bg-white/[.12] hover:bg-white/[.18]"
        onClick={onClose}
      >
        <CloseIcon size={16} />
      </TooltipButton>
      <div className="relative min-h-0 w-full flex-1" {...{ [BACKDROP]: '' }}>
        {slides.map((slide, position) =>
          isNearIndex(position, index) ? (
            <div
              key={slide.key}
              data-slide={position}
              className={`absolute inset-0 flex items-center justify-center transition-opacity duration-[280ms] ease-[ease] ${
                position === index ? 'opacity-100' : 'pointer-events-none opacity-0'
              }`}
              {...{ [BACKDROP]: '' }}
            >
              <ViewerSlide
                slide={slide}
                active={position === index}
                muted={muted}
                onToggleMute={onToggleMute}
              />
            </div>
          ) : null,
        )}
      </div>
      {count > 1 && <ThumbnailStrip slides={slides} index={index} go={go} />}
      <div className="absolute bottom-7 left-6 text-[12px] text-white/60" data-counter="">
        [ {index + 1} / {count} ]
      </div>
    </div>,
    document.body,
  );
}

const PHOTO_CLASS = 'block max-h-full max-w-full rounded-[24px] object-contain';

export function ViewerSlide({
  slide,
  active,
  muted,
  onToggleMute,
}: {
  slide: Slide;
  active: boolean;
  muted: boolean;
  onToggleMute: () => void;
}) {
  if ('preview' in slide) {
    if (!slide.preview.url) return null;
    return slide.preview.kind === 'photo' ? (
      <img
        src={slide.preview.url}
        alt=""
        draggable={false}
        className={`${PHOTO_CLASS} opacity-60`}
      />
    ) : (
      <video
        src={slide.preview.url}
        muted
        playsInline
        draggable={false}
        className={`${PHOTO_CLASS} opacity-60`}
      />
    );
  }
  const { item } = slide;
  if (item.type === 'photo') {
    return (
      <img
        src={viewerImageUrl(item.url) || item.url}
        alt=""
        draggable={false}
        className={PHOTO_CLASS}
      />
    );
  }
  if (item.type === 'video') {
    return <ViewerVideo item={item} active={active} muted={muted} onToggleMute={onToggleMute} />;
  }
  return null;
}

/**
 * A video in the viewer is framed like a photo: a box of the video's own shape, as large as
 * fits, with the photos' 24 px corners, so its mute button sits on the picture and not in a
 * black margin beside it.
 */
function ViewerVideo({
  item,
  active,
  muted,
  onToggleMute,
}: {
  item: VideoItem;
  active: boolean;
  muted: boolean;
  onToggleMute: () => void;
}) {
  const [ratio, setRatio] = useState(16 / 9);
  return (
    <div className="flex h-full w-full items-center justify-center [container-type:size]">
      <div
        className="relative overflow-hidden rounded-[24px]"
        style={{ aspectRatio: ratio, width: `min(100cqw, 100cqh * ${ratio})` }}
        data-viewer-video=""
      >
        <VideoPlayer
          item={item}
          active={active}
          muted={muted}
          onToggleMute={onToggleMute}
          fit="contain"
          onAspect={setRatio}
        />
      </div>
    </div>
  );
}
