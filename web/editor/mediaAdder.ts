// Adding picked or dropped files to an open moment: each file is checked (kind, room left in
// the moment's budget, a video's length), previewed while it uploads, stored through the
// upload pipeline, appended to the moment and announced on the upload bus. No React here.
import type { UploadBudget } from '../media/uploadBudget.ts';
import { nextPendingUploadKey, updatePendingUploads } from '../media/pendingUploads.ts';
import type { PhotoUploadResult, UploadTarget } from '../media/photoUpload.ts';
import type { CollaboratorRow, MediaItem, PhotoItem, VideoItem } from '../backend/records.ts';
import { emitUploadEvent } from '../media/uploadEvents.ts';
import { keepVideoPreview, releaseVideoPreview } from '../media/videoPreviews.ts';
import type { VideoUploadResult } from '../media/videoUpload.ts';
import { followVideoStatus, type VideoStatusServices } from './videoStatus.ts';

export const MAX_VIDEO_SECONDS = 180;

export type PhotoFollowUp = 'detect-photo-faces' | 'index-media';

/** What adding media needs from the backend, the upload pipeline and the platform. */
export interface MediaAdderServices extends VideoStatusServices {
  listCollaborators: (momentId: string) => Promise<CollaboratorRow[]>;
  fetchUploadBudget: (momentId: string) => Promise<UploadBudget>;
  appendMediaItem: (momentId: string, item: MediaItem) => Promise<void>;
  readCaptureDate: (file: Blob) => Promise<string>;
  uploadPhoto: (userId: string, file: Blob, target: UploadTarget) => Promise<PhotoUploadResult>;
  uploadVideo: (userId: string, file: Blob, target: UploadTarget) => Promise<VideoUploadResult>;
  /** A server function call; its failure comes back as `error` or as a rejection. */
  invokeFunction: (
    name: PhotoFollowUp,
    body: { moment_id: string; photo_url: string },
  ) => Promise<{ error: unknown }>;
  readVideoDuration: (url: string) => Promise<number | undefined>;
  createObjectUrl: (file: Blob) => string;
  revokeObjectUrl: (url: string) => void;
}

export interface AddFilesContext {
  momentId: string;
  userId: string;
  services: MediaAdderServices;
  /** Shows a notice under the media area. */
  notify: (text: string) => void;
}

/** Whether someone other than the owner may add: an accepted collaborator of the moment. */
export function collaboratorMayAdd(rows: readonly CollaboratorRow[], userId: string): boolean {
  return rows.some((row) => row.user_id === userId && row.status === 'accepted');
}

function mediaKind(type: string): 'photo' | 'video' | undefined {
  if (type.startsWith('image/')) return 'photo';
  if (type.startsWith('video/')) return 'video';
  return undefined;
}

function failureNotice(name: string): string {
  return /\.heic$/i.test(name)
    ? `HEIC photos can't be added here yet (${name}).`
    : `Couldn't add ${name}.`;
}

async function addPhoto(
  file: File,
  context: AddFilesContext,
  onPrepared: (jpeg: Blob) => void,
): Promise<void> {
  const { momentId, userId, services } = context;
  const takenAt = await services.readCaptureDate(file);
  const uploaded = await services.uploadPhoto(userId, file, { momentId, onPrepared });
  const item: PhotoItem = {
    type: 'photo',
    url: uploaded.url,
    bytes: uploaded.bytes,
    uploader_id: userId,
    taken_at: takenAt,
    ...(uploaded.blurhash ? { blurhash: uploaded.blurhash } : {}),
  };
  await services.appendMediaItem(momentId, item);
  for (const name of ['detect-photo-faces', 'index-media'] as const) {
    const warn = (error: unknown) => console.warn(`${name} invoke failed:`, error);
    void services
      .invokeFunction(name, { moment_id: momentId, photo_url: item.url })
      .then(({ error }) => {
        if (error) warn(error);
      }, warn);
  }
  emitUploadEvent({ momentId, item });
}

/** Gives back whether the local file stays in use (a video's preview while it is processed). */
async function addVideo(file: File, url: string, context: AddFilesContext): Promise<boolean> {
  const { momentId, userId, services } = context;
  const uploaded = await services.uploadVideo(userId, file, { momentId });
  const item: VideoItem = {
    type: 'video',
    video_uid: uploaded.uid,
    hls_url: '',
    poster_url: '',
    duration: 0,
    status: 'processing',
    bytes: uploaded.bytes,
    uploader_id: userId,
    taken_at: new Date(file.lastModified).toISOString(),
  };
  await services.appendMediaItem(momentId, item);
  // The picked file stands for the video until the service's poster has been drawn (the player
  // releases it then); a video that ends in error, or never ends, releases it here.
  keepVideoPreview(uploaded.uid, url, services.revokeObjectUrl);
  emitUploadEvent({ momentId, item });
  void followVideoStatus(momentId, uploaded.uid, services).then((status) => {
    if (status !== 'ready') releaseVideoPreview(uploaded.uid);
  });
  return true;
}

interface BatchBudget {
  left: number;
}

async function addFile(file: File, budget: BatchBudget, context: AddFilesContext): Promise<void> {
  const { momentId, services, notify } = context;
  const kind = mediaKind(file.type);
  if (!kind) {
    notify(`${file.name} isn't a photo or video.`);
    return;
  }
  if (file.size > budget.left) {
    notify('This moment is out of space for that.');
    return;
  }
  // The file's share is held from the moment it passed, so that files checked while a video's
  // length is being read cannot together pass a budget they exceed; a refused video gives it
  // back. What an upload that fails has taken is not given back.
  budget.left -= file.size;
  // A video shows from the picked file at once; a photo shows once prepared for storage (a
  // picked photo may be far too large to draw), the spinner alone until then.
  let url: string | undefined;
  if (kind === 'video') {
    const video = services.createObjectUrl(file);
    const seconds = await services.readVideoDuration(video);
    const refusal =
      seconds === undefined
        ? `Couldn't read ${file.name}.`
        : seconds > MAX_VIDEO_SECONDS
          ? `${file.name} is longer than 3 minutes.`
          : undefined;
    if (refusal) {
      budget.left += file.size;
      services.revokeObjectUrl(video);
      notify(refusal);
      return;
    }
    url = video;
  }
  const key = nextPendingUploadKey();
  updatePendingUploads(momentId, (list) => [...list, { key, url, kind }]);
  let stillShown = false;
  const showPrepared = (jpeg: Blob) => {
    if (url) services.revokeObjectUrl(url);
    const prepared = services.createObjectUrl(jpeg);
    url = prepared;
    updatePendingUploads(momentId, (list) =>
      list.map((entry) => (entry.key === key ? { ...entry, url: prepared } : entry)),
    );
  };
  try {
    if (kind === 'photo') await addPhoto(file, context, showPrepared);
    else if (url) stillShown = await addVideo(file, url, context);
  } catch (error) {
    console.error('[useMediaAdder] upload failed:', error);
    notify(failureNotice(file.name));
  } finally {
    updatePendingUploads(momentId, (list) => list.filter((entry) => entry.key !== key));
    if (url && !stillShown) services.revokeObjectUrl(url);
  }
}

/**
 * Handles every file at once against one budget read for the whole call, and finishes when
 * all of them have. A refused or failed file leaves the others alone.
 */
export async function addMediaFiles(
  files: readonly File[],
  context: AddFilesContext,
): Promise<void> {
  if (files.length === 0) return;
  const budget: BatchBudget = { left: Infinity };
  try {
    const { currentBytes, cap } = await context.services.fetchUploadBudget(context.momentId);
    budget.left = cap - currentBytes;
  } catch {
    // Without a budget this call is not limited; the backend still charges every upload.
  }
  await Promise.allSettled(files.map((file) => addFile(file, budget, context)));
}
