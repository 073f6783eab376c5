// Photo storage and the image renderer, through the real client library as the page uses it.
import { request } from 'node:http';
import { describe, expect, it } from 'vitest';
import { blankPng, jpegBytes, webpSize } from '../test-support/media';
import { createTestClient, servicesForFile, userForFile } from '../test-support/services';

const services = servicesForFile();
const user = userForFile(services);
const photo = jpegBytes(4000, 3000);

/** A POST whose path goes out exactly as written, without URL normalisation. */
function rawUpload(path: string): Promise<{ status: number; body: string }> {
  const { port } = new URL(services.backendUrl);
  return new Promise((done, fail) => {
    const req = request(
      {
        host: '127.0.0.1',
        port,
        method: 'POST',
        path,
        headers: {
          Authorization: `Bearer ${user.accessToken}`,
          apikey: services.anonKey,
          'Content-Type': 'image/jpeg',
        },
      },
      (res) => {
        let body = '';
        res.setEncoding('utf8').on('data', (chunk: string) => (body += chunk));
        res.on('end', () => done({ status: res.statusCode ?? 0, body }));
      },
    );
    req.on('error', fail);
    req.end(Buffer.from(photo));
  });
}

const bucket = () => user.client.storage.from('moment-photos');
const upload = (path: string, body: Uint8Array<ArrayBuffer> | Blob) =>
  bucket().upload(path, body, {
    contentType: 'image/jpeg',
    upsert: false,
    cacheControl: '31536000',
  });

describe('photo storage', () => {
  it('stores a photo once, serves its public address and refuses a second upload', async () => {
    const path = `${user.userId}/${Date.now()}_1_abc123.jpg`;
    const first = await upload(path, photo);
    expect(first.error).toBeNull();
    expect(first.data?.fullPath).toBe(`moment-photos/${path}`);

    const second = await upload(path, jpegBytes(10, 10));
    expect(second.error).toMatchObject({ status: 400, statusCode: '409' });

    const { publicUrl } = bucket().getPublicUrl(path).data;
    expect(publicUrl).toContain('/storage/v1/object/public/moment-photos/');
    const served = await fetch(publicUrl);
    expect(served.status).toBe(200);
    expect(served.headers.get('content-type')).toBe('image/jpeg');
    expect(served.headers.get('cache-control')).toBe('max-age=31536000');
    expect(new Uint8Array(await served.arrayBuffer())).toEqual(photo);
  });

  it('takes the multipart form the client sends for a Blob', async () => {
    const path = `${user.userId}/blob.jpg`;
    const stored = await upload(path, new Blob([jpegBytes(20, 10)], { type: 'image/jpeg' }));
    expect(stored.error).toBeNull();
    const served = await fetch(bucket().getPublicUrl(path).data.publicUrl);
    expect(served.headers.get('content-type')).toBe('image/jpeg');
  });

  it('renders WebP at the asked size in both resize modes', async () => {
    const path = `${user.userId}/render.jpg`;
    expect((await upload(path, photo)).error).toBeNull();
    const objectUrl = bucket().getPublicUrl(path).data.publicUrl;
    const render = objectUrl.replace(
      '/storage/v1/object/public/',
      '/storage/v1/render/image/public/',
    );
    const cases = [
      { query: 'width=616&height=449&quality=75&resize=cover&format=webp', size: [616, 449] },
      { query: 'width=1600&quality=75&resize=contain&format=webp', size: [1600, 1200] },
      { query: 'width=352&height=468&quality=75&resize=cover&format=webp', size: [352, 468] },
      { query: 'width=56&height=76&quality=75&resize=contain&format=webp', size: [56, 42] },
    ];
    for (const { query, size } of cases) {
      const reply = await fetch(`${render}?${query}`);
      expect(reply.status, query).toBe(200);
      expect(reply.headers.get('content-type')).toBe('image/webp');
      const { width, height } = webpSize(new Uint8Array(await reply.arrayBuffer()));
      expect([width, height], query).toEqual(size);
    }
    // The client library's own transform address works too.
    const transformed = bucket().getPublicUrl(path, {
      transform: { width: 100, height: 100, resize: 'cover', quality: 75 },
    }).data.publicUrl;
    expect(webpSize(new Uint8Array(await (await fetch(transformed)).arrayBuffer()))).toEqual({
      width: 100,
      height: 100,
    });
  });
});

describe('bad input', () => {
  it('refuses path-traversal names, foreign folders and anonymous uploads clearly', async () => {
    // The client's URL parsing already folds ".." away: the upload lands outside the user's
    // folder and is refused.
    const folded = await upload(`${user.userId}/../escape.jpg`, photo);
    expect(folded.error).toMatchObject({ status: 400, statusCode: '403' });

    // Sent raw, the names reach the server and are refused as invalid keys.
    for (const name of ['../escape.jpg', '%2e%2e/escape.jpg', 'a/./b.jpg', 'a%00b.jpg']) {
      const reply = await rawUpload(`/storage/v1/object/moment-photos/${user.userId}/${name}`);
      expect(reply.status, name).toBe(400);
      expect(JSON.parse(reply.body), name).toMatchObject({
        statusCode: '400',
        error: 'InvalidKey',
      });
    }

    const foreign = await upload(`someone-else/x.jpg`, photo);
    expect(foreign.error).toMatchObject({ status: 400, statusCode: '403' });
    const anonymous = await createTestClient(services)
      .storage.from('moment-photos')
      .upload(`${user.userId}/anon.jpg`, photo, { contentType: 'image/jpeg' });
    expect(anonymous.error).toMatchObject({ statusCode: '403' });
  });

  it('answers a non-image sent to the renderer with a clear error and keeps serving', async () => {
    const path = `${user.userId}/notes.jpg`;
    expect((await upload(path, new TextEncoder().encode('not an image'))).error).toBeNull();
    const render = bucket()
      .getPublicUrl(path)
      .data.publicUrl.replace('/object/public/', '/render/image/public/');
    const reply = await fetch(`${render}?width=100&height=100&resize=cover&format=webp`);
    expect(reply.status).toBe(422);
    expect(((await reply.json()) as { message: string }).message).toMatch(/not an image/);

    const after = await upload(`${user.userId}/after.jpg`, jpegBytes(10, 10));
    expect(after.error).toBeNull();
  });

  // Sizes are read from the header: a source past the bounds costs no decoding. The bounds are
  // 50 million pixels, and 200 MB decoded (an 8-bit RGBA photo of 50 million pixels), since an
  // interlaced PNG is decoded whole before it is scaled.
  it('refuses to render a photo larger than a phone takes, from its header alone', async () => {
    const cases = [
      { name: 'at-pixels', width: 10_000, height: 5_000, depth: 8, status: 200 },
      { name: 'past-pixels', width: 10_000, height: 5_001, depth: 8, status: 422 },
      { name: 'at-bytes', width: 5_773, height: 5_773, depth: 16, status: 200 },
      { name: 'past-bytes', width: 5_774, height: 5_774, depth: 16, status: 422 },
      { name: 'huge', width: 10_000, height: 10_000, depth: 16, status: 422 },
    ] as const;
    for (const { name, width, height, depth, status } of cases) {
      const path = `${user.userId}/bounds-${name}.png`;
      const png = blankPng(width, height, { depth, interlaced: depth === 16 });
      const stored = await bucket().upload(path, png, { contentType: 'image/png', upsert: false });
      expect(stored.error, name).toBeNull();
      const render = bucket()
        .getPublicUrl(path)
        .data.publicUrl.replace('/object/public/', '/render/image/public/');
      const reply = await fetch(
        `${render}?width=100&height=100&quality=75&resize=cover&format=webp`,
      );
      expect(reply.status, name).toBe(status);
      if (status === 200) {
        expect(webpSize(new Uint8Array(await reply.arrayBuffer())), name).toEqual({
          width: 100,
          height: 100,
        });
      } else {
        expect(await reply.json(), name).toMatchObject({
          statusCode: '422',
          message: 'the image is too large to render',
        });
      }
    }
  });

  it('refuses an upload above the size limit with status 413', async () => {
    const { error } = await upload(`${user.userId}/huge.jpg`, new Uint8Array(51 * 1024 * 1024));
    expect(error).toMatchObject({ statusCode: '413' });
  });
});
