// Work on a moment's title and media list made from an older state of its row, laid onto the
// row as it is now: only what the person changed is written, so a photo a collaborator added
// or a title changed on the phone meanwhile is kept. The one merge of the open editor, of a
// replayed journal entry and of a row change arriving while the person edits.
import { mediaKey, type MediaItem } from '../backend/records.ts';
import type { MomentDetails } from './journal.ts';

// The backend hands items back with their fields in its own order: the same fields with the
// same values are the same item, whatever their order.
function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (typeof value !== 'object' || value === null) return value;
  const entries = Object.entries(value).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return Object.fromEntries(entries.map(([key, field]) => [key, canonical(field)]));
}

/** A media list as text that two equal lists share, whatever the order of their fields. */
export function mediaText(media: readonly MediaItem[]): string {
  return JSON.stringify(canonical(media));
}

const same = (a: unknown, b: unknown) =>
  JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));

/** What an edit started from; a title of null is not known (anything typed counts as changed). */
export interface DetailsBase {
  title: string | null;
  media: MediaItem[];
}

/**
 * `local` was edited from `base`; `server` is the row now. The title is the person's when they
 * changed it, else the server's. The media list is the server's with the person's removals
 * taken out, their additions put in and their order kept; what only the server added stays
 * after the item it follows there.
 */
export function mergeDetails(
  base: DetailsBase,
  local: MomentDetails,
  server: MomentDetails,
): MomentDetails {
  const title = local.title === base.title ? server.title : local.title;
  const baseItems = new Map(base.media.map((item) => [mediaKey(item), item]));
  const serverItems = new Map(server.media.map((item) => [mediaKey(item), item]));
  const localKeys = new Set(local.media.map(mediaKey));

  // The person's list, less what the server removed since; an item the person did not touch
  // takes the server's newer fields (a video's status, say).
  const media: MediaItem[] = [];
  for (const item of local.media) {
    const id = mediaKey(item);
    const before = baseItems.get(id);
    const now = serverItems.get(id);
    if (!before) media.push(item);
    else if (now) media.push(same(item, before) ? now : item);
  }
  const placed = new Set(media.map(mediaKey));
  let after: string | undefined;
  for (const item of server.media) {
    const id = mediaKey(item);
    if (!baseItems.has(id) && !localKeys.has(id)) {
      const at = after === undefined ? 0 : media.findIndex((kept) => mediaKey(kept) === after) + 1;
      media.splice(at, 0, item);
      placed.add(id);
    }
    if (placed.has(id)) after = id;
  }
  return { title, media };
}
