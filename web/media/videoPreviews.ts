// The local copy of a video just uploaded, kept by its video identifier while the video
// service processes it, so the media area shows the picture the person picked instead of a
// black stage until the service's poster is there. Page-wide, like the uploads in progress.
import { useSyncExternalStore } from 'react';

interface Kept {
  url: string;
  release: (url: string) => void;
}

const kept = new Map<string, Kept>();
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** Keeps `url` for the video until `releaseVideoPreview`; `release` frees it then. */
export function keepVideoPreview(videoUid: string, url: string, release: (url: string) => void) {
  const before = kept.get(videoUid);
  if (before && before.url !== url) before.release(before.url);
  kept.set(videoUid, { url, release });
  notify();
}

/** The poster has shown, or the video failed: the local copy is no longer needed. */
export function releaseVideoPreview(videoUid: string): void {
  const entry = kept.get(videoUid);
  if (!entry) return;
  kept.delete(videoUid);
  entry.release(entry.url);
  notify();
}

export function videoPreviewOf(videoUid: string): string | undefined {
  return kept.get(videoUid)?.url;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The kept local copy of the video, drawn again when it is kept or released. */
export function useVideoPreview(videoUid: string): string | undefined {
  return useSyncExternalStore(subscribe, () => videoPreviewOf(videoUid));
}
