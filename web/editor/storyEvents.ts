// A moment's story as the page now holds it, for its card: typed in the open editor, fed from
// another device, rebased onto someone else's save, or replayed from the journal without an
// editor. The card follows at once instead of waiting for the next listing.
type StoryListener = (momentId: string, story: string) => void;

const listeners = new Set<{ listener: StoryListener }>();

export function onStoryChanged(listener: StoryListener): () => void {
  const entry = { listener };
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

export function emitStoryChanged(momentId: string, story: string): void {
  for (const { listener } of [...listeners]) listener(momentId, story);
}
