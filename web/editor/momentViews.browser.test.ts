// The moment views in Chromium against keldrin-services and its demo people, in the shipped
// main window that the views host draws: two people, each in their own browser context.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { MediaItem, TextDocument } from '../backend/records.ts';
import { makeJpeg } from '../test-support/images';
import { createMoment, makeVideo } from '../test-support/media';
import { startServices, type RunningServices } from '../test-support/services';
import {
  startViewsHarness,
  type Person,
  type ViewsHarness,
} from '../test-support/viewsHost/viewsHarness';

const AVA = '+15550100001';
const BEN = '+15550100002';
const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-views-'));
const fixture = (name: string) => join(fixtures, name);
let services: RunningServices;
let harness: ViewsHarness;
let ava: Person;
let ben: Person;

beforeAll(async () => {
  makeJpeg(fixtures, 'photo.jpg', ['-size', '1200x900', 'gradient:teal-navy']);
  makeJpeg(fixtures, 'dropped.jpg', ['-size', '900x1200', 'gradient:orange-purple']);
  makeJpeg(fixtures, 'ben.jpg', ['-size', '800x600', 'gradient:gold-olive']);
  makeVideo(fixture('clip.mp4'));
  // Four minutes of a tiny picture at one frame a second: long, yet a small file.
  execFileSync('ffmpeg', [
    ...['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi'],
    ...['-i', 'testsrc=duration=240:size=64x48:rate=1', '-c:v', 'libx264', fixture('long.mp4')],
  ]);
  writeFileSync(fixture('empty.jpg'), '');
  writeFileSync(fixture('notes.jpg'), 'these are notes, not a picture\n');
  makeJpeg(fixtures, 'IMG_0001.heic', ['-size', '640x480', 'gradient:red-blue']); // ImageMagick writes what the name says: a real HEIC photo
  services = await startServices({ seed: true });
  harness = await startViewsHarness(services);
  ava = await harness.openAs(AVA);
  ben = await harness.openAs(BEN);
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

const card = (page: Page, title: string) =>
  page.locator('aside button[aria-pressed]', { hasText: title });
const title = (page: Page) => page.getByLabel('Title', { exact: true });
const story = (page: Page) => page.getByLabel('Story', { exact: true });

async function stored(person: Person, momentId: string) {
  const { data, error } = await person.user.client
    .from('moments')
    .select('title, is_public, media')
    .eq('id', momentId)
    .maybeSingle();
  if (error) throw error;
  return data as { title: string; is_public: boolean; media: MediaItem[] } | null;
}

async function storedStory(person: Person, momentId: string) {
  const { data } = await person.user.client
    .from('moment_text_documents')
    .select('*')
    .eq('moment_id', momentId)
    .maybeSingle();
  return data as TextDocument | null;
}

/** A new moment of the person's own, listed and opened in their sheet. */
async function openNewMoment(person: Person, fields: object = {}): Promise<string> {
  const { id } = await createMoment(person.user.client, person.user.userId, fields);
  await person.page.evaluate(() => window.host.reload());
  await card(person.page, '').first().waitFor();
  await person.page.evaluate((id) => window.host.select(id), id);
  await title(person.page).waitFor();
  return id;
}

/** Drops files on the sheet as a desktop drag would deliver them: drag events with files. */
async function dropOnSheet(page: Page, files: { name: string; type: string; base64: string }[]) {
  await page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const { name, type, base64 } of files) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name, { type }));
    }
    const target = document.getElementById('moment-body')!;
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(
        new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }),
      );
    }
  }, files);
}

describe('the owner edits a moment', () => {
  let momentId: string;

  it('stores title, story, a picked photo and video and a dropped photo', async () => {
    const { page } = ava;
    momentId = await openNewMoment(ava);
    await title(page).click();
    await page.keyboard.type('cabin trip');
    await expect.poll(() => title(page).inputValue()).toBe('CABIN TRIP');
    await page.keyboard.press('Enter'); // moves to the story
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('moment-body');
    await page.keyboard.type('Snow on the porch.');
    await expect.poll(() => card(page, 'CABIN TRIP').count()).toBe(1);

    await page
      .locator('input[type="file"]')
      .setInputFiles([fixture('photo.jpg'), fixture('clip.mp4')]);
    await dropOnSheet(page, [
      {
        name: 'dropped.jpg',
        type: 'image/jpeg',
        base64: readFileSync(fixture('dropped.jpg')).toString('base64'),
      },
    ]);
    await expect
      .poll(async () => (await stored(ava, momentId))?.media.map((m) => m.type).sort(), {
        timeout: 60_000,
      })
      .toEqual(['photo', 'photo', 'video']);
    await expect
      .poll(async () => (await storedStory(ava, momentId))?.text)
      .toBe('Snow on the porch.');
    await ava.shot('sheet-owner-with-media');

    // Reopened from scratch: everything comes back from the backend.
    await ava.reopen();
    await page.evaluate((id) => window.host.select(id), momentId);
    await expect.poll(() => title(page).inputValue()).toBe('CABIN TRIP');
    await expect.poll(() => story(page).inputValue()).toBe('Snow on the porch.');
    await expect.poll(() => page.locator('button[aria-label^="Photo "]').count()).toBe(3);
    const ranges = (await storedStory(ava, momentId))!.attribution_ranges;
    expect(ranges.length).toBeGreaterThan(0);
    expect(new Set(ranges.map((r) => r.author_id))).toEqual(new Set([ava.user.userId]));
    await ava.shot('sidebar-and-sheet');

    // A photo opens in the full-window viewer, which shares the slide and closes again.
    await page.locator('button[aria-label="Photo 3"]').click();
    await page.locator('img[src*="/render/image/"]').last().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('button[aria-label="Photo 3"]').focus();
    await page.keyboard.press('Space');
    const viewer = page.getByRole('dialog', { name: 'Photo viewer' });
    await viewer.waitFor();
    expect(await viewer.textContent()).toContain('CABIN TRIP');
    await ava.shot('photo-viewer');
    await viewer.getByLabel('Close').click();
    await viewer.waitFor({ state: 'detached' });

    // The video, once processed, is framed like the photos: rounded 24 px corners, its mute
    // button on the picture.
    // The page that followed the processing was reloaded above; the status is asked here, as
    // the page would, which also records the final state in the moment's media.
    const video = (await stored(ava, momentId))!.media.find((m) => m.type === 'video')!;
    await expect
      .poll(
        async () => {
          const { data } = await ava.user.client.functions.invoke('cf-stream-status', {
            body: { video_uid: video.type === 'video' ? video.video_uid : '' },
          });
          return (data as { status?: string } | null)?.status;
        },
        { timeout: 60_000, interval: 500 },
      )
      .toBe('ready');
    await ava.reopen();
    await page.evaluate((id) => window.host.select(id), momentId);
    const media = (await stored(ava, momentId))!.media;
    const videoAt = media.findIndex((m) => m.type === 'video') + 1;
    await page.locator(`button[aria-label="Photo ${videoAt}"]`).first().focus();
    await page.keyboard.press('Space');
    await viewer.waitFor();
    const framed = viewer.locator('[data-viewer-video]');
    await framed.getByLabel('Unmute').waitFor();
    expect(await framed.evaluate((box) => getComputedStyle(box).borderTopLeftRadius)).toBe('24px');
    // The clip is 4:3; the box takes its shape rather than the viewer's.
    await expect
      .poll(async () => {
        const { width, height } = (await framed.boundingBox())!;
        return width / height;
      })
      .toBeCloseTo(4 / 3, 1);
    const box = (await framed.boundingBox())!;
    const mute = (await framed.getByLabel('Unmute').boundingBox())!;
    expect(mute.x + mute.width).toBeLessThanOrEqual(box.x + box.width);
    expect(mute.y + mute.height).toBeLessThanOrEqual(box.y + box.height);
    await ava.shot('video-viewer');
    await viewer.getByLabel('Close').click();
    await viewer.waitFor({ state: 'detached' });
  });
});

describe('the owner shares a moment with the second person', () => {
  let momentId: string;

  it('makes it public, copies its link and invites by number; the invitee accepts and adds a photo', async () => {
    momentId = await openNewMoment(ava, { title: 'HARBOUR WALK' });
    const { page } = ava;
    await story(page).click();
    await page.keyboard.type('Gulls everywhere.');
    await expect
      .poll(async () => (await storedStory(ava, momentId))?.text)
      .toBe('Gulls everywhere.');

    await page.getByLabel('Share', { exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Who has access' });
    await panel.getByText('You').waitFor();
    await panel.getByRole('switch', { name: 'Public access' }).click();
    await page.getByText('Moment is now public').waitFor();
    await expect.poll(async () => (await stored(ava, momentId))?.is_public).toBe(true);
    await expect.poll(() => card(page, 'HARBOUR WALK').locator('svg').count()).toBe(0); // no lock

    await panel.getByText('Copy link').click();
    await page.getByText('Link copied').waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toMatch(new RegExp(`^https://[^/]+/m/${momentId}$`));

    await panel.getByText('Add a friend').click();
    await page.keyboard.type('555 010 0002');
    await page.keyboard.press('Enter');
    await panel.getByText('+1 555 010 0002').waitFor();
    await ava.shot('share-invite-form');
    await panel.getByText('Send invite').click();
    await page.getByText('Invite sent').waitFor();
    await panel.getByText('Ben Okafor').waitFor();
    const benRow = panel.locator('div.group', { hasText: 'Ben Okafor' });
    expect(await benRow.textContent()).toContain('Pending');
    await ava.shot('share-panel-owner');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    // The invitee's sidebar shows the invitation; Accept turns it into their moment.
    await ben.page.evaluate(() => window.host.reload());
    const invited = card(ben.page, 'HARBOUR WALK');
    await invited.getByText('Ava invited you to a moment:').waitFor();
    await ben.shot('sidebar-invitation');
    await invited.getByRole('button', { name: 'Accept' }).click();
    await invited.getByText('Accept').waitFor({ state: 'detached' });
    await invited.click();
    await expect.poll(() => story(ben.page).inputValue()).toBe('Gulls everywhere.');
    expect(await title(ben.page).getAttribute('readonly')).not.toBeNull();
    expect(await story(ben.page).getAttribute('readonly')).not.toBeNull();
    expect(await title(ben.page).getAttribute('placeholder')).toBeNull();

    // As an accepted collaborator Ben may add media, and only media.
    await ben.page.getByLabel('Add photo or video').waitFor();
    await ben.page.locator('input[type="file"]').setInputFiles(fixture('ben.jpg'));
    await expect
      .poll(async () => (await stored(ava, momentId))?.media.map((m) => m.uploader_id), {
        timeout: 30_000,
      })
      .toEqual([ben.user.userId]);
    await story(ben.page).click();
    await ben.page.keyboard.type('Ben was here');
    expect(await story(ben.page).inputValue()).toBe('Gulls everywhere.');
    await ben.shot('sheet-collaborator');
  });

  it("carries the owner's story edits to the invitee's open sheet", async () => {
    await story(ava.page).click();
    await ava.page.keyboard.press('End');
    await ava.page.keyboard.type(' And a ferry.');
    await expect.poll(() => story(ben.page).inputValue()).toBe('Gulls everywhere. And a ferry.');
  });

  it('lets the owner remove the invitee, whose card then goes', async () => {
    const { page } = ava;
    await page.getByLabel('Share', { exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Who has access' });
    const row = panel.locator('div.group', { hasText: 'Ben Okafor' });
    await row.hover();
    await row.getByText('Remove').click();
    const question = page.getByRole('alertdialog');
    await question.getByText('Remove Ben from this moment?').waitFor();
    await question.getByRole('button', { name: 'Remove' }).click();
    await row.waitFor({ state: 'detached' });

    await ben.page.evaluate(() => window.host.reload());
    await expect.poll(() => card(ben.page, 'HARBOUR WALK').count()).toBe(0);
    await page.keyboard.press('Escape');
  });
});

describe('an emptied moment', () => {
  it('leaves the list when its sheet closes', async () => {
    const { page } = ava;
    const momentId = await openNewMoment(ava, { title: 'SCRATCH' });
    await title(page).fill('');
    await expect.poll(async () => (await stored(ava, momentId))?.title).toBe('');
    await page.evaluate(() => window.host.select(null));
    await expect.poll(async () => await stored(ava, momentId)).toBeNull();
    expect(await card(page, 'SCRATCH').count()).toBe(0);
  });
});

describe('files the moment cannot take', () => {
  it('gives each its notice and leaves the stored media as they were', async () => {
    const { page } = ava;
    const momentId = await openNewMoment(ava, { title: 'REFUSALS' });
    const notice = (text: string) => page.locator('p', { hasText: text });
    const cases: [file: string, text: string][] = [
      ['empty.jpg', "Couldn't add empty.jpg."],
      ['notes.jpg', "Couldn't add notes.jpg."],
      ['long.mp4', 'long.mp4 is longer than 3 minutes.'],
      ['IMG_0001.heic', "HEIC photos can't be added here yet (IMG_0001.heic)."],
    ];
    for (const [file, text] of cases) {
      await page.locator('input[type="file"]').setInputFiles(fixture(file));
      await notice(text).waitFor({ timeout: 20_000 });
    }
    await ava.shot('sheet-notice');

    // Nearly all of the moment's space is used: a photo no longer fits.
    const { data: budget } = await ava.user.client.rpc('get_moment_upload_budget', {
      p_moment_id: momentId,
    });
    const { max_bytes } = budget as { max_bytes: number };
    const { error } = await ava.user.client.rpc('adjust_moment_size', {
      p_moment_id: momentId,
      p_delta: max_bytes - 100,
    });
    expect(error).toBeNull();
    await page.locator('input[type="file"]').setInputFiles(fixture('photo.jpg'));
    await notice('This moment is out of space for that.').waitFor();
    await page.waitForTimeout(500);
    expect((await stored(ava, momentId))?.media).toEqual([]);
  });
});
