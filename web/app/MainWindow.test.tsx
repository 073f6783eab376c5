import { act, cleanup, render, screen } from '@testing-library/react';
import { createElement, memo, type ComponentProps } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Moment } from '../backend/records.ts';
import { fakeSource, listingOf, moment } from '../test-support/fakeMomentSource.ts';
import { MainWindow, type MainWindowControls } from './MainWindow.tsx';

// What the window draws, counted: the sidebar's renders and each card's by moment id.
const drawn = vi.hoisted(() => ({
  sidebar: 0,
  cards: [] as string[],
  onEdited: (_momentId: string, _fields: Partial<Moment>): void => undefined,
}));

vi.mock('../shell/bridge.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/bridge.ts')>()),
  setWindowMinWidth: async () => undefined,
}));
vi.mock('../moments/momentSource.ts', () => ({ prefetchListingTokens: async () => undefined }));
// The sheet stands aside: the test types through the same call its editor makes.
vi.mock('../editor/MomentPane.tsx', () => ({
  MomentPane: (props: { onEdited: typeof drawn.onEdited }) => {
    drawn.onEdited = props.onEdited;
    return null;
  },
}));
vi.mock('../moments/MomentsSidebar.tsx', async (importOriginal) => {
  const real = await importOriginal<typeof import('../moments/MomentsSidebar.tsx')>();
  return {
    ...real,
    MomentsSidebar: (props: ComponentProps<typeof real.MomentsSidebar>) => {
      drawn.sidebar += 1;
      return createElement(real.MomentsSidebar, props);
    },
  };
});
vi.mock('../moments/MomentCard.tsx', async (importOriginal) => {
  const real = await importOriginal<typeof import('../moments/MomentCard.tsx')>();
  return {
    ...real,
    MomentCard: memo((props: ComponentProps<typeof real.MomentCard>) => {
      drawn.cards.push(props.moment.id);
      return createElement(real.MomentCard, props);
    }),
  };
});

const MANY = 40;

beforeEach(() => {
  drawn.sidebar = 0;
  drawn.cards = [];
});
afterEach(() => cleanup());

describe('typing in a moment', () => {
  it.each([
    ['the story', { body: 'The tide came in.' }, 'The tide came in.'],
    ['the title', { title: 'LOW TIDE' }, 'LOW TIDE'],
  ])(
    'in %s redraws its card alone, never the sidebar or the other cards',
    async (_, fields, shown) => {
      const moments = Array.from({ length: MANY }, (_, n) => moment(`m${n}`));
      render(<MainWindow source={fakeSource(listingOf(moments))} />);
      await act(async () => undefined);
      expect(drawn.cards).toHaveLength(MANY);
      drawn.sidebar = 0;
      drawn.cards = [];

      act(() => drawn.onEdited('m7', fields));

      expect(drawn.sidebar).toBe(0);
      expect(drawn.cards).toEqual(['m7']);
      expect(screen.getByText(shown).closest('button')?.getAttribute('aria-pressed')).toBe('false');
    },
  );

  it.each([
    ['a new list', (controls: MainWindowControls) => controls.reload(), ['B', 'NEW'], 'B'],
    [
      'another selection',
      async (controls: MainWindowControls) => controls.select('b'),
      ['A', 'B'],
      'B',
    ],
  ])('draws the sidebar again after %s', async (_, change, titles, selected) => {
    const source = fakeSource(
      listingOf([moment('a'), moment('b')]),
      listingOf([moment('b'), moment('c', { title: 'NEW' })]),
    );
    let controls: MainWindowControls | undefined;
    render(<MainWindow source={source} onControls={(given) => (controls = given)} />);
    await act(async () => undefined);
    drawn.sidebar = 0;
    await act(() => change(controls!));
    expect(drawn.sidebar).toBeGreaterThan(0);
    const cards = [...document.querySelectorAll('aside button[aria-pressed]')];
    expect(cards.map((card) => card.querySelector('p')?.textContent)).toEqual(titles);
    expect(cards.map((card) => card.getAttribute('aria-pressed'))).toEqual(
      titles.map((title) => String(title === selected)),
    );
  });
});
