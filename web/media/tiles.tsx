// What a carousel slide shows besides a video: a stored photo, a file still uploading, and the
// placeholder over the stage while files are dragged over the sheet.
import { useState } from 'react';
import type { PhotoItem } from '../backend/records.ts';
import { renderImageUrl } from './imageUrls.ts';
import type { UploadPreview } from './slides.ts';
import { StatusOverlay } from './StatusOverlay.tsx';

/** The size of the carousel's stage, for which photos are rendered. */
export const STAGE_WIDTH = 616;
export const STAGE_HEIGHT = 449;

export function PhotoTile({ item, onOpen }: { item: PhotoItem; onOpen: () => void }) {
  // The spinner stays until the picture is there, so that a photo just stored does not leave a
  // dark slide between its upload's spinner and the picture.
  const [loaded, setLoaded] = useState(false);
  return (
    <div className="relative h-full w-full">
      <img
        src={renderImageUrl(item.url, STAGE_WIDTH, STAGE_HEIGHT) || item.url}
        alt=""
        loading="lazy"
        draggable={false}
        className="h-full w-full object-cover"
        onDoubleClick={onOpen}
        onLoad={() => setLoaded(true)}
        onError={() => setLoaded(true)}
      />
      {!loaded && <StatusOverlay spinner />}
    </div>
  );
}

export function UploadPreviewTile({ preview }: { preview: UploadPreview }) {
  return (
    <div className="relative h-full w-full">
      {preview.kind === 'photo' ? (
        preview.url && (
          <img src={preview.url} alt="" draggable={false} className="h-full w-full object-cover" />
        )
      ) : (
        <video
          src={preview.url}
          muted
          playsInline
          preload="metadata"
          draggable={false}
          className="h-full w-full object-cover"
        />
      )}
      <StatusOverlay spinner label={preview.kind === 'video' ? 'Uploading…' : undefined} />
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
