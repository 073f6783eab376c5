import { describe, expect, it } from 'vitest';
import { sessionHint, typedPhone } from './firstScreen.ts';

describe('sessionHint', () => {
  it.each([
    ['stored', 'stored'],
    ['none', 'none'],
    // Outside the shell the word is never replaced; anything else is no word of the shell's.
    ['__KELDRIN_SESSION__', 'unknown'],
    ['', 'unknown'],
    ['Stored', 'unknown'],
  ])('reads %j as %s', (said, hint) => {
    const root = document.createElement('html');
    root.dataset.session = said;
    expect(sessionHint(root)).toBe(hint);
  });

  it('is unknown when the page carries no word at all', () => {
    expect(sessionHint(document.createElement('html'))).toBe('unknown');
  });
});

describe('typedPhone', () => {
  it('reads the drawn sign-in screen only', () => {
    const root = document.createElement('div');
    root.innerHTML =
      '<input type="tel" value="9">' +
      '<div data-first-screen="sign-in"><input type="tel" value="555 010"></div>';
    expect(typedPhone(root)).toBe('555 010');
    expect(typedPhone(document.createElement('div'))).toBe('');
  });
});
