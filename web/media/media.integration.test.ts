// Video upload, processing status and playback tokens with the real client library against
// keldrin-services (backend functions and the video service).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { actAs, momentOf, testUserForFile } from '../test-support/dataLayer';
import { servicesForFile } from '../test-support/services';
import { fetchUploadBudget } from './uploadBudget';
import type { VideoItem } from '../backend/records';
import { settings } from '../backend/settings';
import {
  clearStreamTokens,
  ensureStreamTokens,
  signStreamUrl,
  streamTokenCache,
} from './streamTokens';
import { fetchVideoStatus, uploadVideo } from './videoUpload';

vi.mock('../backend/client.ts', () => import('../test-support/backendProxy.ts'));

const work = mkdtempSync(join(tmpdir(), 'keldrin-video-'));
const services = servicesForFile();
const owner = testUserForFile(services);
let video: string;

beforeAll(async () => {
  actAs(owner);
  // A one-second QuickTime movie: the service is told video/mp4 whatever the container.
  const file = join(work, 'clip.mov');
  execFileSync('ffmpeg', [
    '-loglevel',
    'error',
    '-f',
    'lavfi',
    '-i',
    'testsrc=duration=1:size=160x120:rate=10',
    '-pix_fmt',
    'yuv420p',
    file,
  ]);
  video = URL.createObjectURL(new Blob([readFileSync(file)], { type: 'video/quicktime' }));
});
afterAll(async () => {
  rmSync(work, { recursive: true, force: true });
});

async function waitForStatus(uid: string): Promise<string> {
  for (let attempt = 0; attempt < 60; attempt += 1) {
    const reply = await fetchVideoStatus(uid);
    if (reply?.status === 'ready' || reply?.status === 'error') return reply.status;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  return 'timed out';
}

describe('uploadVideo, fetchVideoStatus and playback tokens', () => {
  it('uploads, charges, follows processing and signs the playback address', async () => {
    const moment = await momentOf(owner, '');
    const before = await fetchUploadBudget(moment.id);

    const { uid, bytes } = await uploadVideo(owner.userId, video, { momentId: moment.id });
    expect(uid).toMatch(/^[0-9a-f]{32}$/);
    expect(bytes).toBeGreaterThan(0);
    expect((await fetchUploadBudget(moment.id)).currentBytes).toBe(before.currentBytes + bytes);

    const item: VideoItem = {
      type: 'video',
      video_uid: uid,
      hls_url: '',
      poster_url: '',
      duration: 0,
      status: 'processing',
      bytes,
      uploader_id: owner.userId,
      taken_at: new Date().toISOString(),
    };
    // Adding the item is the moment calls' work (and their suite's); here it is the setting.
    const appended = await owner.client.rpc('append_moment_media_item', {
      p_moment_id: moment.id,
      p_item: item,
    });
    expect(appended.error).toBeNull();
    expect(await waitForStatus(uid)).toBe('ready');
    const row = await owner.client.from('moments').select('media').eq('id', moment.id).single();
    const ready = (row.data as { media: VideoItem[] }).media[0]!;
    expect(ready).toMatchObject({ video_uid: uid, status: 'ready' });

    clearStreamTokens();
    await ensureStreamTokens([{ id: moment.id, media: [ready] }]);
    const token = streamTokenCache.entry(uid)?.token;
    expect(token).toBeTruthy();
    expect(streamTokenCache.isFresh(uid)).toBe(true);
    expect(signStreamUrl(`${settings.video.domainSource}/${uid}/manifest/video.m3u8`)).toBe(
      `${settings.video.domainSource}/${token}/manifest/video.m3u8`,
    );
    // The service plays the manifest at the address with the token, not without it.
    const signed = ready.hls_url.replace(`/${uid}/`, `/${token}/`);
    expect((await fetch(signed)).status).toBe(200);
    expect((await fetch(ready.hls_url)).status).not.toBe(200);
  });

  it('gives no status for a video the service does not know', async () => {
    expect(await fetchVideoStatus('0'.repeat(32))).toBeNull();
  });
});
