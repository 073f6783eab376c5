// The first letter's ink, not its advance box, should line up with the field's edge: a glyph
// whose ink starts right of its origin has a negative left bearing, and the first line is
// moved left by that much.

let sharedContext: CanvasRenderingContext2D | null | undefined;

function measuringContext(): CanvasRenderingContext2D | null {
  if (sharedContext === undefined) {
    sharedContext = document.createElement('canvas').getContext('2d');
  }
  return sharedContext;
}

/** The character the indent is measured on: the value's first, else the placeholder's. */
export function leadingCharacter(value: unknown, placeholder: unknown): string | null {
  const text =
    typeof value === 'string' && value !== ''
      ? value
      : typeof placeholder === 'string'
        ? placeholder
        : '';
  const first = text.codePointAt(0);
  if (first === undefined) return null;
  const character = String.fromCodePoint(first);
  return /\s/u.test(character) ? null : character;
}

/** The text indent in pixels for a field showing `character` first (0 when none). */
export function opticalIndent(field: HTMLElement, character: string | null): number {
  if (character === null) return 0;
  const context = measuringContext();
  if (!context) return 0;
  const style = getComputedStyle(field);
  const shown = style.textTransform === 'uppercase' ? character.toUpperCase() : character;
  context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return context.measureText(shown).actualBoundingBoxLeft;
}
