// Test photos made on the fly: ImageMagick draws them, piexifjs writes their EXIF tags.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import piexif from 'piexifjs';

// The date-offset tags are newer than piexifjs's tag table.
piexif.TAGS.Exif![36880] = { name: 'OffsetTime', type: 'Ascii' };
piexif.TAGS.Exif![36881] = { name: 'OffsetTimeOriginal', type: 'Ascii' };

export const Tag = {
  Orientation: 274,
  DateTime: 306,
  DateTimeOriginal: 36867,
  OffsetTime: 36880,
  OffsetTimeOriginal: 36881,
} as const;

/** Writes a JPEG drawn by ImageMagick from `draw` (e.g. ['-size', '40x30', 'xc:red']). */
export function makeJpeg(dir: string, name: string, draw: string[]): string {
  const file = join(dir, name);
  execFileSync('convert', [...draw, '-quality', '90', file]);
  return file;
}

/** Puts EXIF tags into a JPEG: 0th-IFD tags (Orientation, DateTime) and Exif-IFD tags. */
export function withExif(
  file: string,
  zeroth: Record<number, string | number>,
  exif: Record<number, string | number> = {},
): void {
  const jpeg = readFileSync(file).toString('binary');
  const block = piexif.dump({ '0th': zeroth, Exif: exif });
  writeFileSync(file, Buffer.from(piexif.insert(block, jpeg), 'binary'));
}
