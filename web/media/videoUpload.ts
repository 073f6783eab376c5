// A picked video sent once, unchanged, to the video service through an upload address the
// backend mints for it, and charged to the moment's usage; and the service's processing state.
import { invokeFunction } from '../backend/calls.ts';
import { BackendClient } from '../backend/client.ts';
import { functionFailureDetail } from '../backend/failures.ts';
import {
  videoUploadField,
  videoUploadType,
  type StreamStatusReply,
  type StreamUploadUrlReply,
} from '../backend/contract.ts';
import { readLocalFile, uploadFile, UploadType, type LocalFile } from './files.ts';
import { adjustMomentSize } from './uploadBudget.ts';
import type { UploadTarget } from './photoUpload.ts';

export interface VideoUploadResult {
  uid: string;
  bytes: number;
}

export type VideoStatusReply = StreamStatusReply;

async function mintUploadUrl(): Promise<StreamUploadUrlReply> {
  const { data, error } = await invokeFunction('cf-stream-upload-url', { method: 'POST' });
  const reply = data as Partial<StreamUploadUrlReply> | null;
  if (error || !reply?.uploadURL || !reply.uid) {
    const detail = error ? await functionFailureDetail(error) : 'no data';
    throw new Error(`Failed to mint upload URL: ${detail}`);
  }
  return { uploadURL: reply.uploadURL, uid: reply.uid };
}

export async function uploadVideo(
  _userId: string,
  file: LocalFile,
  target: UploadTarget = {},
): Promise<VideoUploadResult> {
  // The minting function needs a live access token; its outcome shows in the next step.
  await BackendClient.auth.refreshSession().catch(() => undefined);
  const { uploadURL, uid } = await mintUploadUrl();
  // Read once: the bytes sent are the bytes charged.
  const video = await readLocalFile(file);
  const sent = await uploadFile(uploadURL, video, {
    httpMethod: 'POST',
    uploadType: UploadType.MULTIPART,
    fieldName: videoUploadField,
    mimeType: videoUploadType,
  });
  if (sent.status < 200 || sent.status >= 300) {
    throw new Error(`Cloudflare upload failed: ${sent.status} ${sent.body}`);
  }
  const bytes = video.size;
  if (target.momentId) {
    try {
      await adjustMomentSize(target.momentId, bytes);
    } catch (chargeError) {
      console.warn('adjust_moment_size(+video) failed:', chargeError);
    }
  }
  return { uid, bytes };
}

/** The video service's processing state, or null when it cannot be had. */
export async function fetchVideoStatus(videoUid: string): Promise<VideoStatusReply | null> {
  try {
    const { data, error } = await invokeFunction('cf-stream-status', {
      body: { video_uid: videoUid },
    });
    return error || !data ? null : data;
  } catch {
    return null;
  }
}
