import { expect, it } from 'vitest';
import { avatarBackgrounds } from './avatarBackgrounds.ts';
import { pngSize } from '../build/imageRecordsPlugin.ts';

it('builds a record with an 8 × 8 preview for each of the six backgrounds', () => {
  expect(avatarBackgrounds).toHaveLength(6);
  for (const [index, image] of avatarBackgrounds.entries()) {
    expect(image).toMatchObject({
      src: expect.stringMatching(new RegExp(`bg-${index}\\.png$`)),
      width: 300,
      height: 300,
      blurWidth: 8,
      blurHeight: 8,
      blurDataURL: expect.stringMatching(/^data:image\/png;base64,/),
    });
    const preview = (image as { blurDataURL: string }).blurDataURL.split(',')[1]!;
    expect(pngSize(Buffer.from(preview, 'base64'))).toEqual({ width: 8, height: 8 });
  }
});

it.each([
  [new Uint8Array([1, 2, 3])],
  [new TextEncoder().encode('GIF89a and some more bytes to pass')],
])('refuses what is not a PNG', (bytes) => {
  expect(() => pngSize(bytes)).toThrow('not a PNG file');
});
