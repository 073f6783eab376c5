import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TooltipButton, tooltipDelayMs } from './TooltipButton.tsx';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tooltip = () => document.querySelector('[role="tooltip"]')?.textContent ?? null;
const rest = () => act(() => vi.advanceTimersByTime(tooltipDelayMs));

function showButton(onClick = vi.fn()) {
  render(
    <TooltipButton tooltip="Share" aria-label="Share" onClick={onClick}>
      S
    </TooltipButton>,
  );
  const button = screen.getByRole('button', { name: 'Share' });
  fireEvent.pointerEnter(button, { pointerType: 'mouse' });
  return button;
}

describe('TooltipButton', () => {
  it('shows its tooltip once the pointer has rested on it, and not before', () => {
    showButton();
    act(() => vi.advanceTimersByTime(tooltipDelayMs - 1));
    expect(tooltip()).toBeNull();
    rest();
    expect(tooltip()).toBe('Share');
  });

  it.each<[string, (button: HTMLElement) => void]>([
    ['a press on it', (button) => fireEvent.pointerDown(button)],
    ['a click by keyboard', (button) => fireEvent.click(button)],
    ['a press anywhere', () => fireEvent.pointerDown(document.body)],
    ['a key', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the window losing focus (a file chooser opening)', () => fireEvent.blur(window)],
  ])('goes at %s', (_name, make) => {
    const button = showButton();
    rest();
    make(button);
    expect(tooltip()).toBeNull();
  });

  it('stays away after a press until the pointer has left and come back', () => {
    const onClick = vi.fn();
    const button = showButton(onClick);
    fireEvent.pointerDown(button);
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    fireEvent.pointerEnter(button, { pointerType: 'mouse' });
    rest();
    expect(tooltip()).toBeNull();
    fireEvent.pointerLeave(button);
    fireEvent.pointerEnter(button, { pointerType: 'mouse' });
    rest();
    expect(tooltip()).toBe('Share');
  });

  it('never shows for a press made before the pointer rested', () => {
    const button = showButton();
    fireEvent.pointerDown(button);
    rest();
    expect(tooltip()).toBeNull();
  });

  it.each([
    ['over an open panel it would cover', false, null],
    ['inside the panel it belongs to', true, 'Share'],
  ])('is placed %s', (_name, inside, expected) => {
    const panel = document.createElement('div');
    panel.setAttribute('role', 'dialog');
    panel.getBoundingClientRect = () => new DOMRect(0, 0, 1000, 700);
    document.body.append(panel);
    const button = showButton();
    button.getBoundingClientRect = () => new DOMRect(100, 100, 32, 32);
    if (inside) panel.append(button.parentElement ?? button);
    rest();
    const tip = document.querySelector<HTMLElement>('[role="tooltip"]');
    expect(tip?.style.visibility === 'hidden' ? null : tip?.textContent).toBe(expected);
    panel.remove();
  });
});
