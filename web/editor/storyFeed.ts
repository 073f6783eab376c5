// The realtime feed of one moment's story document. The client library hands back the channel
// it already holds for a topic, so a channel still being removed (an editor closed and opened
// again on the same moment at once) would be reused half-closed: a new subscription waits
// until the removal of the previous one with the same name has finished. Each time the channel
// joins (again, after the connection or the services were away) the stored row is read once
// and handed on like a change, since what was saved meanwhile never comes over the feed.
import type { RealtimeChannel } from '@supabase/supabase-js';
import type { BackendClientType } from '../backend/client.ts';
import { storyChannelFilter, storyChannelName } from '../backend/contract.ts';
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

/**
 * Subscribes to the story's changes and calls `onRow` with each change's new row (an empty
 * object for a deletion). The outcome of the subscription is not watched. Gives the function
 * that removes the channel.
 */
export function followStoryFeed(
  client: FeedClient,
  momentId: string,
  onRow: (row: StoryFeedRow) => void,
): () => void {
  const name = storyChannelName(momentId);
  const pending = removalsOf(client);
  let stopped = false;
  let channel: RealtimeChannel | undefined;

  void (pending.get(name) ?? Promise.resolve()).then(() => {
    if (stopped) return;
    channel = client
      .channel(name)
      .on(
        'postgres_changes',
        {
          event: '*',
          schema: 'public',
          table: 'moment_text_documents',
          filter: storyChannelFilter(momentId),
        },
        (payload) => onRow((payload.new ?? {}) as StoryFeedRow),
      )
      .subscribe((status) => {
        if (status === 'SUBSCRIBED') void catchUp();
      });
  });

  // The stored row as the feed would carry it (ranges in code points); the sync takes it only
  // when it is newer than what it has and nothing there is unsaved.
  const catchUp = async () => {
    if (!client.from) return;
    const { data } = await client
      .from('moment_text_documents')
      .select('text, attribution_ranges, version')
      .eq('moment_id', momentId)
      .maybeSingle();
    if (data && !stopped) onRow(data);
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
