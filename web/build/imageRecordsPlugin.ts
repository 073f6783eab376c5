// Build step for static images imported with "?record": the module's default export is the
// image's address (through Vite's own asset handling) with its size and an 8 × 8 blurred
// preview as a PNG data address. The preview is made by ImageMagick, which the build
// machine's packages include.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';

const suffix = '?record';

/** Width and height from a PNG's header chunk. */
export function pngSize(bytes: Uint8Array): { width: number; height: number } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const isPng = signature.every((byte, i) => bytes[i] === byte);
  if (!isPng || bytes.length < 24) throw new Error('not a PNG file');
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

function blurPreview(file: string): string {
  const png = execFileSync('convert', [
    file,
    '-filter',
    'Gaussian',
    '-resize',
    '8x8!',
    '-strip',
    '-define',
    'png:exclude-chunks=date,time',
    'png:-',
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

export function imageRecords(): Plugin {
  return {
    name: 'keldrin-image-records',
    enforce: 'pre',
    load(id) {
      if (!id.endsWith(suffix)) return null;
      const file = id.slice(0, -suffix.length);
      this.addWatchFile(file);
      const { width, height } = pngSize(readFileSync(file));
      const record = { width, height, blurWidth: 8, blurHeight: 8, blurDataURL: blurPreview(file) };
      return [
        `import src from ${JSON.stringify(file)};`,
        `export default { src, ...${JSON.stringify(record)} };`,
      ].join('\n');
    },
  };
}
