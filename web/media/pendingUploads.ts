// Uploads in progress per moment, kept page-wide so an editor opened again on the same moment
// still shows the previews of uploads that are running. Lists are never changed in place: a
// view tells a change by the list's identity.

export interface PendingUpload {
  key: string;
  /**
   * Object URL shown as the preview: the picked video, or the photo once it has been prepared
   * for storage (a picked photo can be far too large to draw); none while it is being prepared.
   */
  url: string | undefined;
  kind: 'photo' | 'video';
}

const EMPTY: readonly PendingUpload[] = Object.freeze([]);
const byMoment = new Map<string, readonly PendingUpload[]>();
const listeners = new Set<() => void>();
let keyCounter = 0;

export function getPendingUploads(momentId: string): readonly PendingUpload[] {
  return byMoment.get(momentId) ?? EMPTY;
}

export function subscribePendingUploads(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function updatePendingUploads(
  momentId: string,
  change: (current: readonly PendingUpload[]) => readonly PendingUpload[],
): void {
  const next = change(getPendingUploads(momentId));
  if (next.length > 0) byMoment.set(momentId, next);
  else byMoment.delete(momentId);
  for (const listener of [...listeners]) listener();
}

export function nextPendingUploadKey(): string {
  keyCounter += 1;
  return `pending-${keyCounter}`;
}
