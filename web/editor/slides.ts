// The entries of an open moment's media area: its media items in list order (the cover
// first), then the previews of its uploads in progress in the order they started.
import type { PendingUpload } from '../media/pendingUploads.ts';
import type { MediaItem } from '../backend/records.ts';
import { mediaKey } from '../backend/records.ts';
import type { Slide } from '../media/slides.ts';

export function buildSlides(
  media: readonly MediaItem[],
  pending: readonly PendingUpload[],
): Slide[] {
  return [
    ...media.map((item, index): Slide => ({ key: mediaKey(item) || `v${index}`, item })),
    ...pending.map(({ key, url, kind }): Slide => ({ key, preview: { url, kind } })),
  ];
}
