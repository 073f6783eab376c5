// The sidebar of a person with many moments in Chromium, in the shipped main window against
// keldrin-services: every card is reached by scrolling, in list order, while only the cards
// near the visible part are drawn.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { newMomentRow } from '../test-support/media';
import { startServices, uniquePhone, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

const MOMENTS = 301;
let services: RunningServices;
let harness: ViewsHarness;
let person: Person;

beforeAll(async () => {
  services = await startServices();
  harness = await startViewsHarness(services);
  person = await harness.openAs(uniquePhone(), { width: 1280, height: 800 });
  const { client, userId } = person.user;
  const rows = Array.from({ length: MOMENTS }, (_, n) => ({
    ...newMomentRow(userId),
    title: `MOMENT ${n}`,
    body: n % 2 ? `Story ${n}` : null,
    created_at: new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString(),
  }));
  const { error } = await client.from('moments').insert(rows);
  if (error) throw new Error(JSON.stringify(error));
  await person.page.evaluate(() => window.host.reload());
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
});

/** The titles of the cards in the DOM, and where the first of them sits in the grid. */
const drawnCards = () =>
  person.page.evaluate(() => {
    const cards = [...document.querySelectorAll<HTMLElement>('aside button[aria-pressed]')];
    return {
      titles: cards.map((card) => card.querySelector('p.font-display')?.textContent ?? ''),
      grid: cards[0]?.parentElement?.getBoundingClientRect().height ?? 0,
    };
  });

describe('a sidebar of many moments', () => {
  it('reaches every card by scrolling, in list order, drawing only those near the view', async () => {
    const { page } = person;
    await page.waitForSelector('aside button[aria-pressed]');
    const seen: string[] = [];
    let most = 0;
    for (let step = 0; ; step += 1) {
      const { titles, grid } = await drawnCards();
      // The grid keeps the height of every row: the scroll bar tells how many there are.
      expect(grid).toBe(Math.ceil(MOMENTS / 2) * (234 + 8) - 8);
      most = Math.max(most, titles.length);
      for (const title of titles) if (!seen.includes(title)) seen.push(title);
      const atEnd = await page.evaluate(() => {
        const scroller = document.querySelector('aside .scroll-quiet')!;
        if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) return true;
        scroller.scrollTop += 500;
        return false;
      });
      if (atEnd) break;
      await page.evaluate(() => new Promise(requestAnimationFrame));
      expect(step).toBeLessThan(MOMENTS);
    }
    // Newest first.
    expect(seen).toEqual(Array.from({ length: MOMENTS }, (_, n) => `MOMENT ${MOMENTS - 1 - n}`));
    expect(most).toBeLessThan(60);
    await person.shot('sidebar-scrolled-to-end');

    // The last card, drawn at the foot of the grid, opens its moment like any other.
    await page.locator('aside button[aria-pressed]', { hasText: 'MOMENT 0' }).click();
    await expect
      .poll(() => page.locator('aside button[aria-pressed="true"]').textContent())
      .toContain('MOMENT 0');
  });
});
