// The title and story fields of a moment in Chromium, in the shipped main window against
// keldrin-services, measured by script as in a web view without CSS `field-sizing` (WebKitGTK
// has none): when their column narrows or widens, every line stays reachable.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createMoment } from '../test-support/media';
import { startServices, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

const STORY_CHARS = 20_000;
const TITLE = 'THE LONG WALK HOME ALONG THE RIVER AFTER THE LAST FERRY HAD GONE '.repeat(3).trim();
const STORY = 'The tide came in slowly over the flats while the gulls went quiet. '
  .repeat(STORY_CHARS / 60)
  .slice(0, STORY_CHARS);

let services: RunningServices;
let harness: ViewsHarness;
let ava: Person;
let momentId: string;

// Before any of the page's scripts: no `field-sizing`, neither as the page asks nor as it draws.
function withoutFieldSizing() {
  const supports = CSS.supports.bind(CSS) as (property: string, value?: string) => boolean;
  CSS.supports = ((property: string, value?: string) =>
    property.startsWith('field-sizing') || value?.startsWith('field-sizing')
      ? false
      : value === undefined
        ? supports(property)
        : supports(property, value)) as typeof CSS.supports;
  document.addEventListener('DOMContentLoaded', () => {
    const style = document.createElement('style');
    style.textContent = '.autosize { field-sizing: fixed !important; }';
    document.head.append(style);
  });
}

beforeAll(async () => {
  services = await startServices({ seed: true });
  harness = await startViewsHarness(services);
  ava = await harness.openAs('+15550100001', { width: 1400, height: 800 });
  await ava.context.addInitScript(withoutFieldSizing);
  const { client, userId } = ava.user;
  ({ id: momentId } = await createMoment(client, userId, { title: TITLE }));
  const saved = await client.rpc('update_moment_document', {
    p_moment_id: momentId,
    p_new_text: STORY,
    p_new_ranges: [
      { start: 0, end: STORY.length, author_id: userId, edited_at: new Date().toISOString() },
    ],
    p_base_version: 1,
  });
  if (saved.error || saved.data?.ok !== true) {
    throw new Error(JSON.stringify(saved.error ?? saved.data));
  }
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
});

/**
 * How far each field's height is from its text's height at the field's present width: 0 when
 * every line can be reached and no blank lines follow the last.
 */
const misfit = (page: Page) =>
  page.evaluate(() =>
    ['Title', 'Story'].map((label) => {
      const field = document.querySelector<HTMLTextAreaElement>(`[aria-label="${label}"]`)!;
      const { height } = field.style;
      const shown = field.clientHeight;
      field.style.height = 'auto';
      const text = field.scrollHeight;
      field.style.height = height;
      return Math.abs(shown - text) <= 1 ? 0 : shown - text;
    }),
  );

const sidebar = (open: boolean) => async (page: Page) => {
  await page.evaluate((shown) => window.host.setSidebarOpen(shown), open);
};
const windowWidth = (width: number) => (page: Page) => page.setViewportSize({ width, height: 800 });

async function openLongMoment(page: Page): Promise<void> {
  await ava.reopen();
  expect(await page.evaluate(() => CSS.supports('field-sizing', 'content'))).toBe(false);
  await page.evaluate(() => window.host.reload());
  await page.evaluate((id) => window.host.select(id), momentId);
  await page.waitForFunction(
    (n) =>
      (document.getElementById('moment-body') as HTMLTextAreaElement | null)?.value.length === n,
    STORY_CHARS,
  );
  await page.evaluate(() => new Promise(requestAnimationFrame));
}

describe('a long title and story without field-sizing', () => {
  it.each([
    ['the window narrows', [windowWidth(980)]],
    ['the sidebar is hidden, then shown again', [sidebar(false), sidebar(true)]],
  ])('fit their text when %s', async (name, changes) => {
    const { page } = ava;
    await page.setViewportSize({ width: 1400, height: 800 });
    await openLongMoment(page);
    expect(await misfit(page)).toEqual([0, 0]);
    for (const change of changes) {
      await change(page);
      // The sidebar slides for 220 ms (longer on a busy machine); the fields follow the column
      // in every frame.
      await page.waitForTimeout(500);
      await page.waitForFunction(
        () => !document.getAnimations().some((animation) => animation instanceof CSSTransition),
      );
      expect(await misfit(page)).toEqual([0, 0]);
    }
    await page.getByLabel('Story', { exact: true }).press('Control+End');
    await ava.shot(`autosize-${name.replaceAll(' ', '-').replaceAll(',', '')}`);
  });
});
