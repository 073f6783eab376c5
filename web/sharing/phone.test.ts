import { describe, expect, it } from 'vitest';
import { formatPhone, normalizePhone } from './phone.ts';

describe('normalizePhone', () => {
  it.each<[string | null | undefined, string | undefined]>([
    ['  4155550123  ', '+14155550123'],
    ['(415) 555-0123', '+14155550123'],
    ['14155550123', '+14155550123'],
    ['+44 7700 900 123', '+447700900123'],
    ['+7', undefined],
    ['12', '+12'],
    ['1', undefined],
    ['abc', undefined],
    ['+', undefined],
    ['', undefined],
    [null, undefined],
    [undefined, undefined],
    ['٤١٥٥٥٥٠١٢٣', undefined],
  ])('%j gives %j', (input, expected) => {
    expect(normalizePhone(input)).toBe(expected);
  });
});

describe('formatPhone', () => {
  it.each<[string | null | undefined, string]>([
    ['+14155550123', '+1 415 555 0123'],
    ['14155550123', '+1 415 555 0123'],
    ['+447700900123', '+447700900123'],
    ['4155550123', '+4155550123'],
    ['(415) 5550', '+4155550'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j gives %j', (input, expected) => {
    expect(formatPhone(input)).toBe(expected);
  });
});
