// Interim media area with the props of the media viewing components, so the sheet can be
// built and tested before the carousel, the player and the viewer are on this branch. It
// shows the current slide plainly and is replaced by those components when they arrive.
import type { Slide } from './slides.ts';

interface CarouselProps {
  slides: readonly Slide[];
  index: number;
  onIndexChange: (index: number) => void;
  dropping: boolean;
  muted: boolean;
  onToggleMute: () => void;
  onOpen: () => void;
  suspended: boolean;
}

function SlideImage({ slide }: { slide: Slide }) {
  if ('preview' in slide)
    return <img src={slide.preview.url} alt="" className="h-full w-full object-cover opacity-60" />;
  const { item } = slide;
  const src = item.type === 'photo' ? item.url : item.poster_url;
  return src ? <img src={src} alt="" className="h-full w-full object-cover" /> : null;
}

export function MediaCarousel({ slides, index, onIndexChange, dropping, onOpen }: CarouselProps) {
  const slide = slides[index];
  return (
    <div
      data-carousel=""
      data-index={index}
      data-count={slides.length}
      className="relative aspect-[616/449] w-full max-w-[616px] overflow-hidden rounded-[24px] bg-black"
      onDoubleClick={onOpen}
    >
      {slide && <SlideImage slide={slide} />}
      {dropping && <DropPlaceholder />}
      <div className="absolute inset-x-0 bottom-3 flex justify-center gap-2">
        {slides.map((s, position) => (
          <button
            key={s.key}
            type="button"
            aria-label={`Slide ${position + 1}`}
            onClick={() => onIndexChange(position)}
            className={`h-2 w-2 rounded-full ${position === index ? 'bg-white' : 'bg-white/40'}`}
          />
        ))}
      </div>
    </div>
  );
}

export function PhotoViewer(props: {
  slides: readonly Slide[];
  index: number;
  onIndexChange: (index: number) => void;
  title: string;
  date: string;
  muted: boolean;
  onToggleMute: () => void;
  onClose: () => void;
}) {
  const slide = props.slides[props.index];
  return (
    <div className="fixed inset-0 z-40 bg-black" onClick={props.onClose}>
      {slide && <SlideImage slide={slide} />}
    </div>
  );
}

export function DropPlaceholder() {
  return (
    <div
      data-drop-placeholder=""
      className="pointer-events-none absolute inset-0 z-[3] rounded-[24px] border-[1.5px] border-dashed border-white/30 bg-white/[.04]"
    />
  );
}
