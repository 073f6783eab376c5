// Colours of a text-only moment card, by the moment's text variant.

export interface CardColors {
  bg: string;
  fg: string;
}

export const CardTheme = {
  sand: { bg: '#BAB292', fg: '#23221D' },
  dark: { bg: '#23221D', fg: '#FFFFFF' },
  white: { bg: '#FFFFFF', fg: '#000000' },
} as const satisfies Record<string, CardColors>;

export type CardThemeName = keyof typeof CardTheme;

/** "dark" and "white" as written; anything else, missing included, is sand. */
export function cardTheme(textVariant: string | null | undefined): CardColors {
  if (textVariant === 'dark' || textVariant === 'white') return CardTheme[textVariant];
  return CardTheme.sand;
}
