// Frames dropped while the carousel cross-fades between two photos in Chromium, from the
// intervals between animation frames over each 280 ms fade (plus a frame either side).
// Run with: npx vitest bench --run --config vitest.browser.config.ts media/crossFade
// After the timings, the median of dropped frames per transition is printed.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, bench, describe } from 'vitest';
import { startBrowserHarness } from '../test-support/chromium';
import { makeJpeg } from '../test-support/images';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-fade-'));
for (let at = 0; at < 4; at += 1) {
  makeJpeg(fixtures, `p${at}.jpg`, ['-size', '1232x898', 'plasma:fractal']);
}
const harness = await startBrowserHarness({
  fixtureDir: fixtures,
  warm: ['/test-support/mediaStage.tsx'],
});
const { page } = harness;
await page.setViewportSize({ width: 1200, height: 900 });
await page.evaluate(
  async (urls) => {
    const stage = await window.__load('/test-support/mediaStage.tsx');
    stage.mount(urls.map((url) => ({ type: 'photo', url })));
  },
  [0, 1, 2, 3].map((at) => harness.fixtureUrl(`p${at}.jpg`)),
);
await page.waitForTimeout(1000);

const dropped: number[] = [];
let forward = true;

// One step to a neighbour; answers the frames missed against a 60 Hz display.
function transition(key: string): Promise<number> {
  return page.evaluate(
    (key) =>
      new Promise<number>((resolve) => {
        const stamps: number[] = [];
        const carousel = document.querySelector<HTMLElement>('[aria-roledescription="carousel"]')!;
        const frame = (now: number) => {
          stamps.push(now);
          if (now - stamps[0]! < 280 + 34) requestAnimationFrame(frame);
          else {
            const missed = stamps
              .slice(1)
              .map((at, i) => Math.max(0, Math.round((at - stamps[i]!) / (1000 / 60)) - 1));
            resolve(missed.reduce((sum, n) => sum + n, 0));
          }
        };
        requestAnimationFrame((now) => {
          stamps.push(now);
          carousel.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
          requestAnimationFrame(frame);
        });
      }),
    key,
  );
}

describe('carousel cross-fade', () => {
  bench(
    'step to a neighbour photo',
    async () => {
      dropped.push(await transition(forward ? 'ArrowRight' : 'ArrowLeft'));
      forward = !forward;
      await page.waitForTimeout(100);
    },
    { iterations: 10, warmupIterations: 0, time: 0 },
  );
});

afterAll(async () => {
  const sorted = [...dropped].sort((a, b) => a - b);
  const middle = sorted.length / 2;
  const median = (sorted[Math.floor(middle - 0.5)]! + sorted[Math.ceil(middle - 0.5)]!) / 2;
  console.log(`frames dropped per cross-fade: ${dropped.join(' ')}; median ${median}`);
  await harness.close();
  rmSync(fixtures, { recursive: true, force: true });
});
