// What the media area of an open moment shows, one entry per slide: a stored media item, or
// the local preview of a file whose upload is still running.
import { mediaKey, type MediaItem } from '../backend/records.ts';
import type { PendingUpload } from './pendingUploads.ts';

export interface UploadPreview {
  /** Object URL of the file being uploaded; none while a photo is being prepared. */
  url: string | undefined;
  kind: 'photo' | 'video';
}

export type Slide = { key: string; item: MediaItem } | { key: string; preview: UploadPreview };

/** A requested position held within the slides: 0 … count − 1 (0 when there are none). */
export function clampIndex(position: number, count: number): number {
  return Math.max(0, Math.min(count - 1, position));
}

/** Slides whose content is kept: the current one and its two neighbours. */
export function isNearIndex(position: number, index: number): boolean {
  return Math.abs(position - index) <= 1;
}

/** The slides of an open moment: its media items in list order (the cover first), then the
 * previews of its uploads in progress in the order they started. */
export function buildSlides(
  media: readonly MediaItem[],
  pending: readonly PendingUpload[],
): Slide[] {
  return [
    ...media.map((item, index): Slide => ({ key: mediaKey(item) || `v${index}`, item })),
    ...pending.map(({ key, url, kind }): Slide => ({ key, preview: { url, kind } })),
  ];
}
