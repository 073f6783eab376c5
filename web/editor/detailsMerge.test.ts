// Where photos end up when the person's list and another device's meet.
import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../backend/records.ts';
import { mergeDetails } from './detailsMerge.ts';

const photo = (name: string): MediaItem => ({ type: 'photo', url: `https://cdn.test/${name}.jpg` });
const list = (names: string) => (names === '' ? [] : names.split(' ').map(photo));
const names = (media: readonly MediaItem[]) =>
  media.map((item) => (item.type === 'photo' ? item.url.slice(17, -4) : item.video_uid)).join(' ');

describe('the merged order of photos', () => {
  it.each([
    // [what it shows, base, the person's list, the server's list, merged]
    ['both add at the end: the other device’s first', 'a', 'a mine', 'a phone', 'a phone mine'],
    // What either side added follows the item it followed on its side.
    ['a new cover chosen elsewhere stays', 'a b', 'a b mine', 'b a', 'b mine a'],
    ['the person’s move wins', 'a b c', 'c a b', 'a b c phone', 'c phone a b'],
    ['what the person removed stays removed', 'a b', 'b', 'a b phone', 'b phone'],
    ['what the server removed stays removed', 'a b', 'b a', 'b', 'b'],
    // A write of the person's was stored without its answer reaching them; the phone then
    // added after it, knowing of it.
    ['a stored addition keeps what came after it', '', 'mine', 'mine phone', 'mine phone'],
    ['and where the person then moved it', 'a', 'mine a', 'a mine phone', 'mine a phone'],
    ['what came before it still does', 'a', 'a mine', 'a phone mine', 'a phone mine'],
  ])('%s', (_, base, local, server, merged) => {
    const result = mergeDetails(
      { title: 'T', media: list(base) },
      { title: 'T', media: list(local) },
      { title: 'T', media: list(server) },
    );
    expect(names(result.media)).toBe(merged);
  });
});
