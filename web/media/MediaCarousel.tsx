// The media area of an open moment: one slide at a time on a rounded stage, cross-fading
// between slides, stepped by a horizontal wheel or trackpad gesture, a pointer swipe, the arrow
// keys or the dots. Space, or a double click on a photo, asks the owner to open the viewer.
import { useRef, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { clampIndex, isNearIndex, type Slide } from './slides.ts';
import { DropPlaceholder, PhotoTile, UploadPreviewTile } from './tiles.tsx';
import { useWheelStepping } from './useWheelStepping.ts';
import { VideoPlayer } from './VideoPlayer.tsx';

export interface MediaCarouselProps {
  slides: readonly Slide[];
  index: number;
  onIndexChange: (index: number) => void;
  /** Files are dragged over the sheet. */
  dropping: boolean;
  muted: boolean;
  onToggleMute: () => void;
  onOpen: () => void;
  /** The photo viewer is open: no slide counts as current, so a video pauses. */
  suspended: boolean;
}

/** A press that moved the pointer further than this, sideways, is a swipe. */
export const SWIPE_DISTANCE = 40;

export function MediaCarousel({
  slides,
  index,
  onIndexChange,
  dropping,
  muted,
  onToggleMute,
  onOpen,
  suspended,
}: MediaCarouselProps) {
  const count = slides.length;
  const go = (position: number) => onIndexChange(clampIndex(position, count));

  const carousel = useRef<HTMLDivElement>(null);
  useWheelStepping(carousel, (direction) => go(index + direction), { cancel: true });

  const press = useRef<{ x: number; pointerId: number } | null>(null);
  const swiped = useRef(false);

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    press.current = { x: event.clientX, pointerId: event.pointerId };
  };
  const onPointerUp = (event: PointerEvent) => {
    const pressed = press.current;
    press.current = null;
    if (!pressed || pressed.pointerId !== event.pointerId) return;
    const distance = event.clientX - pressed.x;
    if (Math.abs(distance) <= SWIPE_DISTANCE) return;
    swiped.current = true;
    go(index + (distance < 0 ? 1 : -1));
  };
  // The click that ends a swipe never reaches the slides (it would toggle a video).
  const onClickCapture = (event: MouseEvent) => {
    if (!swiped.current) return;
    swiped.current = false;
    event.stopPropagation();
    event.preventDefault();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === ' ') onOpen();
    else if (event.key === 'ArrowLeft') go(index - 1);
    else if (event.key === 'ArrowRight') go(index + 1);
    else return;
    event.preventDefault();
  };

  return (
    <div
      ref={carousel}
      tabIndex={0}
      aria-roledescription="carousel"
      className="relative aspect-[616/449] w-full max-w-[616px] flex-none cursor-default outline-none select-none"
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
      onPointerCancel={() => (press.current = null)}
      onClickCapture={onClickCapture}
      onKeyDown={onKeyDown}
    >
      <div className="bg-obsidian absolute inset-0 overflow-hidden rounded-[24px]">
        {slides.map((slide, position) => {
          const current = position === index;
          return (
            <div
              key={slide.key}
              data-slide={position}
              className={`absolute inset-0 transition-opacity duration-[280ms] ease-[ease] ${
                current ? 'opacity-100' : 'pointer-events-none opacity-0'
              }`}
            >
              {isNearIndex(position, index) && (
                <SlideContent
                  slide={slide}
                  active={current && !suspended}
                  muted={muted}
                  onToggleMute={onToggleMute}
                  onOpen={onOpen}
                />
              )}
            </div>
          );
        })}
        {count > 1 && (
          <div className="pointer-events-none absolute inset-x-0 bottom-[14px] z-[2] flex justify-center gap-[6px]">
            {slides.map((slide, position) => (
              <button
                key={slide.key}
                type="button"
                aria-label={`Photo ${position + 1}`}
                className="pointer-events-auto size-[6px] cursor-pointer rounded-full p-0"
                style={{ background: position === index ? '#FFFFFF' : 'rgba(255,255,255,.4)' }}
                onClick={() => go(position)}
              />
            ))}
          </div>
        )}
        {dropping && <DropPlaceholder />}
      </div>
    </div>
  );
}

function SlideContent({
  slide,
  active,
  muted,
  onToggleMute,
  onOpen,
}: {
  slide: Slide;
  active: boolean;
  muted: boolean;
  onToggleMute: () => void;
  onOpen: () => void;
}) {
  if ('preview' in slide) return <UploadPreviewTile preview={slide.preview} />;
  if (slide.item.type === 'photo') return <PhotoTile item={slide.item} onOpen={onOpen} />;
  if (slide.item.type === 'video') {
    return (
      <VideoPlayer item={slide.item} active={active} muted={muted} onToggleMute={onToggleMute} />
    );
  }
  return null;
}
