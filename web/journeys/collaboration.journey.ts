// One moment written from two places, in the real program and in Chromium: Ava's open moment
// shows the photo Ben adds on his own device and keeps it when she then edits the title; Ben,
// adding a photo in his window, is told of no failure; a new moment that Ava's phone gives a
// title is kept when she opens another.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { makeJpeg } from '../test-support/images.ts';
import { signIn, type SignedInUser } from '../test-support/services.ts';
import { card, sidebarCards, signInWithCode } from './steps.ts';
import {
  clearKeyring,
  demo,
  driverKinds,
  productIn,
  screenshotPath,
  seededServices,
} from './support.ts';

const title = '[aria-label="Title"]';
const slide = '[aria-roledescription="carousel"] [data-slide]';
const refusal = '[role="alertdialog"]';

function photoFile(name: string, colours: string): string {
  return makeJpeg(mkdtempSync(join(tmpdir(), 'keldrin-journey-')), name, [
    '-size',
    '640x480',
    `gradient:${colours}`,
  ]);
}

async function cabinOf(user: SignedInUser) {
  const { data, error } = await user.client
    .from('moments')
    .select('id, title, media')
    .eq('title', 'CABIN WEEKEND')
    .single();
  expect(error).toBeNull();
  return data as { id: string; title: string; media: { url?: string }[] };
}

describe.each(driverKinds)('one moment written from two places (%s)', (kind) => {
  const services = seededServices();
  const product = productIn(kind);
  // Each test signs its own person in: the program starts from an empty keyring.
  beforeEach(() => clearKeyring());

  it("shows Ben's photo in Ava's open moment, and her title keeps it", async () => {
    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    await driver.click(card, 'CABIN WEEKEND');
    await driver.waitFor(title);
    const shownBefore = await driver.count(slide);

    // Ben adds a photo on his own device while Ava's moment stays open.
    const ben = await signIn(services, demo.ben.phone);
    const cabin = await cabinOf(ben);
    const path = `${ben.userId}/journey-${kind}-${Date.now()}.jpg`;
    const bytes = readFileSync(photoFile('ben.jpg', '#305070-#c0d0e0'));
    const stored = await ben.client.storage
      .from('moment-photos')
      .upload(path, bytes, { contentType: 'image/jpeg' });
    expect(stored.error).toBeNull();
    const url = ben.client.storage.from('moment-photos').getPublicUrl(path).data.publicUrl;
    const item = { type: 'photo', url, bytes: bytes.length, uploader_id: ben.userId };
    const appended = await ben.client.rpc('append_moment_media_item', {
      p_moment_id: cabin.id,
      p_item: { ...item, taken_at: '2026-12-06T10:00:00.000Z' },
    });
    expect(appended.error).toBeNull();
    await expect.poll(() => driver.count(slide)).toBe(shownBefore + 1);
    await driver.screenshot(screenshotPath(`${kind}-collaboration-followed`));

    // Ava types the title anew with two more words; Ben's photo stays, also after the moment
    // is closed.
    await driver.type(title, 'Cabin weekend again soon');
    const ava = await signIn(services, demo.ava.phone);
    const renamed = async () => {
      const { data } = await ava.client
        .from('moments')
        .select('title, media')
        .eq('id', cabin.id)
        .single();
      return data as { title: string; media: { url?: string }[] };
    };
    await expect.poll(async () => (await renamed()).title).toBe('CABIN WEEKEND AGAIN SOON');
    await driver.click(card, 'SUNDAY MARKET');
    await driver.waitFor(title);
    await new Promise((wait) => setTimeout(wait, 1500));
    expect((await renamed()).media.map((m) => m.url)).toContain(url);
    // Put back for the next test of this file.
    await ava.client.from('moments').update({ title: 'CABIN WEEKEND' }).eq('id', cabin.id);
  });

  it('tells Ben of no failure when the photo he adds to Ava’s moment is stored', async () => {
    const driver = await product.open();
    await signInWithCode(driver, demo.ben.typed);
    await driver.click(card, 'CABIN WEEKEND');
    await driver.waitFor('button[aria-label="Add photo or video"]');
    const ava = await signIn(services, demo.ava.phone);
    const before = (await cabinOf(ava)).media.length;
    await driver.setFiles('input[type="file"]', [photoFile('pier.jpg', '#604020-#e0c080')]);
    await expect
      .poll(async () => (await cabinOf(ava)).media.length, { timeout: 30_000 })
      .toBe(before + 1);
    // Whatever the page writes after the photo (it writes nothing but media) has had its time.
    await new Promise((wait) => setTimeout(wait, 3000));
    expect(await driver.count(refusal)).toBe(0);
    await driver.screenshot(screenshotPath(`${kind}-collaboration-collaborator-photo`));
    const after = await cabinOf(ava);
    expect(after.title).toBe('CABIN WEEKEND');
  });

  it('keeps a new moment that the phone gives a title when Ava opens another', async () => {
    const driver = await product.open();
    await signInWithCode(driver, demo.ava.typed);
    const count = (await sidebarCards(driver)).length;
    await driver.press({ key: 'n', ctrl: true });
    await driver.waitFor(title);
    await expect.poll(async () => (await sidebarCards(driver)).length).toBe(count + 1);
    const ava = await signIn(services, demo.ava.phone);
    const { data: newest } = await ava.client
      .from('moments')
      .select('id, title')
      .eq('user_id', ava.userId)
      .order('created_at', { ascending: false })
      .limit(1)
      .single();
    expect(newest?.title).toBe('');
    const phone = await ava.client
      .from('moments')
      .update({ title: 'FROM THE PHONE' })
      .eq('id', newest!.id);
    expect(phone.error).toBeNull();

    await driver.click(card, 'SUNDAY MARKET');
    await driver.waitFor(card, 'FROM THE PHONE');
    await new Promise((wait) => setTimeout(wait, 1500));
    const { data: kept } = await ava.client.from('moments').select('title').eq('id', newest!.id);
    expect(kept).toEqual([{ title: 'FROM THE PHONE' }]);
    await driver.screenshot(screenshotPath(`${kind}-collaboration-kept`));
  });
});
