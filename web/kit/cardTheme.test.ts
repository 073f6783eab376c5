import { expect, it } from 'vitest';
import { CardTheme, cardTheme } from './cardTheme.ts';

it.each([
  ['dark', CardTheme.dark],
  ['white', CardTheme.white],
  ['sand', CardTheme.sand],
  ['Dark', CardTheme.sand],
  ['WHITE', CardTheme.sand],
  [' dark', CardTheme.sand],
  ['', CardTheme.sand],
  [null, CardTheme.sand],
  [undefined, CardTheme.sand],
  ['ocean', CardTheme.sand],
])('text variant %j is drawn in %j', (variant, colors) => {
  expect(cardTheme(variant)).toEqual(colors);
});
