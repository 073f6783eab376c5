// The sheet's button tooltips in Chromium, in the shipped main window against keldrin-services:
// a tooltip goes when its button is pressed and stays away while what the button opened is
// there, and never lies over the share panel, whose Close button is what comes next.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { tooltipDelayMs } from '../kit/TooltipButton.tsx';
import { startServices, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

let services: RunningServices;
let harness: ViewsHarness;
let ava: Person;

beforeAll(async () => {
  services = await startServices({ seed: true });
  harness = await startViewsHarness(services);
  ava = await harness.openAs('+15550100001');
  await ava.page.locator('aside button[aria-pressed]', { hasText: 'SUNDAY MARKET' }).click();
  await ava.page.getByRole('button', { name: 'Add photo or video' }).waitFor();
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
});

/** The tooltips on screen, with where they lie. */
const tooltipsShown = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[role="tooltip"]')]
      .filter((tip) => getComputedStyle(tip).visibility !== 'hidden')
      .map((tip) => {
        const { left, top, right, bottom } = tip.getBoundingClientRect();
        return { text: tip.textContent, left, top, right, bottom };
      }),
  );

/** Long enough for a tooltip that was going to show to have shown. */
const afterTheDelay = (page: Page) => page.waitForTimeout(tooltipDelayMs * 2);

describe('the sheet’s tooltips', () => {
  it('shows "Share" under its button, and it goes for good once the panel opens', async () => {
    const { page } = ava;
    const share = page.getByRole('button', { name: 'Share' });
    await share.hover();
    await expect
      .poll(async () => (await tooltipsShown(page)).map((tip) => tip.text))
      .toEqual(['Share']);
    const button = (await share.boundingBox())!;
    const [tip] = await tooltipsShown(page);
    expect(tip!.top).toBeGreaterThanOrEqual(button.y + button.height);
    await ava.shot('tooltip-share');

    await share.click();
    const close = page.getByRole('dialog', { name: 'Who has access' }).getByLabel('Close');
    await close.waitFor();
    // The pointer still rests on the button, and moves a little on it.
    await page.mouse.move(button.x + button.width / 2 + 3, button.y + button.height / 2 + 2);
    await afterTheDelay(page);
    expect(await tooltipsShown(page)).toEqual([]);
    // Away and back while the panel is open: the one place for it is over the panel.
    await page.mouse.move(button.x - 200, button.y + 300);
    await share.hover();
    await afterTheDelay(page);
    expect(await tooltipsShown(page)).toEqual([]);
    await ava.shot('tooltip-share-panel-open');
    await close.click();
  });

  it('takes "Add photo or video" away as the file chooser opens', async () => {
    const { page } = ava;
    const add = page.getByRole('button', { name: 'Add photo or video' });
    await add.hover();
    await expect
      .poll(async () => (await tooltipsShown(page)).map((tip) => tip.text))
      .toEqual(['Add photo or video']);
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), add.click()]);
    expect(await tooltipsShown(page)).toEqual([]);
    await afterTheDelay(page);
    expect(await tooltipsShown(page)).toEqual([]);
    await chooser.setFiles([]);
  });
});
