// The second day, in the real program and in Chromium: a person signs in typing the country
// code, makes a moment with the shortcut of their desktop, and starts again. After the restart
// every card's cover has loaded (a processed video's too, whose poster needs a playback token)
// and text cards show their stories. A start while the services are down says the moments
// could not be loaded instead of showing an empty list, and lists them once they are back. A
// video the service had not finished when the program last ran is followed to its end.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeVideo } from '../test-support/media.ts';
import {
  signIn,
  startServices,
  type RunningServices,
  type SignedInUser,
} from '../test-support/services.ts';
import { card, cardWith, mainWindow, signInWithCode, sidebarCards } from './steps.ts';
import { demo, driverKinds, productIn, screenshotPath } from './support.ts';
import type { JourneyDriver } from './drivers.ts';

const story = 'Gulls over the ferry, and tea that tasted of salt.';
const loadFailed = "Couldn't load your moments.";

/** Every card image on screen: how many, and how many have loaded with pixels. */
function coverImages(driver: JourneyDriver) {
  return driver.script<{ shown: number; loaded: number; sources: string[] }>(
    `const images = [...document.querySelectorAll('aside .grid > button img')];
     return {
       shown: images.length,
       loaded: images.filter((img) => img.complete && img.naturalWidth > 0).length,
       sources: images.map((img) => img.currentSrc),
     };`,
  );
}

/**
 * A moment whose first item is a video, made as the page makes it; unless `processed` is
 * false, the service has processed it and its stored item is final.
 */
async function momentWithVideo(owner: SignedInUser, title: string, processed = true) {
  const scratch = mkdtempSync(join(tmpdir(), 'keldrin-journey-video-'));
  try {
    makeVideo(join(scratch, 'clip.mp4'));
    const bytes = Uint8Array.from(readFileSync(join(scratch, 'clip.mp4')));
    const { data: row, error } = await owner.client
      .from('moments')
      .insert({ user_id: owner.userId, title, is_public: false })
      .select()
      .single();
    if (error) throw error;
    const { data: upload } = await owner.client.functions.invoke('cf-stream-upload-url', {});
    const { uploadURL, uid } = upload as { uploadURL: string; uid: string };
    const form = new FormData();
    form.append('file', new Blob([bytes], { type: 'video/mp4' }), 'upload');
    await fetch(uploadURL, { method: 'POST', body: form });
    await owner.client.rpc('append_moment_media_item', {
      p_moment_id: (row as { id: string }).id,
      p_item: {
        type: 'video',
        video_uid: uid,
        hls_url: '',
        poster_url: '',
        duration: 1,
        status: 'processing',
        bytes: bytes.length,
        uploader_id: owner.userId,
        taken_at: new Date().toISOString(),
      },
    });
    // A hook, not a test: poll by hand until the service has processed it.
    for (let attempt = 0; processed; attempt++) {
      const { data } = await owner.client.functions.invoke('cf-stream-status', {
        body: { video_uid: uid },
      });
      const status = (data as { status?: string } | null)?.status;
      if (status === 'ready') break;
      if (status === 'error' || attempt > 240) throw new Error(`the video ended ${status}`);
      await new Promise((wake) => setTimeout(wake, 250));
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

describe.each(driverKinds)('the second day (%s)', (kind) => {
  const dataDir = mkdtempSync(join(tmpdir(), 'keldrin-second-day-'));
  let services: RunningServices | undefined;
  let logs = '';
  const product = productIn(kind);
  const start = async (seed = false) => {
    services = await startServices({ seed, settingsPorts: true, dataDir });
  };
  const stop = async () => {
    logs += services?.log() ?? '';
    await services?.stop();
    services = undefined;
  };
  const videoRefusals = () =>
    (logs + (services?.log() ?? '')).split('\n').filter((line) => line.includes('[video] 401'));

  beforeAll(async () => {
    await start(true);
    const ava = await signIn(services!, demo.ava.phone);
    await momentWithVideo(ava, 'FERRY FILM');
  }, 120_000);
  afterAll(async () => {
    await stop();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it('after a restart every cover loads and text cards keep their stories', async () => {
    const driver = await product.open();
    // The number as a person types it, country code and all.
    await signInWithCode(driver, `+1 ${demo.ava.typed}`);
    expect((await sidebarCards(driver)).map((c) => c.title)).toContain('FERRY FILM');

    // The desktop's own new-moment shortcut: Control here, and the Meta key as on a Mac.
    await driver.press({ key: 'n', ctrl: true });
    await driver.waitFor('[aria-label="Title"]');
    await expect.poll(async () => (await sidebarCards(driver)).length).toBe(6);
    await driver.type('[aria-label="Title"]', 'Ferry tea');
    await driver.type('[aria-label="Story"]', story);
    await driver.press({ key: 'n', meta: true });
    await expect.poll(async () => (await sidebarCards(driver)).length).toBe(7);
    const ava = await signIn(services!, demo.ava.phone);
    await expect
      .poll(async () => {
        const { data } = await ava.client
          .from('moments')
          .select('title, body')
          .eq('user_id', ava.userId);
        return (data ?? [])
          .filter((m) => m.title.toUpperCase() === 'FERRY TEA')
          .map((m) => m.body as string);
      })
      .toEqual([story]);

    const again = await product.restart();
    await again.waitFor(card);
    await expect
      .poll(async () => (await again.texts(await cardWith(again, 'FERRY TEA')))[0] ?? '')
      .toContain(story);
    expect((await again.texts(await cardWith(again, 'SUNDAY MARKET')))[0]).toContain(
      'Figs, too many lemons',
    );
    // Every cover, the video's poster among them, loads; none was ever asked for unsigned.
    await expect.poll(() => coverImages(again)).toMatchObject({ shown: 1, loaded: 1 });
    const { sources } = await coverImages(again);
    expect(sources[0]).toMatch(/\/thumbnails\/thumbnail\.jpg\?width=\d+&height=\d+&fit=crop$/);
    await again.screenshot(screenshotPath(`${kind}-second-day`));
    expect(videoRefusals()).toEqual([]);
  });

  it('a start while the services are down says so, and lists once they are back', async () => {
    const driver = await product.open();
    if (kind === 'chromium') await signInWithCode(driver, demo.ava.typed);
    await driver.waitFor(card);
    await stop();

    const down = await product.restart();
    await down.waitFor(mainWindow);
    await down.waitFor('[role="status"]', loadFailed, 15_000);
    expect(await down.count('aside p')).toBeGreaterThan(0);
    expect((await down.texts('aside p')).join('\n')).not.toContain('No moments yet.');
    await down.screenshot(screenshotPath(`${kind}-list-failed`));

    await start();
    // Tried again by itself (the pause doubles up to 30 s; the first few are short).
    await down.waitFor(card, 'FERRY FILM', 30_000);
    await down.waitGone('[role="status"]', loadFailed);
    await expect.poll(() => coverImages(down)).toMatchObject({ shown: 1, loaded: 1 });
    expect(videoRefusals()).toEqual([]);
  });

  it('a video still processing when the program last ran is followed after the start', async () => {
    // Uploaded by this person in a run that ended before the service had finished with it.
    const ava = await signIn(services!, demo.ava.phone);
    await momentWithVideo(ava, 'LATE FILM', false);
    const driver = await product.open();
    if (kind === 'chromium') await signInWithCode(driver, demo.ava.typed);
    await driver.waitFor(card, 'LATE FILM');
    await driver.click(await cardWith(driver, 'LATE FILM'));
    await driver.waitFor('span', 'Processing…');
    await driver.waitGone('span', 'Processing…', 30_000);
    // Its card and the other video's both show their posters.
    await expect.poll(() => coverImages(driver)).toMatchObject({ shown: 2, loaded: 2 });
    await driver.screenshot(screenshotPath(`${kind}-video-finished-after-start`));
    expect(videoRefusals()).toEqual([]);
  });
});
