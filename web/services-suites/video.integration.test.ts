// The video service: upload addresses from the backend, processing, status and token-gated
// playback, driven as the page drives them.
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createMoment, makeClip, makeVideo } from '../test-support/media';
import { servicesForFile, userForFile } from '../test-support/services';

const services = servicesForFile();
const owner = userForFile(services);
let scratch: string;
let clip: Uint8Array<ArrayBuffer>;

beforeAll(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'keldrin-video-'));
  makeVideo(join(scratch, 'clip.mp4'));
  clip = Uint8Array.from(readFileSync(join(scratch, 'clip.mp4')));
});
afterAll(async () => {
  rmSync(scratch, { recursive: true, force: true });
});

type VideoItem = {
  type: 'video';
  video_uid: string;
  status: string;
  hls_url: string;
  poster_url: string;
};

async function invoke<T>(name: string, body?: object): Promise<T> {
  const { data, error } = await owner.client.functions.invoke(name, body ? { body } : {});
  if (error) throw new Error(`${name}: ${String(error)}`);
  return data as T;
}

/** Mints an address, sends the file as the page does and appends the processing item. */
async function addVideo(momentId: string, bytes: Uint8Array<ArrayBuffer>) {
  const { uploadURL, uid } = await invoke<{ uploadURL: string; uid: string }>(
    'cf-stream-upload-url',
  );
  expect(uid).toMatch(/^[0-9a-f]{32}$/);
  expect(uploadURL.startsWith(services.videoUrl)).toBe(true);
  const form = new FormData();
  form.append('file', new Blob([bytes], { type: 'video/mp4' }), 'upload');
  const sent = await fetch(uploadURL, { method: 'POST', body: form });
  expect(sent.status).toBeGreaterThanOrEqual(200);
  expect(sent.status).toBeLessThan(300);
  const item = {
    type: 'video',
    video_uid: uid,
    hls_url: '',
    poster_url: '',
    duration: 0,
    status: 'processing',
    bytes: bytes.length,
    uploader_id: owner.userId,
    taken_at: new Date().toISOString(),
  };
  const appended = await owner.client.rpc('append_moment_media_item', {
    p_moment_id: momentId,
    p_item: item,
  });
  expect(appended.error).toBeNull();
  return { uid, uploadURL };
}

/** Polls cf-stream-status as the media adder does, until a final status. */
async function finalStatus(uid: string): Promise<string> {
  for (let attempt = 0; attempt < 600; attempt++) {
    const { status } = await invoke<{ status: string }>('cf-stream-status', { video_uid: uid });
    if (status === 'ready' || status === 'error') return status;
    expect(['pendingupload', 'processing']).toContain(status);
    await new Promise((wake) => setTimeout(wake, 100));
  }
  throw new Error('the video never finished processing');
}

async function storedItem(momentId: string, uid: string): Promise<VideoItem> {
  const { data } = await owner.client.from('moments').select('media').eq('id', momentId).single();
  return (data!.media as VideoItem[]).find((item) => item.video_uid === uid)!;
}

const tokenFor = (uid: string, expiresAt: number) => {
  const payload = `${uid}.${expiresAt}`;
  const mac = createHmac('sha256', services.jwtSecret)
    .update(`keldrin-stream-token:${payload}`)
    .digest('base64url');
  return `${payload}.${mac}`;
};

describe('video service', () => {
  it('processes a small video to ready and serves it only with a valid token', async () => {
    const moment = await createMoment(owner.client, owner.userId);
    const { uid, uploadURL } = await addVideo(moment.id, clip);
    expect(await finalStatus(uid)).toBe('ready');

    const item = await storedItem(moment.id, uid);
    expect(item.status).toBe('ready');
    expect(item.hls_url).toBe(`${services.videoUrl}/${uid}/manifest/video.m3u8`);
    expect(item.poster_url).toBe(`${services.videoUrl}/${uid}/thumbnails/thumbnail.jpg`);

    const { tokens } = await invoke<{ tokens: Record<string, string> }>('stream-sign', {
      moment_ids: [moment.id],
    });
    const signed = (url: string, token: string) => url.replace(`/${uid}/`, `/${token}/`);
    const manifest = await fetch(signed(item.hls_url, tokens[uid]!));
    expect(manifest.status).toBe(200);
    const playlist = await manifest.text();
    expect(playlist).toContain('#EXTM3U');
    const segment = playlist.split('\n').find((line) => line.endsWith('.ts'))!;
    const segmentUrl = new URL(segment, signed(item.hls_url, tokens[uid]!));
    expect((await fetch(segmentUrl)).status).toBe(200);
    const poster = await fetch(signed(item.poster_url, tokens[uid]!));
    expect(poster.status).toBe(200);
    expect(poster.headers.get('content-type')).toBe('image/jpeg');
    // A card asks for a poster of its own size, cut to fill it, as the hosted service does.
    const sized = await fetch(
      `${signed(item.poster_url, tokens[uid]!)}?width=88&height=117&fit=crop`,
    );
    expect(sized.status).toBe(200);
    expect(sized.headers.get('content-type')).toBe('image/jpeg');
    const size = execFileSync('identify', ['-format', '%wx%h', 'jpeg:-'], {
      input: Buffer.from(await sized.arrayBuffer()),
      encoding: 'utf8',
    });
    expect(size).toBe('88x117');

    const expired = tokenFor(uid, Math.floor(Date.now() / 1000) - 60);
    for (const url of [item.hls_url, item.poster_url, signed(item.hls_url, expired)]) {
      expect((await fetch(url)).status, url).toBe(401);
    }
    // The upload address was for one upload only.
    const form = new FormData();
    form.append('file', new Blob([clip], { type: 'video/mp4' }), 'upload');
    expect((await fetch(uploadURL, { method: 'POST', body: form })).status).toBe(404);
  });

  it('ends a truncated video in "error" and records it in the stored item', async () => {
    const moment = await createMoment(owner.client, owner.userId);
    const { uid } = await addVideo(moment.id, clip.subarray(0, Math.floor(clip.length / 2)));
    expect(await finalStatus(uid)).toBe('error');
    expect(await storedItem(moment.id, uid)).toMatchObject({ status: 'error', hls_url: '' });

    // The service keeps serving: another upload goes through.
    const { uid: next } = await addVideo(moment.id, clip);
    expect(await finalStatus(next)).toBe('ready');
  });

  // Read from the header before anything is decoded: frames up to 4096 on a side, as a
  // phone records them, and up to five minutes.
  it('ends in "error" a video whose frames or length are past what a phone records', async () => {
    const moment = await createMoment(owner.client, owner.userId);
    const cases = [
      { width: 4096, height: 16, seconds: 1, status: 'ready' },
      { width: 16, height: 4096, seconds: 1, status: 'ready' },
      { width: 4097, height: 16, seconds: 1, status: 'error' },
      { width: 16, height: 4097, seconds: 1, status: 'error' },
      { width: 16, height: 16, seconds: 299.5, status: 'ready' },
      { width: 16, height: 16, seconds: 300.5, status: 'error' },
    ];
    const sent = [];
    for (const clipCase of cases) {
      const file = join(
        scratch,
        `bounds-${clipCase.width}x${clipCase.height}-${clipCase.seconds}.mp4`,
      );
      makeClip(file, clipCase);
      const { uid } = await addVideo(moment.id, Uint8Array.from(readFileSync(file)));
      sent.push({ ...clipCase, uid });
    }
    for (const { uid, status, ...clipCase } of sent) {
      expect(await finalStatus(uid), JSON.stringify(clipCase)).toBe(status);
      expect((await storedItem(moment.id, uid)).status, JSON.stringify(clipCase)).toBe(status);
    }
  });

  it('answers bad status requests clearly', async () => {
    for (const body of [{}, { video_uid: 'ABC' }, { video_uid: '0'.repeat(32) }]) {
      const { error } = await owner.client.functions.invoke('cf-stream-status', { body });
      expect(error, JSON.stringify(body)).not.toBeNull();
      const status = (error as { context: Response }).context.status;
      expect([400, 404], JSON.stringify(body)).toContain(status);
    }
  });
});
