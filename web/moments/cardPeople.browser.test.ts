// Text cards of shared moments in Chromium, in the shipped main window against keldrin-services:
// the story never runs under the people's badges in the card's corner, with one badge or two.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createMoment } from '../test-support/media';
import { startServices, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

const AVA = '+15550100001';
let services: RunningServices;
let harness: ViewsHarness;
let ava: Person;

beforeAll(async () => {
  services = await startServices({ seed: true });
  harness = await startViewsHarness(services);
  ava = await harness.openAs(AVA);
  // Beside the seeded "CABIN WEEKEND" (shared with Ben): a long story shared with two people.
  const { client, userId } = ava.user;
  const { id } = await createMoment(client, userId, {
    title: 'LONG TABLE',
    body: 'Benedetta burned the bread, Cleopatra brought wine nobody could open, and we ate outside until the candles gave out and the cold came up from the lake.',
    text_variant: 'sand',
  });
  for (const phone of ['+15550100002', '+15550100003']) {
    const { error } = await client.rpc('invite_collaborator', { p_moment_id: id, p_phone: phone });
    if (error) throw new Error(JSON.stringify(error));
  }
  await ava.page.evaluate(() => window.host.reload());
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
});

describe('a text card with people', () => {
  it('keeps every line of its story clear of the badges', async () => {
    const { page } = ava;
    await page.waitForSelector('aside [data-card-people]');
    await page.locator('aside button[aria-pressed]', { hasText: 'LONG TABLE' }).waitFor();
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll('aside button[aria-pressed]')].flatMap((card) => {
        const story = card.querySelector('[data-card-story]');
        const people = card.querySelector('[data-card-people]');
        if (!story || !people) return [];
        // The badges as drawn: their boxes with the white ring around each.
        const badges = [...people.querySelectorAll(':scope > div > div')].map((badge) => {
          const box = badge.getBoundingClientRect();
          const ring = parseFloat(getComputedStyle(badge).boxShadow.split(' ').at(-1) ?? '0');
          return {
            left: box.left - ring,
            right: box.right + ring,
            top: box.top - ring,
            bottom: box.bottom + ring,
          };
        });
        // The text as laid out, line by line (its own nodes only, not what makes room for it).
        const lines = [...story.childNodes]
          .filter((node) => node.nodeType === Node.TEXT_NODE)
          .flatMap((node) => {
            const range = document.createRange();
            range.selectNodeContents(node);
            return [...range.getClientRects()].filter((line) => line.width > 0);
          });
        const overlaps = lines.filter((line) =>
          badges.some(
            (badge) =>
              line.left < badge.right &&
              line.right > badge.left &&
              line.top < badge.bottom &&
              line.bottom > badge.top,
          ),
        );
        return [
          {
            title: card.querySelector('p.font-display')?.textContent ?? '',
            badges: badges.length,
            lines: lines.length,
            overlaps: overlaps.length,
          },
        ];
      }),
    );
    expect(cards).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ title: 'CABIN WEEKEND', badges: 1, overlaps: 0 }),
        expect.objectContaining({ title: 'LONG TABLE', badges: 2, overlaps: 0 }),
      ]),
    );
    for (const card of cards) {
      expect(card.overlaps).toBe(0);
      expect(card.lines).toBeGreaterThan(0);
    }
    await ava.shot('cards-with-people');
  });
});
