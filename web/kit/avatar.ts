// The pieces of an avatar that follow from its person alone: which generated background it
// gets, the letters it shows and the sizes derived from its diameter.

/** How many generated backgrounds there are; `avatarIndex` picks one of them. */
export const avatarBackgroundCount = 6;

/** Text colour that reads on each generated background, by index. */
export const avatarTextColors = [
  '#23221D',
  '#FFFFFF',
  '#23221D',
  '#FFFFFF',
  '#701A1C',
  '#23221D',
] as const;

/**
 * The background of an identifier: FNV-1a (32 bits) over its UTF-16 code units, modulo the
 * number of backgrounds, so one person keeps one background on every device. A missing or
 * empty identifier gets background 0.
 */
export function avatarIndex(id: string | null | undefined): number {
  if (!id) return 0;
  let hash = 2166136261;
  for (let i = 0; i < id.length; i += 1) {
    hash ^= id.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return (hash >>> 0) % avatarBackgroundCount;
}

/** First letters of the trimmed names, upper-cased; "?" when there are none. */
export function avatarInitials(
  firstName: string | null | undefined,
  lastName: string | null | undefined,
): string {
  const first = (firstName ?? '').trim().slice(0, 1);
  const last = (lastName ?? '').trim().slice(0, 1);
  const letters = (first + last).toUpperCase();
  return letters === '' ? '?' : letters;
}

/** A fraction of a diameter in whole pixels, halves going up. */
export function scaledPixels(size: number, fraction: number): number {
  return Math.floor(size * fraction + 0.5);
}

/** A static image as the build hands it over, with its tiny blurred preview. */
export interface ImageRecord {
  src: string;
  width: number;
  height: number;
  blurWidth?: number;
  blurHeight?: number;
  blurDataURL?: string;
}

export type ImageSource = string | ImageRecord | { default: string | ImageRecord };

/** The address of an image given as an address, a record, or a module exporting either. */
export function imageAddress(image: ImageSource | null | undefined): string | undefined {
  if (image === null || image === undefined) return undefined;
  if (typeof image === 'string') return image || undefined;
  if ('default' in image) return imageAddress(image.default);
  return image.src || undefined;
}
