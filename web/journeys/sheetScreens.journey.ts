// The main window's small screens in the real program, pictured from the display itself (so
// the web view's own tooltips, drawn outside the page, would show too): a shared moment's card
// with its story beside the people's badges, the Share tooltip that goes as the share panel
// opens, and a very large photo whose slide shows the upload spinner from the moment it is
// picked until the stored photo replaces it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { makeJpeg } from '../test-support/images.ts';
import { signInWithCode } from './steps.ts';
import { demo, productIn, screenshotPath, seededServices } from './support.ts';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-screens-'));
afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

/** The whole display, as a person sees it. */
const displayShot = (name: string) =>
  execFileSync('import', ['-window', 'root', screenshotPath(name)]);

const shownTooltips = `return [...document.querySelectorAll('[role="tooltip"]')]
  .filter((tip) => getComputedStyle(tip).visibility !== 'hidden')
  .map((tip) => tip.textContent);`;

describe('the main window’s screens in the program', () => {
  seededServices();
  const product = productIn('program');

  it('shows cards, tooltips and a large photo being prepared as a person should see them', async () => {
    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    await driver.waitFor('aside [data-card-people]');
    await driver.click('aside button[aria-pressed]', 'SUNDAY MARKET');
    await driver.waitFor('[aria-label="Share"]');
    displayShot('program-cards-with-people');

    // "Share" shows while the pointer rests on it, and is gone once the panel is open.
    await driver.hover('[aria-label="Share"]');
    await expect.poll(() => driver.script<string[]>(shownTooltips)).toEqual(['Share']);
    displayShot('program-tooltip-share');
    await driver.click('[aria-label="Share"]');
    await driver.waitFor('[role="dialog"]', 'Who has access');
    // Longer than a tooltip waits before it shows.
    await new Promise((done) => setTimeout(done, 1500));
    expect(await driver.script<string[]>(shownTooltips)).toEqual([]);
    displayShot('program-share-panel-open');
    await driver.press({ key: 'Escape' });
    await driver.waitGone('[role="dialog"]');

    // A 12,000 × 9,000 photo: the spinner from the moment it is picked, then the photo.
    const huge = makeJpeg(fixtures, 'huge.jpg', [
      '-size',
      '12000x9000',
      'gradient:#204060-#e0a040',
    ]);
    await driver.script(`
      window.frameGaps = [];
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        window.frameGaps.push(now - last);
        last = now;
        if (window.frameGaps.length < 100000) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return null;`);
    await driver.setFiles('input[type="file"]', [huge]);
    await driver.waitFor('[aria-roledescription="carousel"] [data-spinner]');
    expect(await driver.count('[aria-roledescription="carousel"] img[src^="blob:"]')).toBe(0);
    displayShot('program-photo-preparing');
    await driver.waitFor(
      '[aria-roledescription="carousel"] img[src*="/storage/v1/render/image/"]',
      undefined,
      180_000,
    );
    await driver.waitGone('[aria-roledescription="carousel"] [data-spinner]');
    await expect
      .poll(
        () =>
          driver.script<boolean>(
            `const photo = document.querySelector(
               '[aria-roledescription="carousel"] img[src*="/storage/v1/render/image/"]');
             return photo !== null && photo.complete && photo.naturalWidth > 0;`,
          ),
        { timeout: 60_000 },
      )
      .toBe(true);
    displayShot('program-photo-stored');
    // Reported, not asserted: how long the page's thread went without drawing a frame.
    const longest = await driver.script<number>('return Math.max(...window.frameGaps);');
    console.log(
      `longest time without a frame while the photo was prepared: ${Math.round(longest)} ms`,
    );
  });
});
