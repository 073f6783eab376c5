// Image decoding, resizing and BlurHash on the web platform: image bitmaps decoded upright
// (EXIF orientation applied) and drawn on offscreen canvases.
import { readLocalFile, type LocalFile } from './files.ts';

/** The one decode of every image the page prepares, upright. */
export async function decodeImage(file: LocalFile): Promise<ImageBitmap> {
  return createImageBitmap(await readLocalFile(file), { imageOrientation: 'from-image' });
}

export interface ImageSize {
  width: number;
  height: number;
}

export const ImageSizeAdapter = {
  getSize(
    uri: LocalFile,
    success: (width: number, height: number) => void,
    failure?: (error: unknown) => void,
  ): void {
    decodeImage(uri).then(
      (bitmap) => {
        const { width, height } = bitmap;
        bitmap.close();
        success(width, height);
      },
      (error: unknown) => failure?.(error),
    );
  },
};

/** The upright size of the image at `uri`, or undefined when it cannot be decoded. */
export function getImageSize(uri: LocalFile): Promise<ImageSize | undefined> {
  return new Promise((resolve) => {
    ImageSizeAdapter.getSize(
      uri,
      (width, height) => resolve({ width, height }),
      () => resolve(undefined),
    );
  });
}

export enum ImageFormat {
  JPEG = 'jpeg',
  PNG = 'png',
}

export interface ResizeAction {
  resize: { width?: number; height?: number };
}

export interface ManipulateOptions {
  /** Encoder quality between 0 and 1. */
  compress?: number;
  format?: ImageFormat;
}

export interface ManipulateResult extends ImageSize {
  /** Object URL of the encoded image; the caller releases it. */
  uri: string;
}

/** A 2D context on a fresh offscreen canvas of the given size. */
export function canvas2d(width: number, height: number): OffscreenCanvasRenderingContext2D {
  const context = new OffscreenCanvas(width, height).getContext('2d');
  if (!context) throw new Error('canvas unavailable');
  return context;
}

function applyResize(size: ImageSize, { resize }: ResizeAction): ImageSize {
  const { width, height } = resize;
  if (width !== undefined && height !== undefined) return { width, height };
  if (width !== undefined) return { width, height: Math.round((size.height * width) / size.width) };
  if (height !== undefined) {
    return { width: Math.round((size.width * height) / size.height), height };
  }
  return size;
}

/**
 * The decoded image drawn through the resize actions onto a fresh canvas. The bitmap is
 * closed once drawn: a 12-megapixel bitmap is worth freeing before anything is encoded.
 */
export function drawResized(
  bitmap: ImageBitmap,
  actions: readonly ResizeAction[],
): OffscreenCanvasRenderingContext2D {
  try {
    const size = actions.reduce(applyResize, { width: bitmap.width, height: bitmap.height });
    const context = canvas2d(size.width, size.height);
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return context;
  } finally {
    bitmap.close();
  }
}

/** The canvas's picture encoded in the asked format. */
export function encodeCanvas(
  context: OffscreenCanvasRenderingContext2D,
  options: ManipulateOptions = {},
): Promise<Blob> {
  const type = options.format === ImageFormat.PNG ? 'image/png' : 'image/jpeg';
  return context.canvas.convertToBlob({ type, quality: options.compress ?? 1 });
}

export async function manipulateImage(
  uri: LocalFile,
  actions: readonly ResizeAction[],
  options: ManipulateOptions = {},
): Promise<ManipulateResult> {
  const context = drawResized(await decodeImage(uri), actions);
  const blob = await encodeCanvas(context, options);
  const { width, height } = context.canvas;
  return { uri: URL.createObjectURL(blob), width, height };
}
