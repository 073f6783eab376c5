import { afterEach, describe, expect, it } from 'vitest';
import { viewerImageUrl } from './viewerImageUrl.ts';

const stored = 'http://127.0.0.1:54321/storage/v1/object/public/moment-photos/u1/a.jpg';
const rendered = 'http://127.0.0.1:54321/storage/v1/render/image/public/moment-photos/u1/a.jpg';

describe('viewerImageUrl', () => {
  afterEach(() => {
    window.devicePixelRatio = 1;
  });

  it.each([
    [1, stored, `${rendered}?width=1600&quality=75&resize=contain&format=webp`],
    [0, stored, `${rendered}?width=1600&quality=75&resize=contain&format=webp`],
    [1.5, `${stored}?v=2`, `${rendered}?v=2&width=2400&quality=75&resize=contain&format=webp`],
    [2, 'https://example.org/legacy.jpg', 'https://example.org/legacy.jpg'],
    [2, '', ''],
  ])('at ratio %s gives the address to show', (ratio, url, expected) => {
    window.devicePixelRatio = ratio;
    expect(viewerImageUrl(url)).toBe(expected);
  });
});
