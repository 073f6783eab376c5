// The realtime feeds of one moment: its story document, and its row (title and media). The
// client library hands back the channel it already holds for a topic, so a channel still being
// removed (an editor closed and opened again on the same moment at once) would be reused
// half-closed: a new subscription waits until the removal of the previous one with the same
// name has finished. Each time a channel joins (again, after the connection or the services
// were away) the stored row is read once and handed on like a change, since what was saved
// meanwhile never comes over the feed; unless a change came over the feed while that read was
// under way: the change is as new as anything missed, and the read's answer may be older than
// it (a row handed on after a newer one reads to its follower as someone writing the old one
// back).
import type { RealtimeChannel } from '@supabase/supabase-js';
import type { BackendClientType } from '../backend/client.ts';
import {
  rowChannelFilter,
  rowChannelName,
  storyChannelFilter,
  storyChannelName,
} from '../backend/contract.ts';
import type { Moment } from '../backend/records.ts';
import type { StoryFeedRow } from './documentSync.ts';

export type FeedClient = Pick<BackendClientType, 'channel' | 'removeChannel'> &
  Partial<Pick<BackendClientType, 'from'>>;

const removals = new WeakMap<FeedClient, Map<string, Promise<unknown>>>();

function removalsOf(client: FeedClient): Map<string, Promise<unknown>> {
  let map = removals.get(client);
  if (!map) {
    map = new Map();
    removals.set(client, map);
  }
  return map;
}

/** One table's changes of one moment, over a channel of its own. */
interface Feed<Row> {
  name: string;
  table: 'moment_text_documents' | 'moments';
  filter: string;
  /** The stored row, read each time the channel joins; undefined when there is none. */
  catchUp: (client: NonNullable<FeedClient['from']>) => Promise<Row | undefined>;
}

/**
 * Subscribes to the feed and calls `onRow` with each change's new row (an empty object for a
 * deletion). The outcome of the subscription is not watched. Gives the function that removes
 * the channel.
 */
function followFeed<Row extends object>(
  client: FeedClient,
  feed: Feed<Row>,
  onRow: (row: Row) => void,
): () => void {
  const { name } = feed;
  const pending = removalsOf(client);
  let stopped = false;
  let channel: RealtimeChannel | undefined;
  /** Changes heard over the channel so far. */
  let heard = 0;

  void (pending.get(name) ?? Promise.resolve()).then(() => {
    if (stopped) return;
    channel = client
      .channel(name)
      .on(
        'postgres_changes',
        { event: '*', schema: 'public', table: feed.table, filter: feed.filter },
        (payload) => {
          heard += 1;
          onRow((payload.new ?? {}) as Row);
        },
      )
      .subscribe((status) => {
        if (status === 'SUBSCRIBED') void catchUp();
      });
  });

  const catchUp = async () => {
    if (!client.from) return;
    const before = heard;
    const row = await feed.catchUp(client.from.bind(client));
    if (row && !stopped && heard === before) onRow(row);
  };

  return () => {
    if (stopped) return;
    stopped = true;
    if (!channel) return;
    const removal = client.removeChannel(channel).catch(() => undefined);
    pending.set(name, removal);
    void removal.then(() => {
      if (pending.get(name) === removal) pending.delete(name);
    });
  };
}

/** Follows the story's changes; see `followFeed`. */
export function followStoryFeed(
  client: FeedClient,
  momentId: string,
  onRow: (row: StoryFeedRow) => void,
): () => void {
  return followFeed(
    client,
    {
      name: storyChannelName(momentId),
      table: 'moment_text_documents',
      filter: storyChannelFilter(momentId),
      // The stored row as the feed would carry it (ranges in code points); the sync takes it
      // only when it is newer than what it has and nothing there is unsaved.
      catchUp: async (from) =>
        (
          await from('moment_text_documents')
            .select('text, attribution_ranges, version')
            .eq('moment_id', momentId)
            .maybeSingle()
        ).data ?? undefined,
    },
    onRow,
  );
}

/** A moment row as the feed carries it; a deletion carries none of these. */
export type MomentFeedRow = Partial<
  Pick<Moment, 'title' | 'media' | 'photo_url' | 'photo_urls' | 'updated_at'>
>;

/** Follows the changes of the moment's row (title and media written elsewhere). */
export function followMomentRowFeed(
  client: FeedClient,
  momentId: string,
  onRow: (row: MomentFeedRow) => void,
): () => void {
  return followFeed(
    client,
    {
      name: rowChannelName(momentId),
      table: 'moments',
      filter: rowChannelFilter(momentId),
      catchUp: async (from) =>
        (
          await from('moments')
            .select('title, media, photo_url, photo_urls, updated_at')
            .eq('id', momentId)
            .maybeSingle()
        ).data ?? undefined,
    },
    onRow,
  );
}
