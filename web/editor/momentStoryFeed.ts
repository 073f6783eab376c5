// The story and row feeds of a moment over the page's one client, so that the editor's hooks and views
// need not hold the client themselves.
import { BackendClient } from '../backend/client.ts';
import type { StoryFeedRow } from './documentSync.ts';
import { followMomentRowFeed, followStoryFeed, type MomentFeedRow } from './storyFeed.ts';

/** Follows the moment's story rows as they change; the returned function stops following. */
export function followMomentStory(
  momentId: string,
  onRow: (row: StoryFeedRow) => void,
): () => void {
  return followStoryFeed(BackendClient, momentId, onRow);
}

/** Follows the moment's row (title and media) as it changes; the returned function stops. */
export function followMomentRow(momentId: string, onRow: (row: MomentFeedRow) => void): () => void {
  return followMomentRowFeed(BackendClient, momentId, onRow);
}
