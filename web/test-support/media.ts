// Helpers for the media suites: moments to attach media to, image sizes read from WebP
// headers, and small test files made by ImageMagick and ffmpeg.
import { execFileSync } from 'node:child_process';
import type { SupabaseClient } from '@supabase/supabase-js';

// The row the page inserts for a new moment (the data layer's newMomentRow), spelled out here
// so the suites also catch a drift between the page and the backend's defaults.
export const newMomentRow = (userId: string) => ({
  user_id: userId,
  title: '',
  body: null,
  photo_url: null,
  photo_urls: [],
  media: [],
  tags: [],
  is_public: false,
  is_archived: false,
});

export async function createMoment(
  client: SupabaseClient,
  userId: string,
  extra: object = {},
): Promise<Record<string, unknown> & { id: string }> {
  const { data, error } = await client
    .from('moments')
    .insert({ ...newMomentRow(userId), ...extra })
    .select()
    .single();
  if (error) throw new Error(`creating a moment failed: ${JSON.stringify(error)}`);
  return data as Record<string, unknown> & { id: string };
}

/** Width and height from a WebP file's header (lossy, lossless or extended form). */
export function webpSize(bytes: Uint8Array): { width: number; height: number } {
  const text = (from: number, to: number) => String.fromCharCode(...bytes.subarray(from, to));
  if (text(0, 4) !== 'RIFF' || text(8, 12) !== 'WEBP') throw new Error('not a WebP file');
  const chunk = text(12, 16);
  const u16 = (at: number) => bytes[at]! | (bytes[at + 1]! << 8);
  const u24 = (at: number) => u16(at) | (bytes[at + 2]! << 16);
  if (chunk === 'VP8X') return { width: u24(24) + 1, height: u24(27) + 1 };
  if (chunk === 'VP8 ') return { width: u16(26) & 0x3fff, height: u16(28) & 0x3fff };
  if (chunk === 'VP8L') {
    const bits = bytes[21]! | (bytes[22]! << 8) | (bytes[23]! << 16) | (bytes[24]! << 24);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  throw new Error(`unknown WebP chunk ${chunk}`);
}

/** A JPEG of the given size with a gradient, as bytes. */
export function jpegBytes(width: number, height: number): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(
    execFileSync('convert', ['-size', `${width}x${height}`, 'gradient:red-blue', 'jpeg:-']),
  );
}

/** A one-second H.264/AAC MP4 made by ffmpeg, written to `file`. */
export function makeVideo(file: string): void {
  execFileSync('ffmpeg', [
    '-nostdin',
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    'testsrc=duration=1:size=160x120:rate=10',
    '-f',
    'lavfi',
    '-i',
    'sine=duration=1',
    '-c:v',
    'libx264',
    '-c:a',
    'aac',
    '-shortest',
    file,
  ]);
}
