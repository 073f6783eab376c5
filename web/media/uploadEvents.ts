// The page-wide upload event bus. It stores nothing: an event reaches the listeners subscribed
// while it is delivered, and is then gone.
import type { UploadEvent } from '../backend/records.ts';

export type UploadListener = (event: UploadEvent) => void;

// One entry per subscription, so the same function subscribed twice is two listeners. A Set
// iterates live: entries deleted before their turn are skipped, entries added during delivery
// are visited, which is exactly the delivery rule we want.
const listeners = new Set<{ listener: UploadListener }>();

export function onUploadEvent(listener: UploadListener): () => void {
  const entry = { listener };
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

export function emitUploadEvent(event: UploadEvent): void {
  for (const { listener } of listeners) {
    try {
      listener(event);
    } catch (error) {
      console.error('[uploadEvents] listener threw:', error);
    }
  }
}
