// BlurHash of an image at a local address, computed on a copy whose longer side is 32 pixels
// (a smaller image is scaled up). Loaded on demand, so the encoder stays out of the page's
// start-up script.
import { encode } from 'blurhash';
import { canvas2d, decodeImage } from './images.ts';

const SIDE = 32;

export const Blurhash = {
  async encode(uri: string, componentsX: number, componentsY: number): Promise<string> {
    const bitmap = await decodeImage(uri);
    try {
      const factor = SIDE / Math.max(bitmap.width, bitmap.height);
      const width = Math.max(1, Math.round(bitmap.width * factor));
      const height = Math.max(1, Math.round(bitmap.height * factor));
      const context = canvas2d(width, height);
      context.drawImage(bitmap, 0, 0, width, height);
      bitmap.close();
      return encode(
        context.getImageData(0, 0, width, height).data,
        width,
        height,
        componentsX,
        componentsY,
      );
    } finally {
      bitmap.close();
    }
  },
};
