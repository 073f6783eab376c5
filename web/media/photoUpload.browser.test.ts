// uploadPhoto in Chromium against keldrin-services: the page's own backend client, signed in
// as a test user, stores the prepared JPEG as the raw body of a storage upload.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startSignedInHarness, type BrowserHarness } from '../test-support/chromium';
import { makeJpeg } from '../test-support/images';
import { servicesForFile, userForFile } from '../test-support/services';

const fixtures = mkdtempSync(join(tmpdir(), 'keldrin-upload-'));
const services = servicesForFile();
let harness: BrowserHarness;
const user = userForFile(services);

beforeAll(async () => {
  makeJpeg(fixtures, 'photo.jpg', ['-size', '4000x3000', 'gradient:orange-purple']);
  harness = await startSignedInHarness({
    fixtureDir: fixtures,
    services,
    user,
    warm: ['/media/photoUpload.ts'],
  });
});

afterAll(async () => {
  await harness?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

interface Uploaded {
  url: string;
  bytes: number;
  blurhash?: string;
}

function uploadInPage(momentId?: string): Promise<Uploaded> {
  return harness.page.evaluate(
    async ({ fixture, userId, momentId }) => {
      const { uploadPhoto } = await window.__load('/media/photoUpload.ts');
      const picked = URL.createObjectURL(await (await fetch(fixture)).blob());
      return uploadPhoto(userId, picked, momentId ? { momentId } : {}) as Promise<Uploaded>;
    },
    { fixture: harness.fixtureUrl('photo.jpg'), userId: user.userId, momentId },
  );
}

async function usedBytes(momentId: string): Promise<number> {
  const { data, error } = await user.client.rpc('get_moment_upload_budget', {
    p_moment_id: momentId,
  });
  if (error) throw error;
  const row = (Array.isArray(data) ? data[0] : data) as { current_bytes: number | string };
  return Number(row.current_bytes);
}

describe('uploadPhoto', () => {
  it('stores the prepared JPEG under a fresh path of the user, never overwriting', async () => {
    const first = await uploadInPage();
    const second = await uploadInPage();
    const prefix = `${services.backendUrl}/storage/v1/object/public/moment-photos/${user.userId}/`;
    for (const uploaded of [first, second]) {
      expect(uploaded.url.startsWith(prefix)).toBe(true);
      expect(uploaded.url.slice(prefix.length)).toMatch(/^\d+_\d+_[0-9a-z]{6}\.jpg$/);
      expect(uploaded.blurhash).toHaveLength(28);
    }
    expect(second.url).not.toBe(first.url);
    const counter = (url: string) => Number(url.slice(prefix.length).split('_')[1]);
    expect(counter(second.url)).toBe(counter(first.url) + 1);

    const stored = await fetch(first.url);
    expect(stored.status).toBe(200);
    expect(stored.headers.get('content-type')).toBe('image/jpeg');
    expect(stored.headers.get('cache-control')).toContain('31536000');
    const bytes = Buffer.from(await stored.arrayBuffer());
    expect(bytes.length).toBe(first.bytes);
    const file = join(fixtures, 'stored.jpg');
    writeFileSync(file, bytes);
    expect(execFileSync('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' })).toBe(
      'JPEG 2048 1536',
    );

    // The same path again is refused: stored photos are never replaced.
    const path = first.url.slice(
      `${services.backendUrl}/storage/v1/object/public/moment-photos/`.length,
    );
    const again = await user.client.storage
      .from('moment-photos')
      .upload(path, bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), {
        contentType: 'image/jpeg',
        upsert: false,
      });
    expect(again.error).not.toBeNull();
  });

  it("charges the stored JPEG's size to the moment", async () => {
    const { data, error } = await user.client
      .from('moments')
      .insert({ user_id: user.userId, title: '' })
      .select()
      .single();
    if (error) throw error;
    const momentId = (data as { id: string }).id;
    const before = await usedBytes(momentId);
    const uploaded = await uploadInPage(momentId);
    expect(await usedBytes(momentId)).toBe(before + uploaded.bytes);
  });
});
