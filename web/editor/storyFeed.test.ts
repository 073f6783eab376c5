import { describe, expect, it, vi } from 'vitest';
import type { StoryFeedRow } from './documentSync.ts';
import { followStoryFeed, type FeedClient } from './storyFeed.ts';

/** A client whose channel removals finish when the test says so. */
function fakeClient() {
  const log: string[] = [];
  const handlers: ((payload: { new: StoryFeedRow }) => void)[] = [];
  const removals: (() => void)[] = [];
  const client = {
    channel: vi.fn((name: string) => {
      const channel = {
        on: (_type: string, filter: object, handler: (payload: { new: StoryFeedRow }) => void) => {
          log.push(`on ${name} ${JSON.stringify(filter)}`);
          handlers.push(handler);
          return channel;
        },
        subscribe: () => {
          log.push(`subscribe ${name}`);
          return channel;
        },
      };
      return channel;
    }),
    removeChannel: vi.fn(
      () =>
        new Promise<'ok'>((done) => {
          log.push('remove');
          removals.push(() => done('ok'));
        }),
    ),
  };
  return { client: client as unknown as FeedClient, log, handlers, removals };
}

const settle = () => new Promise((wake) => setTimeout(wake, 0));

describe('followStoryFeed', () => {
  it('listens to every change of the moment’s document and hands on the new row', async () => {
    const { client, log, handlers } = fakeClient();
    const rows: StoryFeedRow[] = [];
    followStoryFeed(client, 'm1', (row) => rows.push(row));
    await settle();
    expect(log).toEqual([
      'on moment-text:m1 {"event":"*","schema":"public","table":"moment_text_documents","filter":"moment_id=eq.m1"}',
      'subscribe moment-text:m1',
    ]);
    handlers[0]!({ new: { text: 'x', version: 2 } });
    expect(rows).toEqual([{ text: 'x', version: 2 }]);
  });

  it('opens the channel again only once the removal of the previous one has finished', async () => {
    const { client, log, removals } = fakeClient();
    const stop = followStoryFeed(client, 'm1', () => undefined);
    await settle();
    stop();
    followStoryFeed(client, 'm1', () => undefined);
    await settle();
    expect(log.filter((entry) => entry.startsWith('subscribe'))).toHaveLength(1);
    removals[0]!();
    await settle();
    expect(log.filter((entry) => entry.startsWith('subscribe'))).toHaveLength(2);
  });

  it('never opens a channel that was stopped before it could open', async () => {
    const { client, removals } = fakeClient();
    followStoryFeed(client, 'm1', () => undefined)();
    await settle();
    const stopSecond = followStoryFeed(client, 'm1', () => undefined);
    stopSecond();
    removals.forEach((finish) => finish());
    await settle();
    expect(client.channel).toHaveBeenCalledTimes(0);
  });
});

describe('catching up when the channel joins', () => {
  it('hands on the stored row each time the channel joins, as the feed would', async () => {
    const joins: ((status: string) => void)[] = [];
    const stored = { text: 'saved while away', attribution_ranges: [], version: 7 };
    const query = {
      select: () => query,
      eq: () => query,
      maybeSingle: () => Promise.resolve({ data: stored, error: null }),
    };
    const channel = {
      on: () => channel,
      subscribe: (callback: (status: string) => void) => {
        joins.push(callback);
        return channel;
      },
    };
    const client = {
      channel: () => channel,
      removeChannel: () => Promise.resolve('ok'),
      from: vi.fn(() => query),
    } as unknown as FeedClient;
    const rows: StoryFeedRow[] = [];
    const stop = followStoryFeed(client, 'm1', (row) => rows.push(row));
    await settle();
    joins[0]!('SUBSCRIBED');
    await settle();
    joins[0]!('CHANNEL_ERROR');
    joins[0]!('SUBSCRIBED'); // joined again after the services came back
    await settle();
    expect(rows).toEqual([stored, stored]);
    stop();
    joins[0]!('SUBSCRIBED');
    await settle();
    expect(rows).toHaveLength(2);
  });

  it('drops a stored row read while a change came over the feed: it may be the older', async () => {
    let join: (status: string) => void = () => undefined;
    let change: (payload: { new: StoryFeedRow }) => void = () => undefined;
    let answer: (row: StoryFeedRow) => void = () => undefined;
    const query = {
      select: () => query,
      eq: () => query,
      maybeSingle: () =>
        new Promise((done) => {
          answer = (row) => done({ data: row, error: null });
        }),
    };
    const channel = {
      on: (_type: string, _filter: object, handler: typeof change) => {
        change = handler;
        return channel;
      },
      subscribe: (callback: (status: string) => void) => {
        join = callback;
        return channel;
      },
    };
    const client = {
      channel: () => channel,
      removeChannel: () => Promise.resolve('ok'),
      from: () => query,
    } as unknown as FeedClient;
    const older = { text: 'before the write', attribution_ranges: [], version: 3 };
    const newer = { text: 'the write', attribution_ranges: [], version: 4 };
    const rows: StoryFeedRow[] = [];
    followStoryFeed(client, 'm1', (row) => rows.push(row));
    await settle();
    join('SUBSCRIBED');
    change({ new: newer });
    answer(older);
    await settle();
    expect(rows).toEqual([newer]);
    // A join with nothing heard meanwhile still catches up.
    join('SUBSCRIBED');
    answer(newer);
    await settle();
    expect(rows).toEqual([newer, newer]);
  });
});
