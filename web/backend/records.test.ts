import { describe, expect, it } from 'vitest';
import {
  mediaKey,
  mediaPhotoUrls,
  mergeMediaItem,
  momentMedia,
  momentPhotoUrls,
  type MediaItem,
  type Moment,
  type PhotoItem,
  type VideoItem,
} from './records.ts';

function photo(url: string, taken_at?: string): PhotoItem {
  return { type: 'photo', url, bytes: 1, uploader_id: 'u', ...(taken_at ? { taken_at } : {}) };
}

function video(video_uid: string, taken_at = '2024-01-01T00:00:00.000Z'): VideoItem {
  return {
    type: 'video',
    video_uid,
    hls_url: '',
    poster_url: '',
    duration: 0,
    status: 'processing',
    bytes: 1,
    uploader_id: 'u',
    taken_at,
  };
}

type LegacyFields = Pick<Moment, 'media' | 'photo_url' | 'photo_urls'>;
const legacy = (fields: Partial<Record<keyof LegacyFields, unknown>>) =>
  ({ media: [], photo_url: null, photo_urls: [], ...fields }) as LegacyFields;

describe('momentMedia and momentPhotoUrls', () => {
  const cover = photo('m');
  it.each([
    [
      'legacy list wins over the cover field',
      legacy({ photo_urls: ['a', 'b'], photo_url: 'z' }),
      ['a', 'b'],
    ],
    ['empty legacy list falls back to the cover field', legacy({ photo_url: 'x' }), ['x']],
    [
      'null legacy list falls back to the cover field',
      legacy({ photo_urls: null, photo_url: 'x' }),
      ['x'],
    ],
    ['neither legacy field', legacy({}), []],
    ['null media and null fields', legacy({ media: null, photo_urls: null }), []],
  ])('%s', (_name, moment, urls) => {
    expect(momentPhotoUrls(moment)).toEqual(urls);
    expect(momentMedia(moment)).toEqual(urls.map((url) => ({ type: 'photo', url })));
  });

  it('returns a non-empty media list as it is and ignores the legacy fields', () => {
    const moment = legacy({ media: [cover], photo_urls: ['a'], photo_url: 'b' });
    expect(momentMedia(moment)).toBe(moment.media);
  });
});

describe('mediaKey and mediaPhotoUrls', () => {
  it('identifies photos by address and videos by their id', () => {
    expect(mediaKey(photo('https://x/1.jpg'))).toBe('https://x/1.jpg');
    expect(mediaKey(video('a'.repeat(32)))).toBe('a'.repeat(32));
  });

  it('lists only photo addresses, in order', () => {
    expect(mediaPhotoUrls([photo('p1'), video('v'), photo('p2')])).toEqual(['p1', 'p2']);
    expect(mediaPhotoUrls([video('v1'), video('v2')])).toEqual([]);
  });
});

describe('mergeMediaItem', () => {
  const keys = (list: MediaItem[]) => list.map(mediaKey);
  const t = (day: number) => `2024-03-${String(day).padStart(2, '0')}T10:00:00.000Z`;

  it.each<[string, MediaItem[], MediaItem, string[]]>([
    ['into an empty list', [], photo('new', t(1)), ['new']],
    [
      'an older item into a one-item list stays behind the cover',
      [photo('A', t(5))],
      photo('new', t(1)),
      ['A', 'new'],
    ],
    [
      'into [A, B] in capture-time order',
      [photo('A', t(9)), photo('B', t(5))],
      photo('new', t(3)),
      ['A', 'new', 'B'],
    ],
    [
      're-sorts existing items behind the cover',
      [photo('C'), photo('late', t(20)), photo('early', t(2))],
      photo('undated'),
      ['C', 'early', 'late', 'undated'],
    ],
    [
      'an unparsable time counts as undated',
      [photo('C'), photo('bad', 'yesterday'), photo('d', t(4))],
      photo('new', t(6)),
      ['C', 'd', 'new', 'bad'],
    ],
    [
      'a non-ISO date text counts as undated',
      [photo('C'), photo('us', 'March 7, 2024'), photo('d', t(4))],
      photo('new', t(6)),
      ['C', 'd', 'new', 'us'],
    ],
    [
      'equal times keep their order, the new item last',
      [photo('C'), photo('x', t(4)), photo('y', t(4))],
      photo('new', t(4)),
      ['C', 'x', 'y', 'new'],
    ],
    [
      'undated items keep their order',
      [photo('C'), photo('u1'), photo('u2')],
      photo('u3'),
      ['C', 'u1', 'u2', 'u3'],
    ],
    [
      'times with offsets compare as instants',
      [photo('C'), photo('x', '2024-03-04T10:00:00+02:00')],
      photo('new', '2024-03-04T09:00:00Z'),
      ['C', 'x', 'new'],
    ],
    [
      'a video and a photo sort together',
      [photo('C'), video('v', t(8))],
      photo('new', t(7)),
      ['C', 'new', 'v'],
    ],
  ])('%s', (_name, list, item, expected) => {
    const before = structuredClone(list);
    expect(keys(mergeMediaItem(list, item))).toEqual(expected);
    expect(list).toEqual(before);
  });

  it('replaces an item with the same key where it stands, without re-ordering', () => {
    const list = [photo('C'), video('v', t(9)), photo('p', t(1))];
    const ready = { ...video('v', t(30)), status: 'ready' as const };
    const merged = mergeMediaItem(list, ready);
    expect(keys(merged)).toEqual(['C', 'v', 'p']);
    expect(merged[1]).toBe(ready);
    expect(list[1]).not.toBe(ready);
  });

  it('keeps a photo and a video apart unless the address equals the video id', () => {
    expect(keys(mergeMediaItem([photo('C'), photo('same')], video('same')))).toEqual(['C', 'same']);
    expect(mergeMediaItem([photo('C'), photo('other')], video('same'))).toHaveLength(3);
  });
});
