import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MediaItem, Moment } from '../backend/records.ts';
import { streamTokenCache } from '../media/streamTokens.ts';
import { cardExcerpt, cardLook } from './cardLook.ts';

const stored = 'http://127.0.0.1:1/storage/v1/object/public/moment-photos/u/a.jpg';
const rendered =
  'http://127.0.0.1:1/storage/v1/render/image/public/moment-photos/u/a.jpg' +
  '?width=176&height=234&quality=75&resize=cover&format=webp';
const video = (poster: string): MediaItem => ({
  type: 'video',
  video_uid: 'a'.repeat(32),
  hls_url: '',
  poster_url: poster,
  duration: 1,
  status: 'ready',
  bytes: 1,
  uploader_id: 'u',
  taken_at: '',
});
const moment = (over: Partial<Moment>) =>
  ({ media: [], photo_url: null, photo_urls: [], text_variant: '', title: '', ...over }) as Moment;

describe('a card', () => {
  it.each([
    ['a photo', { media: [{ type: 'photo', url: stored }] }, rendered],
    ['legacy photo addresses only', { photo_urls: [stored, 'x'] }, rendered],
    ['a legacy single photo', { photo_url: stored }, rendered],
    [
      'a video without a poster first',
      { media: [video(''), { type: 'photo', url: stored }] },
      rendered,
    ],
    ['only a video without a poster', { media: [video('')] }, undefined],
  ] as [string, Partial<Moment>, string | undefined][])(
    'with %s is black with a cover of its size',
    (_name, over, cover) => {
      const look = cardLook(moment(over));
      expect(look.hasMedia).toBe(true);
      expect(look.colors).toEqual({ bg: '#000000', fg: '#FFFFFF' });
      expect(look.cover).toBe(cover);
    },
  );

  it.each([
    ['dark', { bg: '#23221D', fg: '#FFFFFF' }],
    ['white', { bg: '#FFFFFF', fg: '#000000' }],
    ['sand', { bg: '#BAB292', fg: '#23221D' }],
    ['', { bg: '#BAB292', fg: '#23221D' }],
    ['plum', { bg: '#BAB292', fg: '#23221D' }],
  ])('without media and variant %j takes its theme', (variant, colors) => {
    const look = cardLook(moment({ text_variant: variant, title: '  \t ' }));
    expect(look).toEqual({ hasMedia: false, colors, cover: undefined, title: '' });
  });
});

describe("a video's cover", () => {
  afterEach(() => vi.restoreAllMocks());
  const poster = `https://videos.example/${'a'.repeat(32)}/thumbnails/thumbnail.jpg`;

  it('is never the unsigned poster: none until its playback token is there', () => {
    vi.spyOn(streamTokenCache, 'signedOrNull').mockReturnValue(null);
    expect(cardLook(moment({ media: [video(poster)] })).cover).toBeNull();
  });

  it("asks the video service for a poster of the card's size, with the token", () => {
    const signed = 'https://videos.example/TOKEN/thumbnails/thumbnail.jpg';
    vi.spyOn(streamTokenCache, 'signedOrNull').mockReturnValue(signed);
    expect(cardLook(moment({ media: [video(poster)] })).cover).toBe(
      `${signed}?width=176&height=234&fit=crop`,
    );
  });
});

describe("a text card's story", () => {
  it('keeps what fits on the card and leaves the rest of a long story out', () => {
    expect(cardExcerpt('Snow.\n\nPancakes.')).toBe('Snow.\n\nPancakes.');
    expect(cardExcerpt('line\n'.repeat(500)).split('\n')).toHaveLength(20);
    expect(cardExcerpt('x'.repeat(20_000))).toHaveLength(1200);
  });
});
