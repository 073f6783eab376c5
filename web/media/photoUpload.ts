// A picked photo, prepared, stored in the photo bucket under a path never used before, and
// charged to the moment's usage.
import { BackendClient } from '../backend/client.ts';
import { photoBucket, photoCacheControl, photoContentType } from '../backend/contract.ts';
import type { LocalFile } from './files.ts';
import { adjustMomentSize } from './uploadBudget.ts';
import { preparePickedPhotoOffThread } from './photoPrepareThread.ts';

export interface PhotoUploadResult {
  url: string;
  bytes: number;
  blurhash: string | undefined;
}

export interface UploadTarget {
  momentId?: string;
  /** Hears the photo as it will be stored, once it has been prepared. */
  onPrepared?: (jpeg: Blob) => void;
}

let photoCounter = 0;

function randomSuffix(): string {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  return Array.from(crypto.getRandomValues(new Uint8Array(6)), (byte) => alphabet[byte % 36]).join(
    '',
  );
}

/** The object path of a new photo: never the same twice, so nothing is ever overwritten. */
export function photoObjectPath(userId: string): string {
  photoCounter += 1;
  return `${userId}/${Date.now()}_${photoCounter}_${randomSuffix()}.jpg`;
}

export async function uploadPhoto(
  userId: string,
  file: LocalFile,
  target: UploadTarget = {},
): Promise<PhotoUploadResult> {
  const { jpeg: prepared, blurhash } = await preparePickedPhotoOffThread(file);
  target.onPrepared?.(prepared);
  const path = photoObjectPath(userId);
  // The bytes go as an ArrayBuffer: the client sends that as the raw body with our content
  // type, where a Blob would go as a form.
  const jpeg = await prepared.arrayBuffer();
  const bucket = BackendClient.storage.from(photoBucket);
  const { error } = await bucket.upload(path, jpeg, {
    contentType: photoContentType,
    upsert: false,
    cacheControl: photoCacheControl,
  });
  if (error) throw error;
  const url = bucket.getPublicUrl(path).data.publicUrl;
  if (target.momentId) {
    try {
      await adjustMomentSize(target.momentId, jpeg.byteLength);
    } catch (chargeError) {
      console.warn('adjust_moment_size(+photo) failed:', chargeError);
    }
  }
  return { url, bytes: jpeg.byteLength, blurhash };
}
