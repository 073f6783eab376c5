// The media adder in Chromium against keldrin-services: real image decoding and canvas for
// the photo, a real video element reading the length of a video made by ffmpeg, the video
// service processing it, and the status following that announces the finished item.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Moment, UploadEvent } from '../backend/records.ts';
import { startSignedInHarness, type BrowserHarness } from '../test-support/chromium';
import { makeJpeg } from '../test-support/images';
import { createMoment, makeVideo } from '../test-support/media';
import {
  signIn,
  startServices,
  uniquePhone,
  type RunningServices,
  type SignedInUser,
} from '../test-support/services';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-adder-'));
let services: RunningServices;
let harness: BrowserHarness;
let user: SignedInUser;

beforeAll(async () => {
  makeJpeg(fixtures, 'photo.jpg', ['-size', '1200x900', 'gradient:teal-navy']);
  makeVideo(join(fixtures, 'clip.mp4'));
  services = await startServices();
  user = await signIn(services, uniquePhone());
  harness = await startSignedInHarness({
    fixtureDir: fixtures,
    services,
    user,
    warm: ['/editor/useMediaAdder.ts'],
  });
});

afterAll(async () => {
  await harness?.close();
  await services?.stop();
  rmSync(fixtures, { recursive: true, force: true });
});

interface PageOutcome {
  notices: string[];
  events: UploadEvent[];
  /** The moment's uploads in progress, seen whenever they changed. */
  previews: string[][];
  warnings: string[];
}

/** Adds the fixtures through the page's adder; resolves when every file has been handled. */
function addInPage(momentId: string, files: [name: string, type: string][]) {
  return harness.page.evaluate(
    async ({ momentId, userId, files }) => {
      const { pageMediaServices } = await window.__load('/editor/useMediaAdder.ts');
      const { addMediaFiles } = await window.__load('/editor/mediaAdder.ts');
      const { onUploadEvent } = await window.__load('/media/uploadEvents.ts');
      const pending = await window.__load('/media/pendingUploads.ts');
      const outcome: PageOutcome = { notices: [], events: [], previews: [], warnings: [] };
      (window as unknown as { outcome: PageOutcome }).outcome = outcome;
      onUploadEvent((event: UploadEvent) => outcome.events.push(event));
      pending.subscribePendingUploads(() =>
        outcome.previews.push(
          pending.getPendingUploads(momentId).map((p: { kind: string }) => p.kind),
        ),
      );
      const warn = console.warn.bind(console);
      console.warn = (...args: unknown[]) => {
        outcome.warnings.push(String(args[0]));
        warn(...args);
      };
      const picked = await Promise.all(
        files.map(async ([name, type]) => {
          const bytes = await (await fetch(`/__fixtures__/${name}`)).blob();
          return new File([bytes], name, { type, lastModified: Date.UTC(2026, 2, 3) });
        }),
      );
      await addMediaFiles(picked, {
        momentId,
        userId,
        services: pageMediaServices,
        notify: (text: string) => outcome.notices.push(text),
      });
      return outcome;
    },
    { momentId, userId: user.userId, files },
  ) as Promise<PageOutcome>;
}

async function storedMedia(momentId: string): Promise<Moment['media']> {
  const { data, error } = await user.client
    .from('moments')
    .select('media')
    .eq('id', momentId)
    .single();
  if (error) throw error;
  return (data as Pick<Moment, 'media'>).media;
}

describe('adding media in the page', () => {
  it('stores a photo and a video, then follows the video until it is ready', async () => {
    const moment = await createMoment(user.client, user.userId);
    const outcome = await addInPage(moment.id, [
      ['photo.jpg', 'image/jpeg'],
      ['clip.mp4', 'video/mp4'],
    ]);
    expect(outcome.notices).toEqual([]);
    expect(outcome.warnings).toEqual([]);
    expect(outcome.previews[0]).toEqual(['photo']);
    expect(outcome.previews).toContainEqual(['photo', 'video']);
    expect(outcome.previews.at(-1)).toEqual([]);

    const [photo, video] = ['photo', 'video'].map(
      (type) => outcome.events.find((event) => event.item.type === type)?.item,
    );
    expect(photo).toMatchObject({
      type: 'photo',
      url: expect.stringContaining('/storage/v1/object/public/moment-photos/'),
      bytes: expect.any(Number),
      uploader_id: user.userId,
      blurhash: expect.any(String),
    });
    expect((await fetch((photo as { url: string }).url)).status).toBe(200);
    expect(video).toMatchObject({
      type: 'video',
      status: 'processing',
      hls_url: '',
      duration: 0,
      uploader_id: user.userId,
      taken_at: '2026-03-03T00:00:00.000Z',
    });
    // Appended in the order the uploads finished.
    expect((await storedMedia(moment.id)).map((item) => item.type).sort()).toEqual([
      'photo',
      'video',
    ]);

    // The status following announces the item as stored once the service has processed it.
    const uid = (video as { video_uid: string }).video_uid;
    const finished = (await (
      await harness.page.waitForFunction(
        (uid) =>
          (window as unknown as { outcome: PageOutcome }).outcome.events.find(
            (event) =>
              event.item.type === 'video' &&
              event.item.video_uid === uid &&
              event.item.status !== 'processing',
          )?.item,
        uid,
        { timeout: 90_000, polling: 500 },
      )
    ).jsonValue()) as { status: string; hls_url: string };
    expect(finished.status).toBe('ready');
    expect(finished.hls_url).toContain(`/${uid}/`);
    expect((await storedMedia(moment.id)).find((item) => item.type === 'video')).toEqual(finished);
  });

  it('refuses what it cannot take, each with its notice, and takes the rest', async () => {
    const moment = await createMoment(user.client, user.userId);
    const outcome = await addInPage(moment.id, [
      ['photo.jpg', 'text/plain'],
      ['photo.jpg', 'video/mp4'], // a photo posing as a video: no length to read
    ]);
    expect(outcome.notices).toEqual([
      "photo.jpg isn't a photo or video.",
      "Couldn't read photo.jpg.",
    ]);
    expect(outcome.events).toEqual([]);
  });
});
