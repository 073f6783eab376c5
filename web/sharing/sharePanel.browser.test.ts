// The share panel in Chromium, in the shipped main window against keldrin-services and its
// demo people: numbers typed as people write them, and an invitation answered in the other
// person's own window.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { createMoment } from '../test-support/media';
import { startServices, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

let services: RunningServices;
let harness: ViewsHarness;
let ava: Person;
let ben: Person;

beforeAll(async () => {
  services = await startServices({ seed: true });
  harness = await startViewsHarness(services);
  ava = await harness.openAs('+15550100001');
  ben = await harness.openAs('+15550100002');
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
});

const panel = (page: Page) => page.getByRole('dialog', { name: 'Who has access' });
const input = (page: Page) => page.getByPlaceholder('Type a phone number');

/** A new moment of Ava's, listed, with its share panel open. */
async function sharedMoment(title: string): Promise<string> {
  const { id } = await createMoment(ava.user.client, ava.user.userId, { title });
  await ava.page.evaluate(() => window.host.reload());
  await ava.page.evaluate((momentId) => window.host.share(momentId), id);
  await panel(ava.page).getByText('Add a friend').waitFor();
  return id;
}

describe('the invitation form', () => {
  beforeEach(async () => {
    await sharedMoment('TYPED NUMBERS');
    await ava.page.getByText('Add a friend').click();
  });

  it.each([
    ['(555) 010-0002', '+1 555 010 0002', null],
    ['(555) 01', null, 'That number is too short: type at least 7 digits.'],
    [
      'ben okafor',
      null,
      'A phone number holds only digits, spaces, brackets, dots, dashes and a leading "+".',
    ],
  ])('takes %j as %s, or says why not', async (typed, chip, refusal) => {
    const { page } = ava;
    await input(page).fill(typed);
    await input(page).press('Enter');
    if (chip !== null) {
      await expect.poll(() => panel(page).getByText(chip, { exact: true }).count()).toBe(1);
      expect(await input(page).inputValue()).toBe('');
      expect(await panel(page).getByRole('alert').count()).toBe(0);
    } else {
      await expect.poll(() => panel(page).getByRole('alert').textContent()).toBe(refusal);
      expect(await input(page).inputValue()).toBe(typed);
      await ava.shot(`share-refused-${typed.replace(/\W+/g, '-')}`);
      // Typing on takes the reason away.
      await input(page).press('Backspace');
      expect(await panel(page).getByRole('alert').count()).toBe(0);
    }
  });
});

describe('an invitation answered in the other window', () => {
  it('shows the person as an editor once the window comes back to the front', async () => {
    const { page } = ava;
    const momentId = await sharedMoment('ANSWERED ELSEWHERE');
    await page.getByText('Add a friend').click();
    await input(page).fill('(555) 010-0002');
    await input(page).press('Enter');
    await panel(page).getByText('Send invite').click();
    const row = panel(page).locator('div.group', { hasText: 'Ben Okafor' });
    await expect.poll(() => row.textContent()).toContain('Pending');
    await ava.shot('share-pending');

    // Ben accepts in his own window, from the invitation's card.
    await ben.page.evaluate(() => window.host.reload());
    const invited = ben.page.locator('aside button[aria-pressed]', {
      hasText: 'ANSWERED ELSEWHERE',
    });
    await invited.getByRole('button', { name: 'Accept' }).click();
    await expect
      .poll(async () => {
        const { data } = await ava.user.client
          .from('moment_collaborators')
          .select('status')
          .eq('moment_id', momentId);
        return data?.map((collaborator) => collaborator.status);
      })
      .toEqual(['accepted']);

    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(() => row.textContent()).toContain('Editor');
    expect(await row.textContent()).not.toContain('Pending');
    await ava.shot('share-accepted');
  });
});
