// Records the page exchanges with the backend and passes between its views, and the small
// pure operations on a moment's media list that several views share.

/** Who wrote a span of a story: characters from `start` up to, not including, `end`. */
export interface AttributionRange {
  start: number;
  end: number;
  author_id: string;
  edited_at: string;
  /** Further fields of a range are carried through unchanged. */
  [extra: string]: unknown;
}

/** One row of `moment_text_documents`. */
export interface TextDocument {
  moment_id: string;
  text: string;
  attribution_ranges: AttributionRange[];
  version: number;
  updated_at: string;
}

export interface PhotoItem {
  type: 'photo';
  url: string;
  /** Items derived from the legacy photo fields carry only `type` and `url`. */
  bytes?: number;
  uploader_id?: string;
  taken_at?: string;
  blurhash?: string;
}

export type VideoStatus = 'processing' | 'ready' | 'error';

export interface VideoItem {
  type: 'video';
  video_uid: string;
  hls_url: string;
  poster_url: string;
  duration: number;
  status: VideoStatus;
  bytes: number;
  uploader_id: string;
  taken_at: string;
}

export type MediaItem = PhotoItem | VideoItem;

export type TextVariant = 'sand' | 'dark' | 'white';

/** One row of `moments`; rows are passed on whole, with `document` attached by the page. */
export interface Moment {
  id: string;
  user_id: string;
  title: string;
  body: string | null;
  photo_url: string | null;
  photo_urls: string[];
  media: MediaItem[];
  tags: string[];
  is_public: boolean;
  is_archived: boolean;
  created_at: string;
  updated_at: string;
  /** Any value other than the three known ones is shown as "sand". */
  text_variant: string;
  blocks: unknown[];
  document?: TextDocument | null;
}

/** One row of `profiles`. */
export interface Profile {
  id: string;
  username: string | null;
  last_name: string | null;
  avatar_url: string | null;
}

export type CollaboratorStatus = 'pending' | 'accepted';

/** One row of `moment_collaborators` with the invitee's profile joined. */
export interface CollaboratorRow {
  id: string;
  user_id: string | null;
  phone_number: string | null;
  moment_id: string;
  status: CollaboratorStatus;
  created_at: string;
  profile: Profile | null;
}

/** An invitation awaiting the signed-in user's answer. */
export interface PendingInvite {
  id: string;
  moment_id: string;
  /** Null once the inviter's account is gone. */
  invited_by: string | null;
  inviter_name: string;
  created_at: string;
}

/** What the backend shows of a moment before its invitation is accepted. */
export interface InvitePreview {
  id: string;
  user_id: string;
  title: string;
  is_public: boolean;
  created_at: string;
  text_variant: string;
}

/** A finished upload (or a video whose processing ended) announced to the page. */
export interface UploadEvent {
  momentId: string;
  item: MediaItem;
}

export function momentPhotoUrls(moment: Pick<Moment, 'photo_url' | 'photo_urls'>): string[] {
  if (Array.isArray(moment.photo_urls) && moment.photo_urls.length > 0) return moment.photo_urls;
  if (moment.photo_url) return [moment.photo_url];
  return [];
}

/** The media list, or photo items made from the legacy fields of rows written before it. */
export function momentMedia(
  moment: Pick<Moment, 'media' | 'photo_url' | 'photo_urls'>,
): MediaItem[] {
  if (Array.isArray(moment.media) && moment.media.length > 0) return moment.media;
  return momentPhotoUrls(moment).map((url): PhotoItem => ({ type: 'photo', url }));
}

export function mediaKey(item: MediaItem): string {
  return item.type === 'photo' ? item.url : item.video_uid;
}

export function mediaPhotoUrls(list: readonly MediaItem[]): string[] {
  return list.flatMap((item) => (item.type === 'photo' ? [item.url] : []));
}

const isoDateTime =
  /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:[.,]\d+)?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?$/i;

/** Capture time in ms, or undefined for an item without a parsable ISO 8601 date-time. */
function captureTime(item: MediaItem): number | undefined {
  const text = item.taken_at;
  if (typeof text !== 'string' || !isoDateTime.test(text)) return undefined;
  const ms = Date.parse(text.replace(',', '.'));
  return Number.isNaN(ms) ? undefined : ms;
}

/**
 * Puts `item` into `list`: in place of every element with its key, or else behind the cover
 * with everything behind the cover in capture-time order (undated last, ties kept in order).
 */
export function mergeMediaItem(list: readonly MediaItem[], item: MediaItem): MediaItem[] {
  const key = mediaKey(item);
  if (list.some((element) => mediaKey(element) === key)) {
    return list.map((element) => (mediaKey(element) === key ? item : element));
  }
  const joined = [...list, item];
  if (joined.length <= 2) return joined;
  const [cover, ...rest] = joined as [MediaItem, ...MediaItem[]];
  const dated = rest.map((element) => ({ element, time: captureTime(element) }));
  // Array sort is stable, so equal times and the undated keep the order they stood in.
  dated.sort((a, b) => {
    if (a.time === undefined || b.time === undefined) {
      return (a.time === undefined ? 1 : 0) - (b.time === undefined ? 1 : 0);
    }
    return a.time - b.time;
  });
  return [cover, ...dated.map(({ element }) => element)];
}
