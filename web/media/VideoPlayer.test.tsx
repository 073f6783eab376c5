import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VideoItem } from '../backend/records.ts';
import { keepVideoPreview, releaseVideoPreview, videoPreviewOf } from './videoPreviews.ts';
import { VideoPlayer } from './VideoPlayer.tsx';

const uid = 'c'.repeat(32);
const processing: VideoItem = {
  type: 'video',
  video_uid: uid,
  hls_url: '',
  poster_url: '',
  duration: 0,
  status: 'processing',
  bytes: 1,
  uploader_id: 'u',
  taken_at: '',
};

afterEach(() => {
  cleanup();
  releaseVideoPreview(uid);
});

const draw = (item: VideoItem) =>
  render(<VideoPlayer item={item} active={false} muted onToggleMute={() => undefined} />);

describe('a video being processed', () => {
  it('shows the picked file until the service’s poster has been drawn', () => {
    const release = vi.fn();
    keepVideoPreview(uid, 'blob:picked', release);
    const { container, rerender } = draw(processing);
    expect(container.querySelector('[data-local-preview]')?.getAttribute('src')).toBe(
      'blob:picked',
    );
    expect(container.textContent).toContain('Processing…');

    // Ready, with a poster the page may load (an address outside the video service here).
    const ready: VideoItem = {
      ...processing,
      status: 'ready',
      poster_url: 'https://posters.example/p.jpg',
    };
    rerender(<VideoPlayer item={ready} active={false} muted onToggleMute={() => undefined} />);
    const poster = container.querySelector('img')!;
    expect(poster.getAttribute('src')).toBe('https://posters.example/p.jpg');
    expect(release).not.toHaveBeenCalled();
    act(() => void fireEvent.load(poster));
    expect(release).toHaveBeenCalledWith('blob:picked');
    expect(videoPreviewOf(uid)).toBeUndefined();
  });

  it('without a kept file shows the black stage', () => {
    const { container } = draw(processing);
    expect(container.querySelector('[data-local-preview]')).toBeNull();
    expect(container.querySelector('.bg-window')).not.toBeNull();
  });
});
