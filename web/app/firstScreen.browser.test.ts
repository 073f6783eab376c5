// The built page's first screen in real Chromium, before and after its script takes over: the
// shell's word on a stored session (put into the page as the shell serves it) picks it, and
// what a person types into the drawn sign-in screen survives the take-over.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page, type Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { servePage } from '../test-support/servePage.ts';
import { chromiumPath } from '../test-support/chromium.ts';
import { patientMs } from '../test-support/waits.ts';

const shots = resolve(import.meta.dirname, '../test-results/first-screen');
let browser: Browser;
let served: Awaited<ReturnType<typeof servePage>>;

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  served = await servePage();
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
});

/**
 * The page as the shell serves it with `hint`, its main script held back until `release` is
 * called (the moments before the script has run).
 */
async function openHeld(hint: string): Promise<{ page: Page; release: () => Promise<void> }> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(patientMs);
  await page.route(`${served.origin}/`, async (route) => {
    const response = await route.fetch();
    const html = (await response.text()).replace('__KELDRIN_SESSION__', hint);
    await route.fulfill({ response, body: html });
  });
  const held: Route[] = [];
  let released = false;
  await page.route(/\/assets\/main-[^/]*\.js$/, (route) =>
    released ? route.continue() : void held.push(route),
  );
  await page.goto(`${served.origin}/`);
  return {
    page,
    release: async () => {
      released = true;
      await Promise.all(held.map((route) => route.continue()));
    },
  };
}

/** The colour a person sees in the middle of the window's lower half. */
const colourAt = (page: Page) =>
  page.evaluate(() => {
    const seen = document.elementFromPoint(640, 700);
    let element: Element | null = seen;
    while (element) {
      const colour = getComputedStyle(element).backgroundColor;
      if (colour !== 'rgba(0, 0, 0, 0)') return colour;
      element = element.parentElement;
    }
    return null;
  });

describe('the first screen', () => {
  it('is the drawn sign-in screen when no session is stored, and keeps what was typed', async () => {
    const { page, release } = await openHeld('none');
    const field = page.locator('input[type="tel"]');
    await expect.poll(() => field.isVisible()).toBe(true);
    expect(await colourAt(page)).toBe('rgb(0, 0, 0)');
    expect(
      await page.evaluate(() => getComputedStyle(document.querySelector('h1')!).textTransform),
    ).toBe('uppercase');
    await page.screenshot({ path: resolve(shots, 'drawn-sign-in.png') });

    // Typed before the script ran, and Return pressed: nothing is sent anywhere.
    await field.click();
    await page.keyboard.type('555 010 ');
    await page.keyboard.press('Enter');
    expect(page.url()).toBe(`${served.origin}/`);

    await release();
    // The script's own screen replaces the drawn one and keeps the number.
    await expect.poll(() => page.locator('[data-first-screen]').count()).toBe(0);
    const taken = page.locator('input[type="tel"]');
    expect(await taken.inputValue()).toBe('555 010 ');
    await taken.press('End');
    await page.keyboard.type('0001');
    expect(await taken.inputValue()).toBe('555 010 0001');
    await page.close();
  });

  it.each(['stored', '__KELDRIN_SESSION__'])(
    'is the window colour, with no sign-in screen, when the shell said %s',
    async (hint) => {
      const { page, release } = await openHeld(hint);
      await expect.poll(() => page.locator('[data-first-screen="blank"]').isVisible()).toBe(true);
      expect(await page.locator('input[type="tel"]').isVisible()).toBe(false);
      expect(await colourAt(page)).toBe('rgb(10, 10, 10)');
      await release();
      await page.close();
    },
  );
});
