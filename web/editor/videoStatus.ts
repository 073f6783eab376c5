// Following one uploaded video until the video service has processed it. Not tied to any
// editor: the final item is announced on the upload bus to whoever listens then.
import type { MediaItem, Moment } from '../backend/records.ts';
import { momentMedia } from '../backend/records.ts';
import { emitUploadEvent } from '../media/uploadEvents.ts';
import type { VideoStatusReply } from '../media/videoUpload.ts';

export const VIDEO_STATUS_POLLS = 60;
export const VIDEO_STATUS_INTERVAL_MS = 4000;

export interface VideoStatusServices {
  /** The service's state, or null when it cannot be had. */
  fetchVideoStatus: (videoUid: string) => Promise<VideoStatusReply | null>;
  loadMoment: (momentId: string) => Promise<Moment>;
}

// The videos this page is following, by uid: one follower each, whoever started it.
const following = new Set<string>();

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Asks for the video's state every 4 seconds, at most 60 times. Once it is "ready" or
 * "error", the moment is read again and the video's item, as stored, is announced. A video
 * that never finishes is left as it is, without a word. Gives back the final state, or null
 * for a video that never finished.
 */
export async function followVideoStatus(
  momentId: string,
  videoUid: string,
  services: VideoStatusServices,
): Promise<'ready' | 'error' | null> {
  following.add(videoUid);
  try {
    return await pollVideoStatus(momentId, videoUid, services);
  } finally {
    following.delete(videoUid);
  }
}

async function pollVideoStatus(
  momentId: string,
  videoUid: string,
  services: VideoStatusServices,
): Promise<'ready' | 'error' | null> {
  for (let poll = 0; poll < VIDEO_STATUS_POLLS; poll += 1) {
    await wait(VIDEO_STATUS_INTERVAL_MS);
    const reply = await services.fetchVideoStatus(videoUid).catch(() => null);
    if (reply?.status !== 'ready' && reply?.status !== 'error') continue;
    try {
      const moment = await services.loadMoment(momentId);
      const item = momentMedia(moment).find(
        (entry) => entry.type === 'video' && entry.video_uid === videoUid,
      );
      if (item) emitUploadEvent({ momentId, item });
    } catch {
      // The next change of the moment brings the item's final state.
    }
    return reply.status === 'ready' ? 'ready' : 'error';
  }
  return null;
}

/**
 * Follows the person's own videos of a moment that were still processing when it was read:
 * uploaded in an earlier run that ended before the service had finished, for one. The
 * service makes the stored item final only when asked how the video stands, so without this
 * such a video would show "Processing…" for good. A video already followed is left to its
 * follower.
 */
export function followUnfinishedVideos(
  momentId: string,
  media: readonly MediaItem[],
  userId: string,
  services: VideoStatusServices,
): void {
  for (const item of media) {
    if (item.type !== 'video' || item.status !== 'processing' || item.uploader_id !== userId) {
      continue;
    }
    if (!item.video_uid || following.has(item.video_uid)) continue;
    void followVideoStatus(momentId, item.video_uid, services);
  }
}
