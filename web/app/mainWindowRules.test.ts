import { describe, expect, it } from 'vitest';
import { newMomentShortcutLabel, shortcutOf } from './mainWindowRules.ts';

const keys = (code: string, held: string) => ({
  code,
  metaKey: held.includes('meta'),
  ctrlKey: held.includes('ctrl'),
  altKey: held.includes('alt'),
  shiftKey: held.includes('shift'),
});

describe('shortcutOf', () => {
  it.each([
    // On a Mac only Command counts; Control is not examined.
    ['Mac', 'KeyN', 'meta', 'newMoment'],
    ['Mac', 'KeyN', 'meta ctrl', 'newMoment'],
    ['Mac', 'KeyN', 'ctrl', null],
    ['Mac', 'KeyN', 'meta shift', null],
    ['Mac', 'KeyN', 'meta alt', null],
    ['Mac', 'KeyS', 'meta alt', 'toggleSidebar'],
    ['Mac', 'KeyS', 'meta alt shift', 'toggleSidebar'],
    ['Mac', 'KeyS', 'ctrl alt', null],
    // On Linux both Control and the Meta key count.
    ['Linux', 'KeyN', 'ctrl', 'newMoment'],
    ['Linux', 'KeyN', 'meta', 'newMoment'],
    ['Linux', 'KeyN', 'ctrl shift', null],
    ['Linux', 'KeyN', 'meta alt', null],
    ['Linux', 'KeyN', '', null],
    ['Linux', 'KeyS', 'ctrl alt', 'toggleSidebar'],
    ['Linux', 'KeyS', 'meta alt', 'toggleSidebar'],
    ['Linux', 'KeyS', 'ctrl', null],
  ] as const)('%s %s with %j is %s', (platform, code, held, shortcut) => {
    expect(shortcutOf(keys(code, held), platform === 'Mac')).toBe(shortcut);
  });
});

describe('newMomentShortcutLabel', () => {
  it('names the platform’s own key', () => {
    expect(newMomentShortcutLabel(true)).toBe('⌘N');
    expect(newMomentShortcutLabel(false)).toBe('Ctrl+N');
  });
});
