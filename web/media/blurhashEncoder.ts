// BlurHash of an image, computed on a copy whose longer side is 32 pixels (a smaller image is
// scaled up). Loaded on demand, so the encoder stays out of the page's start-up script.
import { encode } from 'blurhash';
import type { LocalFile } from './files.ts';
import { canvas2d, decodeImage } from './images.ts';

const SIDE = 32;

/** A picture already decoded: a bitmap or a canvas. */
export type DecodedPicture = ImageBitmap | OffscreenCanvas;

export const Blurhash = {
  /** The hash of the image at a local address, decoded for it. */
  async encode(uri: LocalFile, componentsX: number, componentsY: number): Promise<string> {
    const bitmap = await decodeImage(uri);
    try {
      return Blurhash.encodePicture(bitmap, componentsX, componentsY);
    } finally {
      bitmap.close();
    }
  },

  /** The hash of a picture already decoded (the photo pipeline's resized canvas). */
  encodePicture(picture: DecodedPicture, componentsX: number, componentsY: number): string {
    const factor = SIDE / Math.max(picture.width, picture.height);
    const width = Math.max(1, Math.round(picture.width * factor));
    const height = Math.max(1, Math.round(picture.height * factor));
    const context = canvas2d(width, height);
    context.drawImage(picture, 0, 0, width, height);
    return encode(
      context.getImageData(0, 0, width, height).data,
      width,
      height,
      componentsX,
      componentsY,
    );
  },
};
