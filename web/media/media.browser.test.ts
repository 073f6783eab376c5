// The carousel and the full-window viewer in Chromium: stepping by wheel, swipe, keys and
// dots, the cross-fade, opening and closing the viewer, its thumbnail strip, and the tile of an
// upload in progress. Set KELDRIN_SCREENSHOT_DIR to keep pictures of both views.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { MediaItem } from '../backend/records.ts';
import { startBrowserHarness, type BrowserHarness } from '../test-support/chromium';
import { makeJpeg } from '../test-support/images';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-media-views-'));
const COLOURS = ['#c0392b', '#2e86c1', '#28b463', '#d4ac0d', '#8e44ad', '#ca6f1e', '#17a589'];
let harness: BrowserHarness;
let page: Page;

beforeAll(async () => {
  COLOURS.forEach((colour, at) =>
    makeJpeg(fixtures, `p${at}.jpg`, ['-size', at === 2 ? '600x900' : '1200x875', `xc:${colour}`]),
  );
  harness = await startBrowserHarness({
    fixtureDir: fixtures,
    warm: ['/test-support/mediaStage.tsx', '/media/pendingUploads.ts'],
  });
  page = harness.page;
  await page.setViewportSize({ width: 1200, height: 900 });
});

afterAll(async () => {
  await harness?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

const photo = (at: number): MediaItem => ({
  type: 'photo',
  url: harness.fixtureUrl(`p${at % COLOURS.length}.jpg`),
});
const processingVideo: MediaItem = {
  type: 'video',
  video_uid: '0123456789abcdef0123456789abcdef',
  hls_url: '',
  poster_url: '',
  duration: 2,
  status: 'processing',
  bytes: 1,
  uploader_id: 'u1',
  taken_at: '2025-03-05T12:00:00.000Z',
};
const photos = (count: number) => Array.from({ length: count }, (_, at) => photo(at));

async function mount(items: MediaItem[], options: { title?: string; index?: number } = {}) {
  await page.evaluate(
    async ([items, options]) => {
      const stage = await window.__load('/test-support/mediaStage.tsx');
      stage.mount(items, options);
    },
    [items, options] as const,
  );
}

interface Log {
  indexRequests: number[];
  opens: number;
  closes: number;
  fieldKeys: string[];
  documentClicks: number;
}
const stageLog = (): Promise<Log> =>
  page.evaluate(async () => (await window.__load('/test-support/mediaStage.tsx')).log);

// Dispatches wheel events at the given times of a stand-in monotonic clock (so the load on the
// machine never decides a lock); answers which events were cancelled.
function wheel(target: string, events: [dx: number, dy: number, at: number][]) {
  return page.evaluate(
    ([target, events]) => {
      const element = document.querySelector(target)!;
      const realNow = performance.now.bind(performance);
      const clock = window as unknown as { wheelClockStart?: number };
      clock.wheelClockStart ??= realNow() + 10_000;
      const start = clock.wheelClockStart;
      try {
        return events.map(([deltaX, deltaY, at]) => {
          performance.now = () => start + at;
          const event = new WheelEvent('wheel', {
            deltaX,
            deltaY,
            bubbles: true,
            cancelable: true,
          });
          element.dispatchEvent(event);
          return event.defaultPrevented;
        });
      } finally {
        performance.now = realNow;
      }
    },
    [target, events] as const,
  );
}

const CAROUSEL = '[aria-roledescription="carousel"]';
const VIEWER = '[aria-label="Photo viewer"]';

async function centreOf(selector: string) {
  const box = (await page.locator(selector).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function swipe(distance: number) {
  const { x, y } = await centreOf(CAROUSEL);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + distance / 2, y);
  await page.mouse.move(x + distance, y);
  await page.mouse.up();
}

async function shoot(name: string) {
  const dir = process.env.KELDRIN_SCREENSHOT_DIR;
  if (dir) await page.screenshot({ path: join(dir, `${name}.png`) });
}

// The cross-fades and the strip's track run for 220 ms of the page's frames: on a busy machine
// they end later than that, so the end is waited for, not a span of time.
const settle = async () => {
  await page.waitForTimeout(400);
  await page.waitForFunction(
    () => !document.getAnimations().some((animation) => animation instanceof CSSTransition),
  );
};

describe('MediaCarousel', () => {
  beforeEach(async () => {
    await mount(photos(5), { index: 2 });
  });

  it('steps once per horizontal wheel gesture and leaves vertical scrolling alone', async () => {
    const cancelled = await wheel(CAROUSEL, [
      [5, 60, 0], // mainly vertical: not cancelled, not gathered
      [40, 0, 0], // exactly 40: gathered, no step
      [1, 0, 1], // 41: one step, then a lock of 400 ms
      [80, 0, 300], // locked: swallowed, and each one moves the lock to 120 ms after itself
      [80, 0, 410],
      [80, 0, 520],
    ]);
    // The lock ended at 640: back again, from the index the owner has drawn since.
    cancelled.push(...(await wheel(CAROUSEL, [[-41, 0, 641]])));
    expect(cancelled).toEqual([false, true, true, true, true, true, true]);
    expect((await stageLog()).indexRequests).toEqual([3, 2]);
  });

  it('asks for the same end index again at either end', async () => {
    await mount(photos(2), { index: 0 });
    await wheel(CAROUSEL, [[-50, 0, 0]]);
    await page.locator(CAROUSEL).click();
    await page.keyboard.press('ArrowLeft');
    await swipe(120);
    expect((await stageLog()).indexRequests).toEqual([0, 0, 0]);
  });

  it('steps by a swipe over 40 px and keeps the click that ends it from the slides', async () => {
    await swipe(-40);
    expect((await stageLog()).indexRequests).toEqual([]);
    const clicksBefore = (await stageLog()).documentClicks;
    await swipe(-41);
    await swipe(60);
    const log = await stageLog();
    expect(log.indexRequests).toEqual([3, 2]);
    expect(log.documentClicks).toBe(clicksBefore);
  });

  it('never starts a swipe on a dot', async () => {
    const dot = (await page.locator('[aria-label="Photo 1"]').boundingBox())!;
    await page.mouse.move(dot.x + 3, dot.y + 3);
    await page.mouse.down();
    await page.mouse.move(dot.x - 200, dot.y + 3);
    await page.mouse.up();
    expect((await stageLog()).indexRequests).toEqual([]);
  });

  it('takes focus on a press and steps with the arrow keys; Space opens the viewer', async () => {
    await page.locator('[data-slide="2"] img').click();
    expect(
      await page.evaluate(() => document.activeElement?.getAttribute('aria-roledescription')),
    ).toBe('carousel');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect((await stageLog()).indexRequests).toEqual([3, 2, 1]);
    await page.keyboard.press(' ');
    expect((await stageLog()).opens).toBe(1);
    await expect(page.locator(VIEWER).count()).resolves.toBe(1);
  });

  it('shows one dot per slide, the current one white, and steps to a dot', async () => {
    const dots = page.locator(`${CAROUSEL} button[aria-label^="Photo "]`);
    expect(await dots.count()).toBe(5);
    const backgrounds = await dots.evaluateAll((all) =>
      all.map((dot) => getComputedStyle(dot).backgroundColor),
    );
    expect(backgrounds[2]).toBe('rgb(255, 255, 255)');
    expect(backgrounds[0]).toBe('rgba(255, 255, 255, 0.4)');
    await page.locator('[aria-label="Photo 5"]').click();
    expect((await stageLog()).indexRequests).toEqual([4]);
    await mount(photos(1));
    expect(await page.locator(`${CAROUSEL} button`).count()).toBe(0);
  });

  it('cross-fades to a neighbour and keeps content only around the current slide', async () => {
    await page.locator(CAROUSEL).focus();
    await page.keyboard.press('ArrowRight');
    const during = await page.evaluate(() =>
      [2, 3].map((at) =>
        Number(getComputedStyle(document.querySelector(`[data-slide="${at}"]`)!).opacity),
      ),
    );
    expect(during[0]).toBeGreaterThan(0);
    expect(during[1]).toBeLessThan(1);
    await settle();
    const layers = await page.evaluate(() =>
      [...document.querySelectorAll(`[aria-roledescription="carousel"] [data-slide]`)].map(
        (layer) => ({
          opacity: getComputedStyle(layer).opacity,
          content: layer.childElementCount,
          pointer: getComputedStyle(layer).pointerEvents,
        }),
      ),
    );
    expect(layers.map((layer) => layer.opacity)).toEqual(['0', '0', '0', '1', '0']);
    expect(layers.map((layer) => layer.content)).toEqual([0, 0, 1, 1, 1]);
    expect(layers[3]!.pointer).toBe('auto');
    expect(layers[2]!.pointer).toBe('none');
    await shoot('carousel');

    // A jump over several slides drops the old content at once.
    await page.locator('[aria-label="Photo 1"]').click();
    expect(await page.locator('[data-slide="3"] img').count()).toBe(0);
  });

  it('shows the drop placeholder over the stage', async () => {
    await page.evaluate(async () =>
      (await window.__load('/test-support/mediaStage.tsx')).setDropping(true),
    );
    expect(await page.locator('[data-drop-placeholder]').count()).toBe(1);
  });

  it('shows an upload in progress with its spinner, and a video upload with its label', async () => {
    await page.evaluate(async (url) => {
      const { updatePendingUploads } = await window.__load('/media/pendingUploads.ts');
      const stage = await window.__load('/test-support/mediaStage.tsx');
      updatePendingUploads(stage.MOMENT_ID, () => [
        { key: 'pending-a', url, kind: 'photo' },
        { key: 'pending-b', url: '/__fixtures__/none.mp4', kind: 'video' },
      ]);
    }, harness.fixtureUrl('p3.jpg'));
    await page.locator('[aria-label="Photo 6"]').click();
    await settle();
    const photoTile = page.locator('[data-slide="5"]');
    expect(await photoTile.locator('[data-spinner]').count()).toBe(1);
    expect(await photoTile.innerText()).toBe('');
    await page.locator('[aria-label="Photo 7"]').click();
    await settle();
    const videoTile = page.locator('[data-slide="6"]');
    expect(await videoTile.innerText()).toBe('Uploading…');
    expect(await videoTile.locator('video').evaluate((v: HTMLVideoElement) => v.paused)).toBe(true);
    await shoot('carousel-upload');
    // A double click on an upload in progress does not open the viewer.
    await videoTile.dblclick();
    expect((await stageLog()).opens).toBe(0);
    await page.evaluate(async () => {
      const { updatePendingUploads } = await window.__load('/media/pendingUploads.ts');
      const stage = await window.__load('/test-support/mediaStage.tsx');
      updatePendingUploads(stage.MOMENT_ID, () => []);
    });
  });

  it('shows a video still processing with its overlay and no mute button', async () => {
    await mount([processingVideo, photo(0)]);
    const slide = page.locator('[data-slide="0"]');
    expect(await slide.innerText()).toBe('Processing…');
    expect(await slide.locator('button').count()).toBe(0);
    await page.keyboard.press('Tab');
    await page.locator(CAROUSEL).focus();
    await page.keyboard.press(' ');
    expect((await stageLog()).opens).toBe(1);
  });
});

// Positions of the thumbnails that lie inside the strip's viewport, with their opacity.
async function visibleThumbnails() {
  await settle(); // the track moves over 220 ms
  return page.evaluate(() => {
    const strip = document.querySelector('[data-thumbnail-strip]');
    if (!strip) return [];
    const viewport = strip.children[1]!.getBoundingClientRect();
    return [...strip.querySelectorAll('button[aria-label^="Photo "]')].flatMap((thumb, at) => {
      const box = thumb.getBoundingClientRect();
      const inside = box.left >= viewport.left - 0.5 && box.right <= viewport.right + 0.5;
      return inside ? [[at, Number(getComputedStyle(thumb).opacity)]] : [];
    });
  });
}

async function openViewer(count: number, index: number, title?: string) {
  await mount(photos(count), { index, ...(title === undefined ? {} : { title }) });
  await page.locator(CAROUSEL).focus();
  await page.keyboard.press(' ');
  await page.locator(VIEWER).waitFor();
}

describe('PhotoViewer', () => {
  it('windows the strip over three, seven and twenty slides', async () => {
    await openViewer(3, 1);
    expect(await visibleThumbnails()).toEqual([
      [0, 0.55],
      [1, 1],
      [2, 0.55],
    ]);
    await openViewer(7, 6);
    expect((await visibleThumbnails()).map(([at]) => at)).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect((await visibleThumbnails()).every(([at, o]) => o === (at === 6 ? 1 : 0.55))).toBe(true);

    await openViewer(20, 9);
    let shown = await visibleThumbnails();
    expect(shown.map(([at]) => at)).toEqual([3, 4, 5, 6, 7, 8, 9]);
    expect(shown[0]![1]).toBe(0.25);
    expect(shown[6]![1]).toBe(1);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect((await visibleThumbnails()).map(([at]) => at)).toEqual([3, 4, 5, 6, 7, 8, 9]);
    await page.keyboard.press('ArrowLeft');
    shown = await visibleThumbnails();
    expect(shown.map(([at]) => at)).toEqual([3, 4, 5, 6, 7, 8, 9]);
    expect(shown[0]).toEqual([3, 1]);
    await page.keyboard.press('ArrowLeft');
    expect((await visibleThumbnails()).map(([at]) => at)).toEqual([2, 3, 4, 5, 6, 7, 8]);
    await page.locator('[data-thumbnail-strip] [aria-label="Photo 9"]').click();
    expect((await stageLog()).indexRequests.at(-1)).toBe(8);
    expect(await page.locator('[data-counter]').innerText()).toBe('[ 9 / 20 ]');
    await shoot('viewer');
  });

  it('hides the step buttons at the ends without moving the row, and has no strip for one slide', async () => {
    await openViewer(4, 0);
    const prev = page.locator('[aria-label="Previous photo"]');
    const before = (await page.locator('[data-thumbnail-strip]').boundingBox())!;
    expect(await prev.evaluate((b) => getComputedStyle(b).visibility)).toBe('hidden');
    await page.locator('[aria-label="Next photo"]').click();
    expect(await prev.evaluate((b) => getComputedStyle(b).visibility)).toBe('visible');
    expect((await page.locator('[data-thumbnail-strip]').boundingBox())!.x).toBe(before.x);
    await openViewer(1, 0);
    expect(await page.locator('[data-thumbnail-strip]').count()).toBe(0);
    expect(await page.locator('[data-counter]').innerText()).toBe('[ 1 / 1 ]');
    await page.keyboard.press('ArrowRight');
    expect((await stageLog()).indexRequests).toEqual([0]);
  });

  it('closes on Escape from the story field, which never sees the viewer keys', async () => {
    await openViewer(3, 1);
    await page.locator('#story').focus();
    await page.evaluate(() =>
      (document.getElementById('story') as HTMLTextAreaElement).setSelectionRange(5, 5),
    );
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    expect(
      await page.evaluate(
        () => (document.getElementById('story') as HTMLTextAreaElement).selectionStart,
      ),
    ).toBe(5);
    await page.keyboard.press('Escape');
    const log = await stageLog();
    expect(log.closes).toBe(1);
    expect(log.fieldKeys).toEqual([]);
    expect(log.indexRequests).toEqual([2, 1]);
    expect(await page.locator(VIEWER).count()).toBe(0);
    await page.keyboard.press('a');
    expect((await stageLog()).fieldKeys).toEqual(['a']);
  });

  it('counts a second key press from the index the first one asked for', async () => {
    await openViewer(6, 0);
    await page.evaluate(() => {
      for (const key of ['ArrowRight', 'ArrowRight']) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }));
      }
    });
    expect((await stageLog()).indexRequests).toEqual([1, 2]);
  });

  it('steps by wheel and closes on the black beside a photo, not on the photo', async () => {
    await openViewer(3, 2);
    await wheel(VIEWER, [[-60, 0, 0]]);
    await settle();
    expect((await stageLog()).indexRequests).toEqual([1]);
    const image = (await page.locator(`${VIEWER} [data-slide="1"] img`).boundingBox())!;
    await page.mouse.click(image.x + image.width / 2, image.y + image.height / 2);
    expect((await stageLog()).closes).toBe(0);
    await page.mouse.click(image.x - 20, image.y + image.height / 2);
    expect((await stageLog()).closes).toBe(1);
  });

  it('shows the title cut at 60 % of the row, or the date alone', async () => {
    await openViewer(
      2,
      0,
      'An extremely long title for a moment that goes on and on and on forever',
    );
    const widths = await page.evaluate(() => {
      const row = document.querySelector('[aria-label="Photo viewer"] .font-display')!;
      return [row.getBoundingClientRect().width, row.parentElement!.getBoundingClientRect().width];
    });
    expect(widths[0]).toBeLessThanOrEqual(widths[1]! * 0.6 + 0.5);
    await shoot('viewer-long-title');
    await openViewer(2, 0, '   ');
    expect(await page.locator(`${VIEWER} .font-display`).count()).toBe(0);
    expect(await page.locator(VIEWER).innerText()).toContain('[ Mar 5, 2025 ]');
  });
});
