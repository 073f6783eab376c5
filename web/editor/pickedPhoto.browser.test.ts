// A picked photo in Chromium, in the shipped main window against keldrin-services: its slide
// shows the upload spinner from the moment it is picked, and the photo is prepared (decoded,
// scaled, encoded) off the page's thread, so that the spinner keeps turning however large the
// photo is; then the stored photo shows.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeJpeg } from '../test-support/images';
import { startServices, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-picked-'));
let services: RunningServices;
let harness: ViewsHarness;
let ava: Person;
let photo: string;

beforeAll(async () => {
  photo = makeJpeg(fixtures, 'wide.jpg', ['-size', '4000x3000', 'gradient:#204060-#e0a040']);
  services = await startServices({ seed: true });
  harness = await startViewsHarness(services);
  ava = await harness.openAs('+15550100001');
  await ava.page.locator('aside button[aria-pressed]', { hasText: 'SUNDAY MARKET' }).click();
  await ava.page.getByRole('button', { name: 'Add photo or video' }).waitFor();
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

describe('a picked photo', () => {
  it('shows the spinner at once, is prepared off the page’s thread, then shows as stored with no dark frame between', async () => {
    const { page } = ava;
    // Every decode and canvas the page's own thread makes from now on.
    await page.evaluate(() => {
      const counts = { decodes: 0, canvases: 0 };
      const decode = window.createImageBitmap.bind(window);
      window.createImageBitmap = ((...args: Parameters<typeof createImageBitmap>) => {
        counts.decodes += 1;
        return decode(...args);
      }) as typeof createImageBitmap;
      const Canvas = window.OffscreenCanvas;
      window.OffscreenCanvas = class extends Canvas {
        constructor(width: number, height: number) {
          super(width, height);
          counts.canvases += 1;
        }
      };
      (window as unknown as { mainThread: typeof counts }).mainThread = counts;
      // Every frame from the pick on: does the newest slide say something (the spinner, or
      // the picture drawn)? A dark slide with neither is a frame that says nothing.
      const seen = { frames: 0, blank: 0 };
      const sample = () => {
        const layers = document.querySelectorAll('[aria-roledescription="carousel"] [data-slide]');
        const newest = layers[layers.length - 1];
        if (newest) {
          const picture = newest.querySelector('img');
          const drawn = picture !== null && picture.complete && picture.naturalWidth > 0;
          seen.frames += 1;
          if (!drawn && newest.querySelector('[data-spinner]') === null) seen.blank += 1;
        }
        requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
      (window as unknown as { slideFrames: typeof seen }).slideFrames = seen;
    });
    const carousel = page.locator('[aria-roledescription="carousel"]');
    await page.locator('input[type="file"]').setInputFiles(photo);
    // The new slide: the spinner, and no picture of the picked file.
    await carousel.locator('[data-spinner]').waitFor();
    expect(await carousel.locator('img[src^="blob:"]').count()).toBe(0);
    await ava.shot('picked-photo-preparing');

    await expect
      .poll(() => carousel.locator('img[src*="/storage/v1/render/image/"]').count(), {
        timeout: 60_000,
      })
      .toBe(1);
    await expect.poll(() => carousel.locator('[data-spinner]').count()).toBe(0);
    await ava.shot('picked-photo-stored');
    expect(
      await page.evaluate(() => (window as unknown as { mainThread: object }).mainThread),
    ).toEqual({ decodes: 0, canvases: 0 });
    const frames = await page.evaluate(
      () => (window as unknown as { slideFrames: { frames: number; blank: number } }).slideFrames,
    );
    expect(frames.frames).toBeGreaterThan(0);
    expect(frames.blank).toBe(0);
  });
});
