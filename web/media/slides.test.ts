import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../backend/records.ts';
import { buildSlides } from './slides.ts';

describe('buildSlides', () => {
  it('puts items first (keyed by media key, or "v" and the index when that is empty), then uploads', () => {
    const media: MediaItem[] = [
      { type: 'photo', url: 'cover' },
      { type: 'photo', url: '' },
      { type: 'video', video_uid: 'abc' } as MediaItem,
    ];
    const slides = buildSlides(media, [{ key: 'pending-7', url: 'blob:x', kind: 'video' }]);
    expect(slides.map((slide) => slide.key)).toEqual(['cover', 'v1', 'abc', 'pending-7']);
    expect(slides[3]).toEqual({ key: 'pending-7', preview: { url: 'blob:x', kind: 'video' } });
    expect(slides[0]).toEqual({ key: 'cover', item: media[0] });
  });
});
