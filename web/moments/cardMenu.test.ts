import { describe, expect, it, vi } from 'vitest';
import { me, moment } from '../test-support/fakeMomentSource.ts';
import type { CardActions } from './cardActions.ts';
import { cardMenuItems } from './cardMenu.tsx';

describe('cardMenuItems', () => {
  const actions = {
    owns: (card: { user_id: string }) => card.user_id === me,
    archive: vi.fn(),
    share: vi.fn(),
    duplicate: vi.fn(),
    report: vi.fn(),
    block: vi.fn(),
    delete: vi.fn(),
  } as unknown as CardActions;

  it.each([
    ['the owner', me, ['Archive', 'Share', 'Duplicate', 'Delete']],
    ['anyone else', 'ben', ['Archive', 'Share', 'Duplicate', 'Report', 'Block', 'Delete']],
  ])('offers %s its items', (_, owner, labels) => {
    const items = cardMenuItems(moment('a', { user_id: owner }), actions);
    expect(items.map((item) => item.label)).toEqual(labels);
    expect(items.filter((item) => item.destructive).map((item) => item.label)).toEqual(['Delete']);
  });

  it.each([
    ['Archive', 'archive'],
    ['Share', 'share'],
    ['Duplicate', 'duplicate'],
    ['Report', 'report'],
    ['Block', 'block'],
    ['Delete', 'delete'],
  ] as const)('%s does %s to its card', (label, action) => {
    const card = moment('a', { user_id: 'ben' });
    cardMenuItems(card, actions)
      .find((item) => item.label === label)!
      .onSelect();
    expect(actions[action]).toHaveBeenCalledWith(card);
  });
});
