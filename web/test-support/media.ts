// Helpers for the media suites: moments to attach media to, image sizes read from WebP
// headers, and small test files made by ImageMagick and ffmpeg.
import { execFileSync } from 'node:child_process';
import { constants, crc32, deflateRawSync } from 'node:zlib';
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

/**
 * An H.264 MP4 of a test pattern at any size and length, without sound, written to `file`.
 * Odd sizes are encoded without chroma subsampling, which allows them.
 */
export function makeClip(
  file: string,
  {
    width,
    height,
    seconds,
    rate = 2,
  }: { width: number; height: number; seconds: number; rate?: number },
): void {
  const odd = width % 2 === 1 || height % 2 === 1;
  execFileSync('ffmpeg', [
    '-nostdin',
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    `testsrc=duration=${seconds}:size=${width}x${height}:rate=${rate}`,
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-pix_fmt',
    odd ? 'yuv444p' : 'yuv420p',
    file,
  ]);
}

/**
 * A black RGB PNG of any size, 8 or 16 bits a sample, plain or Adam7-interlaced. Its pixels are
 * all zero, so even 10,000 x 10,000 deflates to well under a megabyte, and it is written
 * without ever holding the pixels: one deflated mebibyte of zeros, byte-aligned, repeated.
 */
export function blankPng(
  width: number,
  height: number,
  { depth = 8, interlaced = false }: { depth?: 8 | 16; interlaced?: boolean } = {},
): Uint8Array<ArrayBuffer> {
  const bytesPerPixel = (3 * depth) / 8;
  const passes = interlaced
    ? [
        [0, 0, 8, 8],
        [4, 0, 8, 8],
        [0, 4, 4, 8],
        [2, 0, 4, 4],
        [0, 2, 2, 4],
        [1, 0, 2, 2],
        [0, 1, 1, 2],
      ]
    : [[0, 0, 1, 1]];
  let raw = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const columns = Math.ceil((width - x0!) / dx!);
    const rows = Math.ceil((height - y0!) / dy!);
    if (columns > 0 && rows > 0) raw += rows * (1 + columns * bytesPerPixel);
  }
  const block = 1 << 20;
  const flushed = deflateRawSync(Buffer.alloc(block), { finishFlush: constants.Z_FULL_FLUSH });
  const parts: Buffer[] = [Buffer.from([0x78, 0x01])];
  for (let left = raw; left > block; left -= block) parts.push(flushed);
  parts.push(deflateRawSync(Buffer.alloc(raw % block || block)));
  // Adler-32 of zeros: the first sum stays 1, the second counts the bytes.
  const adler = Buffer.alloc(4);
  adler.writeUInt32BE((((raw % 65521) << 16) | 1) >>> 0);
  parts.push(adler);

  const chunk = (kind: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(kind, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(typed));
    return Buffer.concat([head, typed, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, 2, 0, 0, interlaced ? 1 : 0], 8);
  return Uint8Array.from(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', Buffer.concat(parts)),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  );
}
