// The viewer's row of thumbnails: at most seven show at a time, the window moving as little as
// it can to keep the current one in view, between a previous and a next button.
import { useState } from 'react';
import { renderImageUrl } from './imageUrls.ts';
import { useSignedUrl } from './streamTokens.ts';
import { NamedIcon } from '../kit/NamedIcon.tsx';
import type { Slide } from './slides.ts';
import { STRIP_VISIBLE, stripWindowStart, thumbnailOpacity } from './stripWindow.ts';

const THUMB_WIDTH = 56;
const THUMB_HEIGHT = 76;
const THUMB_PITCH = THUMB_WIDTH + 8;

export function ThumbnailStrip({
  slides,
  index,
  go,
}: {
  slides: readonly Slide[];
  index: number;
  go: (position: number) => void;
}) {
  const count = slides.length;
  const [start, setStart] = useState(0);
  const nextStart = stripWindowStart(count, index, start);
  if (nextStart !== start) setStart(nextStart);
  const visible = Math.min(count, STRIP_VISIBLE);

  return (
    <div className="flex flex-none items-center justify-center gap-5" data-thumbnail-strip="">
      <StepButton side="prev" hidden={index === 0} onClick={() => go(index - 1)} />
      <div className="overflow-hidden p-1" style={{ width: THUMB_PITCH * visible }}>
        <div
          className="flex gap-2 transition-transform duration-[220ms] ease-[ease]"
          style={{ transform: `translateX(${-THUMB_PITCH * nextStart}px)` }}
        >
          {slides.map((slide, position) => {
            const current = position === index;
            return (
              <button
                key={slide.key}
                type="button"
                aria-label={`Photo ${position + 1}`}
                aria-current={current}
                className={`bg-obsidian relative h-[76px] w-14 flex-none cursor-pointer overflow-hidden rounded-lg transition-opacity duration-150 ${
                  current ? 'outline-2 outline-offset-2 outline-white' : ''
                }`}
                style={{ opacity: thumbnailOpacity(position, index, nextStart, count) }}
                onClick={() => go(position)}
              >
                <Thumbnail slide={slide} />
              </button>
            );
          })}
        </div>
      </div>
      <StepButton side="next" hidden={index === count - 1} onClick={() => go(index + 1)} />
    </div>
  );
}

export function Thumbnail({ slide }: { slide: Slide }) {
  const item = 'item' in slide ? slide.item : null;
  const poster = useSignedUrl(item?.type === 'video' ? item.poster_url || null : null);
  let src: string | null | undefined = null;
  if (item?.type === 'photo') src = renderImageUrl(item.url, THUMB_WIDTH, THUMB_HEIGHT);
  else if (item?.type === 'video') src = poster;
  else if ('preview' in slide && slide.preview.kind === 'photo') src = slide.preview.url;
  if (!src) return null;
  return (
    <img
      src={src}
      alt=""
      loading="lazy"
      draggable={false}
      className="absolute inset-0 h-full w-full object-cover"
    />
  );
}

export function StepButton({
  side,
  hidden,
  onClick,
}: {
  side: 'prev' | 'next';
  hidden: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={side === 'prev' ? 'Previous photo' : 'Next photo'}
      aria-hidden={hidden || undefined}
      tabIndex={hidden ? -1 : undefined}
      className={`flex size-9 flex-none cursor-pointer items-center justify-center rounded-full bg-white/[.08] text-white hover:bg-white/[.14] ${
        hidden ? 'pointer-events-none invisible' : ''
      }`}
      onClick={onClick}
    >
      <NamedIcon
        name="IconChevronLeft16"
        style={side === 'next' ? { transform: 'scaleX(-1)' } : undefined}
      />
    </button>
  );
}
