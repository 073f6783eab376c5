// Typing in a moment's story beside sidebars of 50 and 2,000 moments, in Chromium on the
// production build against keldrin-services: from a key press to the next painted frame (p50,
// p95), also with the sidebar hidden; the first listing's cards from the answer to their first
// painted frame; the page's element count and script heap once listed.
// Figures are printed, never asserted. Run:
//   npx vitest bench -c vitest.browser.config.ts --run moments/sidebarTyping
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { newMomentRow } from '../test-support/media';
import { startServices, uniquePhone, type RunningServices } from '../test-support/services';
import { uploadFixturePhoto } from '../test-support/viewsHost/benchData';
import { startViewsHarness, type ViewsHarness } from '../test-support/viewsHost/viewsHarness';

const SIZES = [50, 2000];
const TYPED = 'and the gulls went quiet as the boats came home';
const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-typing-bench-'));
let services: RunningServices;
let harness: ViewsHarness;
const report: string[] = [];

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))] ?? NaN;
};

beforeAll(async () => {
  services = await startServices();
  harness = await startViewsHarness(services, { production: true });
});

afterAll(async () => {
  console.log(report.join('\n'));
  await harness?.close();
  await services?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

/** Key press → the task after the next frame's callback (which runs after its paint). */
async function keyToFrame(page: Page): Promise<number[]> {
  await page.evaluate(() => {
    const samples: number[] = [];
    (window as unknown as { keySamples: number[] }).keySamples = samples;
    document.getElementById('moment-body')!.addEventListener(
      'keydown',
      (event) => {
        const pressed = event.timeStamp;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => samples.push(performance.now() - pressed);
          channel.port2.postMessage(null);
        });
      },
      { capture: true },
    );
  });
  for (const key of TYPED.split('')) {
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await page.waitForTimeout(30);
  }
  return page.evaluate(() => (window as unknown as { keySamples: number[] }).keySamples);
}

const keys = (samples: number[]) =>
  `p50 ${percentile(samples, 50).toFixed(1)} ms, p95 ${percentile(samples, 95).toFixed(1)} ms`;

describe('typing beside the sidebar', () => {
  for (const size of SIZES) {
    bench(
      `${size} moments`,
      async () => {
        const person = await harness.openAs(uniquePhone());
        const { page, user } = person;
        const cover = await uploadFixturePhoto(user.client, user.userId, fixtures);
        const rows = Array.from({ length: size }, (_, n) => ({
          ...newMomentRow(user.userId),
          title: `MOMENT ${n}`,
          ...(n % 2 === 1
            ? { media: [{ type: 'photo', url: cover, bytes: 1000 }] }
            : { body: 'A line of the story.\n'.repeat(6), text_variant: ['sand', 'dark'][n % 2] }),
        }));
        for (let at = 0; at < rows.length; at += 200) {
          const { error } = await user.client.from('moments').insert(rows.slice(at, at + 200));
          if (error) throw new Error(JSON.stringify(error));
        }
        const firstPaint: number[] = [];
        for (let run = 0; run < 4; run += 1) {
          await page.evaluate(() => window.host.reload());
          await page.waitForFunction(() => window.host.marks.cardsPainted !== undefined);
          const { listAnswered, cardsPainted } = await page.evaluate(() => window.host.marks);
          if (run > 0) firstPaint.push(cardsPainted! - listAnswered!);
        }
        const { nodes, heapMB } = await page.evaluate(() => ({
          nodes: document.getElementsByTagName('*').length,
          heapMB:
            ((performance as unknown as { memory?: { usedJSHeapSize: number } }).memory
              ?.usedJSHeapSize ?? NaN) /
            2 ** 20,
        }));
        // The first card, in view, shows the story typed into its moment as it grows.
        await page
          .locator('aside button[aria-pressed]', { hasText: 'A line of the story.' })
          .first()
          .click();
        const storyField = page.getByLabel('Story', { exact: true });
        await storyField.click();
        const open = await keyToFrame(page);
        await person.shot(`bench-typing-${size}`);
        await page.evaluate(() => window.host.setSidebarOpen(false));
        await page.waitForTimeout(500);
        await storyField.click();
        const hidden = await keyToFrame(page);
        report.push(
          `${size} moments: key → painted frame ${keys(open)} (sidebar hidden: ${keys(hidden)}); ` +
            `list answer → cards painted median ${percentile(firstPaint, 50).toFixed(0)} ms; ` +
            `${nodes} elements, script heap ${heapMB.toFixed(1)} MB`,
        );
        await person.context.close();
      },
      { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
    );
  }
});
