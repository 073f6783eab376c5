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
 * taken out and their additions put in; its order is the person's only when they changed the
 * order of what they started from, else the server's (another device may have chosen a new
 * cover meanwhile). An item the person added follows the one it followed in their list; one
 * only the server added stays after the item it follows there.
 */
export function mergeDetails(
  base: DetailsBase,
  local: MomentDetails,
  server: MomentDetails,
  /** The server's order is a late write of the person's own, not a choice made elsewhere. */
  ownOrderLanded = false,
): MomentDetails {
  const title = local.title === base.title ? server.title : local.title;
  const baseItems = new Map(base.media.map((item) => [mediaKey(item), item]));
  const serverItems = new Map(server.media.map((item) => [mediaKey(item), item]));
  const localItems = new Map(local.media.map((item) => [mediaKey(item), item]));
  // An item the person did not touch takes the server's newer fields (a video's status, say).
  const kept = (id: string): MediaItem => {
    const mine = localItems.get(id)!;
    return same(mine, baseItems.get(id)) ? serverItems.get(id)! : mine;
  };
  // What both lists hold in the same order: the person moved nothing the server has, so their
  // additions a write of theirs already stored keep the places they have there.
  const onBoth = (media: readonly MediaItem[]) =>
    media
      .map(mediaKey)
      .filter((id) => localItems.has(id) && serverItems.has(id))
      .join('\n');
  const media =
    ownOrderLanded || reordered(base.media, local.media)
      ? personsOrder(local.media, baseItems, serverItems, kept)
      : serversOrder(
          server.media,
          baseItems,
          localItems,
          kept,
          onBoth(local.media) === onBoth(server.media),
        );
  // What the person added goes after the item it follows in their list, and after what only
  // the server put there meanwhile. What the server put after the person's addition, once a
  // write of theirs had stored it, was put there knowing of it, and stays after it.
  const placed = new Set(media.map(mediaKey));
  const serverIndex = new Map(server.media.map((item, index) => [mediaKey(item), index]));
  const theirsBefore = (one: MediaItem | undefined, id: string) => {
    if (one === undefined) return false;
    const other = mediaKey(one);
    if (baseItems.has(other) || localItems.has(other)) return false;
    const mine = serverIndex.get(id);
    return mine === undefined || serverIndex.get(other)! < mine;
  };
  let after: string | undefined;
  for (const item of local.media) {
    const id = mediaKey(item);
    if (!placed.has(id) && !baseItems.has(id)) {
      let at = after === undefined ? 0 : media.findIndex((one) => mediaKey(one) === after) + 1;
      while (theirsBefore(media[at], id)) at += 1;
      media.splice(at, 0, item);
      placed.add(id);
    }
    if (placed.has(id)) after = id;
  }
  return { title, media };
}

/** True when `local` holds some of `base`'s items in another order (not merely added or removed). */
export function reordered(base: readonly MediaItem[], local: readonly MediaItem[]): boolean {
  const localKeys = new Set(local.map(mediaKey));
  const baseKeys = new Set(base.map(mediaKey));
  const before = base.map(mediaKey).filter((id) => localKeys.has(id));
  const now = local.map(mediaKey).filter((id) => baseKeys.has(id));
  return before.some((id, index) => now[index] !== id);
}

// The server's list, less what the person removed; what the server removed stays removed.
// The person's additions are left to be placed as they placed them (a write of theirs without
// an answer may have put them on the row already, where they were then), unless `storedInPlace`
// says the places they have on the row are still the person's.
function serversOrder(
  server: readonly MediaItem[],
  baseItems: ReadonlyMap<string, MediaItem>,
  localItems: ReadonlyMap<string, MediaItem>,
  kept: (id: string) => MediaItem,
  storedInPlace: boolean,
): MediaItem[] {
  const media: MediaItem[] = [];
  for (const item of server) {
    const id = mediaKey(item);
    if (baseItems.has(id)) {
      if (localItems.has(id)) media.push(kept(id));
    } else if (!localItems.has(id)) media.push(item);
    else if (storedInPlace) media.push(localItems.get(id)!);
  }
  return media;
}

// The person's list, less what the server removed since; what only the server added stays
// after the item it follows there.
function personsOrder(
  local: readonly MediaItem[],
  baseItems: ReadonlyMap<string, MediaItem>,
  serverItems: ReadonlyMap<string, MediaItem>,
  kept: (id: string) => MediaItem,
): MediaItem[] {
  const media: MediaItem[] = [];
  for (const item of local) {
    const id = mediaKey(item);
    if (baseItems.has(id) && serverItems.has(id)) media.push(kept(id));
  }
  const localKeys = new Set(local.map(mediaKey));
  const placed = new Set(media.map(mediaKey));
  let after: string | undefined;
  for (const item of serverItems.values()) {
    const id = mediaKey(item);
    if (!baseItems.has(id) && !localKeys.has(id)) {
      const at = after === undefined ? 0 : media.findIndex((one) => mediaKey(one) === after) + 1;
      media.splice(at, 0, item);
      placed.add(id);
    }
    if (placed.has(id)) after = id;
  }
  return media;
}
