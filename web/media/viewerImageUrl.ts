// The address of a photo in the full-window viewer: the backend's renderer scales it to the
// viewer's width (never the stored original); other addresses get their playback token.
import { devicePixels, storageObjectPath, storageRenderPath } from './imageUrls.ts';
import { signStreamUrl } from './streamTokens.ts';

export const VIEWER_IMAGE_WIDTH = 1600;

export function viewerImageUrl(url: string | null | undefined): string | null | undefined {
  if (!url) return url;
  if (!url.includes(storageObjectPath)) return signStreamUrl(url);
  const rendered = url.replace(storageObjectPath, storageRenderPath);
  const joiner = rendered.includes('?') ? '&' : '?';
  return (
    `${rendered}${joiner}width=${devicePixels(VIEWER_IMAGE_WIDTH)}` +
    '&quality=75&resize=contain&format=webp'
  );
}
