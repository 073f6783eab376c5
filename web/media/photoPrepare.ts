// A picked photo made ready for storage: upright, longest side at most 2048 pixels, a fresh
// JPEG at quality 0.8 without the picked file's metadata, and its BlurHash.
import type { DecodedPicture } from './blurhashEncoder.ts';
import type { LocalFile } from './files.ts';
import {
  decodeImage,
  drawResized,
  encodeCanvas,
  ImageFormat,
  type ImageSize,
  type ResizeAction,
} from './images.ts';

export const MAX_PHOTO_SIDE = 2048;
export const PHOTO_QUALITY = 0.8;

const jpegOptions = { compress: PHOTO_QUALITY, format: ImageFormat.JPEG };

function resizeFor(size: ImageSize): ResizeAction[] {
  if (Math.max(size.width, size.height) <= MAX_PHOTO_SIDE) return [];
  return [
    { resize: size.width >= size.height ? { width: MAX_PHOTO_SIDE } : { height: MAX_PHOTO_SIDE } },
  ];
}

// The one decode of a picked photo: its size decides the resize, and the resized canvas is
// what both the JPEG and the BlurHash are made from.
async function drawPrepared(file: LocalFile): Promise<OffscreenCanvasRenderingContext2D> {
  const bitmap = await decodeImage(file);
  return drawResized(bitmap, resizeFor(bitmap));
}

/** Gives the object URL of the prepared JPEG; the caller releases it. */
export async function preparePhoto(uri: LocalFile): Promise<string> {
  const jpeg = await encodeCanvas(await drawPrepared(uri), jpegOptions);
  return URL.createObjectURL(jpeg);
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

async function hashOrNone(
  hash: (encoder: BlurhashModule['Blurhash']) => string | Promise<string>,
): Promise<string | undefined> {
  const encoder = await findBlurhashEncoder();
  if (!encoder) return undefined;
  try {
    return await hash(encoder);
  } catch (error) {
    console.warn('blurhash encode failed:', error);
    return undefined;
  }
}

/** A 4 × 3 component BlurHash (28 characters), or undefined when none can be made. */
export function encodeBlurhash(uri: LocalFile): Promise<string | undefined> {
  return hashOrNone((encoder) => encoder.encode(uri, 4, 3));
}

function blurhashOf(picture: DecodedPicture): Promise<string | undefined> {
  return hashOrNone((encoder) => encoder.encodePicture(picture, 4, 3));
}

export interface PreparedPhoto {
  /** The JPEG to store. */
  jpeg: Blob;
  /** Its BlurHash, or undefined when none could be made. */
  blurhash: string | undefined;
}

/**
 * `preparePhoto` and `encodeBlurhash` in one: the picked file is decoded once, and the hash is
 * taken from the resized picture the JPEG is encoded from, so nothing is decoded again.
 */
export async function preparePickedPhoto(file: LocalFile): Promise<PreparedPhoto> {
  // The encoder module loads while the photo decodes.
  void findBlurhashEncoder();
  const context = await drawPrepared(file);
  const blurhash = await blurhashOf(context.canvas);
  return { jpeg: await encodeCanvas(context, jpegOptions), blurhash };
}
