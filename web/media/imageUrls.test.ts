import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderImageUrl } from './imageUrls';

vi.mock('../backend/client.ts', () => ({ BackendClient: {} }));

const stored = 'http://127.0.0.1:54321/storage/v1/object/public/moment-photos/u1/1_1_abcdef.jpg';
const rendered =
  'http://127.0.0.1:54321/storage/v1/render/image/public/moment-photos/u1/1_1_abcdef.jpg';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('renderImageUrl', () => {
  it.each([
    [1.5, 616, 449, `${rendered}?width=924&height=674&quality=75&resize=cover&format=webp`],
    [2, 176, 234, `${rendered}?width=352&height=468&quality=75&resize=cover&format=webp`],
    [0, 56, 76, `${rendered}?width=56&height=76&quality=75&resize=cover&format=webp`],
  ])('at ratio %s asks for %i × %i in device pixels', (ratio, width, height, expected) => {
    vi.stubGlobal('devicePixelRatio', ratio);
    expect(renderImageUrl(stored, width, height)).toBe(expected);
  });

  it('appends to a query the address already has', () => {
    vi.stubGlobal('devicePixelRatio', 1);
    expect(renderImageUrl(`${stored}?v=2`, 10, 20)).toBe(
      `${rendered}?v=2&width=10&height=20&quality=75&resize=cover&format=webp`,
    );
  });

  it.each([[''], [null], [undefined], ['https://elsewhere.example/a.jpg']])(
    'passes %s through unchanged',
    (url) => {
      expect(renderImageUrl(url, 10, 10)).toBe(url);
    },
  );
});
