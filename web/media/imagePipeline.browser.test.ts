// The photo pipeline in Chromium: decoding with EXIF orientation, scaling, JPEG encoding,
// BlurHash and EXIF capture dates, on photos made for each case.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startBrowserHarness, type BrowserHarness } from '../test-support/chromium';
import { makeJpeg, Tag, withExif } from '../test-support/images';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-photos-'));
let harness: BrowserHarness;

beforeAll(async () => {
  const sizes: [string, number, number][] = [
    ['landscape', 4000, 3000],
    ['portrait', 3000, 4000],
    ['square', 3000, 3000],
    ['odd', 2049, 1001],
    ['small', 2048, 1000],
    ['tiny', 10, 5],
  ];
  for (const [name, width, height] of sizes) {
    makeJpeg(fixtures, `${name}.jpg`, ['-size', `${width}x${height}`, 'gradient:red-blue']);
  }
  // Stored sideways: left half red, right half blue; orientation 6 turns it a quarter
  // clockwise for display, so upright it is 200 × 300, red on top.
  const sideways = makeJpeg(fixtures, 'sideways.jpg', [
    '-size',
    '150x200',
    'xc:red',
    '-size',
    '150x200',
    'xc:blue',
    '+append',
  ]);
  withExif(sideways, { [Tag.Orientation]: 6 });
  harness = await startBrowserHarness({
    fixtureDir: fixtures,
    timezoneId: 'Etc/GMT+5', // UTC−5 all year
    warm: ['/media/photoPrepare.ts', '/media/blurhashEncoder.ts', '/media/capture.ts'],
  });
});

afterAll(async () => {
  await harness?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

interface Prepared {
  width: number;
  height: number;
  type: string;
  /** Red and blue of the stored pixels at a quarter and three quarters of the height. */
  top: [number, number];
  bottom: [number, number];
  hasExif: boolean;
}

// preparePhoto in the page, then the stored JPEG decoded as it is (no orientation applied).
function prepare(name: string): Promise<Prepared> {
  return harness.page.evaluate(async (fixture) => {
    const { preparePhoto } = await window.__load('/media/photoPrepare.ts');
    const picked = URL.createObjectURL(await (await fetch(fixture)).blob());
    const prepared: string = await preparePhoto(picked);
    const jpeg = await (await fetch(prepared)).blob();
    const bitmap = await createImageBitmap(jpeg, { imageOrientation: 'none' });
    const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d')!;
    context.drawImage(bitmap, 0, 0);
    const sample = (y: number): [number, number] => {
      const [r, , b] = context.getImageData(bitmap.width >> 1, y, 1, 1).data;
      return [r ?? 0, b ?? 0];
    };
    const result = {
      width: bitmap.width,
      height: bitmap.height,
      type: jpeg.type,
      top: sample(bitmap.height >> 2),
      bottom: sample((bitmap.height * 3) >> 2),
      // An EXIF block starts with the text Exif and two zero bytes.
      hasExif: new TextDecoder('latin1').decode(await jpeg.arrayBuffer()).includes('Exif\0\0'),
    };
    URL.revokeObjectURL(picked);
    URL.revokeObjectURL(prepared);
    return result;
  }, harness.fixtureUrl(name));
}

describe('preparePhoto', () => {
  it.each([
    ['landscape', 2048, 1536],
    ['portrait', 1536, 2048],
    ['square', 2048, 2048],
    ['odd', 2048, 1001],
    ['small', 2048, 1000],
  ])('stores %s at %i × %i as a fresh JPEG', async (name, width, height) => {
    const prepared = await prepare(`${name}.jpg`);
    expect([prepared.width, prepared.height]).toEqual([width, height]);
    expect(prepared.type).toBe('image/jpeg');
  });

  it('stores a photo with an EXIF orientation upright, without its metadata', async () => {
    const prepared = await prepare('sideways.jpg');
    expect([prepared.width, prepared.height]).toEqual([200, 300]);
    const [topRed, topBlue] = prepared.top;
    const [bottomRed, bottomBlue] = prepared.bottom;
    expect(topRed).toBeGreaterThan(200);
    expect(topBlue).toBeLessThan(60);
    expect(bottomBlue).toBeGreaterThan(200);
    expect(bottomRed).toBeLessThan(60);
    expect(prepared.hasExif).toBe(false);
  });
});

describe('preparePickedPhoto', () => {
  it('decodes the picked file once for its size, the JPEG and the BlurHash', async () => {
    const result = await harness.page.evaluate(async (fixture) => {
      const { preparePickedPhoto } = await window.__load('/media/photoPrepare.ts');
      const picked = URL.createObjectURL(await (await fetch(fixture)).blob());
      const original = globalThis.createImageBitmap;
      let decodes = 0;
      globalThis.createImageBitmap = ((...args: Parameters<typeof original>) => {
        decodes += 1;
        return original(...args);
      }) as typeof original;
      try {
        const { jpeg, blurhash } = await preparePickedPhoto(picked);
        const stored = await original(jpeg as Blob);
        return {
          decodes,
          blurhash,
          type: (jpeg as Blob).type,
          size: [stored.width, stored.height],
        };
      } finally {
        globalThis.createImageBitmap = original;
        URL.revokeObjectURL(picked);
      }
    }, harness.fixtureUrl('landscape.jpg'));
    expect(result.decodes).toBe(1);
    expect(result.size).toEqual([2048, 1536]);
    expect(result.type).toBe('image/jpeg');
    expect(result.blurhash).toHaveLength(28);
  });
});

describe('manipulateImage', () => {
  it.each([
    ['a height alone', [{ resize: { height: 100 } }], 'png', [133, 100], 'image/png'],
    ['both sides', [{ resize: { width: 30, height: 10 } }], undefined, [30, 10], 'image/jpeg'],
    [
      'two steps in order',
      [{ resize: { width: 400 } }, { resize: { height: 50 } }],
      'jpeg',
      [67, 50],
      'image/jpeg',
    ],
    ['no action', [], undefined, [4000, 3000], 'image/jpeg'],
  ])('applies %s', async (_label, actions, format, size, type) => {
    const result = await harness.page.evaluate(
      async ({ fixture, actions, format }) => {
        const { manipulateImage } = await window.__load('/media/images.ts');
        const uri = URL.createObjectURL(await (await fetch(fixture)).blob());
        const out = await manipulateImage(uri, actions, format ? { format } : {});
        const blob = await (await fetch(out.uri)).blob();
        const bitmap = await createImageBitmap(blob);
        return {
          reported: [out.width, out.height],
          actual: [bitmap.width, bitmap.height],
          type: blob.type,
        };
      },
      { fixture: harness.fixtureUrl('landscape.jpg'), actions, format },
    );
    expect(result).toEqual({ reported: size, actual: size, type });
  });
});

describe('encodeBlurhash', () => {
  it.each([
    ['landscape', [32, 24]],
    ['tiny', [32, 16]],
    ['sideways', [21, 32]],
  ])('hashes %s on %j pixels, 28 characters', async (name, canvasSize) => {
    const { hash, sizes } = await harness.page.evaluate(
      async (fixture) => {
        const sizes: [number, number][] = [];
        const Original = OffscreenCanvas;
        globalThis.OffscreenCanvas = class extends Original {
          constructor(width: number, height: number) {
            super(width, height);
            sizes.push([width, height]);
          }
        };
        try {
          const { encodeBlurhash } = await window.__load('/media/photoPrepare.ts');
          const uri = URL.createObjectURL(await (await fetch(fixture)).blob());
          const hash: string | undefined = await encodeBlurhash(uri);
          URL.revokeObjectURL(uri);
          return { hash, sizes };
        } finally {
          globalThis.OffscreenCanvas = Original;
        }
      },
      harness.fixtureUrl(`${name}.jpg`),
    );
    expect(sizes).toEqual([canvasSize]);
    expect(hash).toHaveLength(28);
  });

  it('gives none, with a warning, for a file that is not an image', async () => {
    const { hash, warned } = await harness.page.evaluate(async () => {
      const warnings: unknown[] = [];
      const warn = console.warn;
      console.warn = (...args: unknown[]) => warnings.push(args[0]);
      try {
        const { encodeBlurhash } = await window.__load('/media/photoPrepare.ts');
        const uri = URL.createObjectURL(new Blob(['not an image'], { type: 'text/plain' }));
        return { hash: (await encodeBlurhash(uri)) ?? null, warned: warnings };
      } finally {
        console.warn = warn;
      }
    });
    expect(hash).toBeNull();
    expect(warned).toEqual(['blurhash encode failed:']);
  });
});

describe('readCaptureDate (computer at UTC−5)', () => {
  const date = '2023:07:04 18:30:05';
  const modified = Date.UTC(2024, 0, 2, 3, 4, 5);
  const modifiedText = new Date(modified).toISOString();
  const cases: [string, Record<number, string>, Record<number, string>, string][] = [
    [
      'original date and its offset',
      {},
      { [Tag.DateTimeOriginal]: date, [Tag.OffsetTimeOriginal]: '+02:00' },
      '2023-07-04T18:30:05+02:00',
    ],
    [
      'original date without offset, read as local time',
      {},
      { [Tag.DateTimeOriginal]: date },
      '2023-07-04T23:30:05.000Z',
    ],
    [
      'an offset written +0200 counts as none, the other offset untried',
      {},
      {
        [Tag.DateTimeOriginal]: date,
        [Tag.OffsetTimeOriginal]: '+0200',
        [Tag.OffsetTime]: '+01:00',
      },
      '2023-07-04T23:30:05.000Z',
    ],
    [
      'the plain date with the plain offset',
      { [Tag.DateTime]: '2023:07:04T18:30:05' },
      { [Tag.OffsetTime]: '-03:00' },
      '2023-07-04T18:30:05-03:00',
    ],
    [
      'a malformed original date, the plain date untried',
      { [Tag.DateTime]: date },
      { [Tag.DateTimeOriginal]: '2023-07-04 18:30:05' },
      modifiedText,
    ],
    ['an all-zero date', {}, { [Tag.DateTimeOriginal]: '0000:00:00 00:00:00' }, modifiedText],
    ['no date tags', { [Tag.Orientation]: 1 as unknown as string }, {}, modifiedText],
  ];

  it.each(cases)('%s', async (label, zeroth, exif, expected) => {
    const name = `date-${cases.findIndex((c) => c[0] === label)}.jpg`;
    const file = makeJpeg(fixtures, name, ['-size', '16x16', 'xc:gray']);
    withExif(file, zeroth, exif);
    const taken = await harness.page.evaluate(
      async ({ fixture, lastModified }) => {
        const { readCaptureDate } = await window.__load('/media/capture.ts');
        const blob = await (await fetch(fixture)).blob();
        return readCaptureDate(new File([blob], 'photo.jpg', { lastModified })) as Promise<string>;
      },
      { fixture: harness.fixtureUrl(name), lastModified: modified },
    );
    expect(taken).toBe(expected);
  });

  it('uses the modification time for a file that is not an image', async () => {
    const taken = await harness.page.evaluate(async (lastModified) => {
      const { readCaptureDate } = await window.__load('/media/capture.ts');
      return readCaptureDate(new File(['text'], 'notes.txt', { lastModified })) as Promise<string>;
    }, modified);
    expect(taken).toBe(modifiedText);
  });
});
