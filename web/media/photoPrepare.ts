// A picked photo made ready for storage: upright, longest side at most 2048 pixels, a fresh
// JPEG at quality 0.8 without the picked file's metadata, and its BlurHash.
import { getImageSize, ImageFormat, manipulateImage, type ResizeAction } from './images.ts';

export const MAX_PHOTO_SIDE = 2048;
export const PHOTO_QUALITY = 0.8;

/** Gives the object URL of the prepared JPEG; the caller releases it. */
export async function preparePhoto(uri: string): Promise<string> {
  const size = await getImageSize(uri);
  const actions: ResizeAction[] = [];
  if (size && Math.max(size.width, size.height) > MAX_PHOTO_SIDE) {
    actions.push({
      resize: size.width >= size.height ? { width: MAX_PHOTO_SIDE } : { height: MAX_PHOTO_SIDE },
    });
  }
  const result = await manipulateImage(uri, actions, {
    compress: PHOTO_QUALITY,
    format: ImageFormat.JPEG,
  });
  return result.uri;
}

type BlurhashModule = typeof import('./blurhashEncoder.ts');
let blurhashEncoder: Promise<BlurhashModule['Blurhash'] | null> | undefined;

function findBlurhashEncoder(): Promise<BlurhashModule['Blurhash'] | null> {
  blurhashEncoder ??= import('./blurhashEncoder.ts').then(
    (module) => module.Blurhash,
    () => null,
  );
  return blurhashEncoder;
}

/** A 4 × 3 component BlurHash (28 characters), or undefined when none can be made. */
export async function encodeBlurhash(uri: string): Promise<string | undefined> {
  const encoder = await findBlurhashEncoder();
  if (!encoder) return undefined;
  try {
    return await encoder.encode(uri, 4, 3);
  } catch (error) {
    console.warn('blurhash encode failed:', error);
    return undefined;
  }
}
