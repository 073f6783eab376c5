import { describe, expect, it } from 'vitest';
import { avatarIndex, avatarInitials, imageAddress, scaledPixels } from './avatar.ts';

// Expected indexes computed apart from this code (FNV-1a over the UTF-16LE units, modulo 6).
describe('avatarIndex', () => {
  it.each([
    ['abc', 5], // hashes to 440920331
    ['', 0],
    [undefined, 0],
    [null, 0],
    ['a', 4],
    ['b', 1],
    ['ab', 0],
    ['8f14e45f-ceea-467a-9575-5e3a1e2c4d7b', 4],
    ['+447700900123', 1],
    // Units above 0xFF are XORed whole, not byte by byte.
    ['Ωμέγα', 5],
    ['Жанна', 5],
    ['李雷', 2],
    // Outside the basic plane: two surrogate units.
    ['😀', 2],
    // Composed and decomposed forms are different identifiers.
    ['é', 4],
    ['e\u0301', 3],
  ])('%j gets background %i', (id, expected) => {
    expect(avatarIndex(id)).toBe(expected);
  });

  it('matches the known 32-bit hash of abc', () => {
    expect(440920331 % 6).toBe(5);
    expect(avatarIndex('abc')).toBe(5);
  });

  it('is stable and spreads ids over all six backgrounds', () => {
    const seen = new Set<number>();
    for (let n = 0; n < 200; n += 1) seen.add(avatarIndex(`user-${n}`));
    expect([...seen].sort()).toEqual([0, 1, 2, 3, 4, 5]);
    expect(avatarIndex('user-7')).toBe(avatarIndex('user-7'));
  });
});

describe('avatarInitials', () => {
  it.each([
    [' ann', 'lee ', 'AL'],
    [undefined, undefined, '?'],
    [null, null, '?'],
    ['  ', '', '?'],
    [undefined, 'lee', 'L'],
    ['ann', undefined, 'A'],
    ['élodie', 'ßmith', 'ÉSS'],
    ['ödön', 'łukasz', 'ÖŁ'],
  ])('%j %j shows %j', (first, last, shown) => {
    expect(avatarInitials(first, last)).toBe(shown);
  });
});

describe('scaledPixels', () => {
  it.each([
    [40, 0.4, 16],
    [24, 0.4, 10], // 9.6
    [40, 0.42, 17], // 16.8
    [24, 0.42, 10], // 10.08
    [25, 0.42, 11], // 10.5 goes up
    [15, 0.5, 8], // 7.5 goes up
  ])('%d × %d is %d px', (size, fraction, pixels) => {
    expect(scaledPixels(size, fraction)).toBe(pixels);
  });
});

describe('imageAddress', () => {
  const record = { src: '/assets/bg-1.png', width: 300, height: 300 };
  it.each([
    ['/a.png', '/a.png'],
    [record, '/assets/bg-1.png'],
    [{ default: record }, '/assets/bg-1.png'],
    [{ default: '/b.png' }, '/b.png'],
    ['', undefined],
    [{ ...record, src: '' }, undefined],
    [null, undefined],
    [undefined, undefined],
  ])('%j gives %j', (image, address) => {
    expect(imageAddress(image)).toBe(address);
  });
});
