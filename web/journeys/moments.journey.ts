// Keeping moments, in the real program and in Chromium: a new moment from the shortcut with a
// title, a story and a photo from the picker; a duplicate from the card menu; one moment
// archived and one deleted after confirming; after a restart the list is exactly as left.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { makeJpeg } from '../test-support/images.ts';
import { signIn } from '../test-support/services.ts';
import { card, chooseFromCardMenu, dialogButton, sidebarCards, signInWithCode } from './steps.ts';
import { demo, driverKinds, productIn, screenshotPath, seededServices } from './support.ts';

const story = 'Boats came in at dusk; we counted the lights.';

describe.each(driverKinds)('keeping moments (%s)', (kind) => {
  const services = seededServices();
  const product = productIn(kind);

  it('creates, fills, duplicates, archives and deletes, and a restart shows the same list', async () => {
    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    expect((await sidebarCards(driver)).map((c) => c.title)).toEqual([
      'ROOFTOP BIRTHDAY',
      'CABIN WEEKEND',
      'NIGHT TRAIN',
      'SUNDAY MARKET',
    ]);

    // A new moment from the keyboard: first in the list, open, its story field focused.
    await driver.press({ key: 'n', ctrl: true });
    await driver.waitFor('[aria-label="Title"]');
    await expect.poll(async () => (await sidebarCards(driver)).length).toBe(5);
    await driver.type('[aria-label="Title"]', 'Harbour lights');
    await driver.type('[aria-label="Story"]', story);
    const photo = makeJpeg(mkdtempSync(join(tmpdir(), 'keldrin-journey-')), 'harbour.jpg', [
      '-size',
      '800x600',
      'gradient:#204060-#e0a040',
    ]);
    await driver.setFiles('input[type="file"]', [photo]);

    // Everything reaches the backend: title, story and the photo in the media list.
    const ava = await signIn(services, demo.ava.phone);
    const stored = async () => {
      const { data } = await ava.client
        .from('moments')
        .select('id, title, media')
        .eq('user_id', ava.userId);
      return (data ?? []).filter((m) => m.title.toUpperCase() === 'HARBOUR LIGHTS');
    };
    const storyOf = async (momentId: string) => {
      const { data } = await ava.client
        .from('moment_text_documents')
        .select('text')
        .eq('moment_id', momentId);
      return data?.[0]?.text;
    };
    await expect
      .poll(
        async () =>
          Promise.all(
            (await stored()).map(async (m) => [(m.media ?? []).length, await storyOf(m.id)]),
          ),
        { timeout: 30_000 },
      )
      .toEqual([[1, story]]);
    await driver.waitFor(`${card} img`);
    await driver.screenshot(screenshotPath(`${kind}-new-moment`));

    await chooseFromCardMenu(driver, 'HARBOUR LIGHTS', 'Duplicate');
    await expect.poll(async () => (await stored()).length).toBe(2);
    await expect
      .poll(async () => (await sidebarCards(driver)).filter((c) => c.title === 'HARBOUR LIGHTS'))
      .toHaveLength(2);

    await chooseFromCardMenu(driver, 'SUNDAY MARKET', 'Archive');
    await driver.waitGone(card, 'SUNDAY MARKET');

    await chooseFromCardMenu(driver, 'NIGHT TRAIN', 'Delete');
    await driver.waitFor('[role="alertdialog"]', 'Are you sure you want to delete this moment?');
    await driver.screenshot(screenshotPath(`${kind}-delete-question`));
    await driver.click(dialogButton, 'Delete');
    await driver.waitGone(card, 'NIGHT TRAIN');
    const left = await sidebarCards(driver);
    expect(left.map((c) => c.title).sort()).toEqual(
      ['ROOFTOP BIRTHDAY', 'CABIN WEEKEND', 'HARBOUR LIGHTS', 'HARBOUR LIGHTS'].sort(),
    );
    await driver.screenshot(screenshotPath(`${kind}-moments-kept`));

    // Archive and delete reach the backend before the window goes.
    await expect
      .poll(async () => {
        const { data } = await ava.client
          .from('moments')
          .select('title')
          .eq('user_id', ava.userId)
          .eq('is_archived', false);
        return (data ?? []).map((m) => m.title.toUpperCase()).sort();
      })
      .toEqual(['CABIN WEEKEND', 'HARBOUR LIGHTS', 'HARBOUR LIGHTS']);

    const again = await product.restart();
    await again.waitFor(card);
    // The same cards; the backend's listing order, not the order the actions put them in.
    const byTitle = (a: { title: string }, b: { title: string }) => a.title.localeCompare(b.title);
    expect((await sidebarCards(again)).sort(byTitle)).toEqual([...left].sort(byTitle));
    await again.click(card, 'HARBOUR LIGHTS');
    await expect
      .poll(() =>
        again.script<string>(`return document.querySelector('[aria-label="Story"]')?.value ?? '';`),
      )
      .toBe(story);
  });
});
