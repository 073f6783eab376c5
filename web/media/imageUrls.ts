// Addresses of stored photos as the backend's image renderer serves them: a WebP copy at the
// size shown on screen, never the full-size original.
import { imageRenderPath } from '../backend/contract.ts';
import { signedStreamUrlOrNull, signStreamUrl } from './streamTokens.ts';

export const storageObjectPath = '/storage/v1/object/public/';
export const storageRenderPath = imageRenderPath;

function devicePixelRatio(): number {
  const ratio = typeof window === 'undefined' ? 0 : window.devicePixelRatio;
  return ratio > 0 ? ratio : 1;
}

/** CSS pixels to device pixels, halves rounded upward. */
export function devicePixels(cssPixels: number): number {
  return Math.round(cssPixels * devicePixelRatio());
}

/** The render address of a stored photo, or the address through the playback-token rewrite. */
export function renderImageUrl(
  url: string | null | undefined,
  width: number,
  height: number,
): string | null | undefined {
  if (!url) return url;
  if (!url.includes(storageObjectPath)) return signStreamUrl(url);
  const rendered = url.replace(storageObjectPath, storageRenderPath);
  const joiner = rendered.includes('?') ? '&' : '?';
  return (
    `${rendered}${joiner}width=${devicePixels(width)}&height=${devicePixels(height)}` +
    '&quality=75&resize=cover&format=webp'
  );
}

/**
 * A video's poster at a size in CSS pixels, as the video service cuts it (cover fit), with its
 * playback token; null while no usable token is known, since the service refuses the address
 * without one. A poster elsewhere passes unchanged.
 */
export function videoPosterUrl(
  url: string | null | undefined,
  width: number,
  height: number,
): string | null | undefined {
  const signed = signedStreamUrlOrNull(url);
  if (!signed || signed === url) return signed;
  const joiner = signed.includes('?') ? '&' : '?';
  return `${signed}${joiner}width=${devicePixels(width)}&height=${devicePixels(height)}&fit=crop`;
}
