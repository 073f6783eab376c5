// What a moment's card shows, worked out from the moment alone.
import { momentMedia, momentPhotoUrls, type Moment } from '../backend/records.ts';
import { cardTheme, type CardColors } from '../kit/cardTheme.ts';
import { renderImageUrl, videoPosterUrl } from '../media/imageUrls.ts';

export const CARD_WIDTH = 176;
export const CARD_HEIGHT = 234;

const withMedia: CardColors = { bg: '#000000', fg: '#FFFFFF' };

export interface CardLook {
  hasMedia: boolean;
  colors: CardColors;
  /**
   * The cover's address at the card's size, when an item has an image; null while that image
   * is a video's poster whose playback token has not arrived (or has expired).
   */
  cover: string | null | undefined;
  title: string;
}

type CardMoment = Pick<Moment, 'media' | 'photo_url' | 'photo_urls'>;

function momentHasMedia(moment: CardMoment): boolean {
  return (
    (Array.isArray(moment.media) && moment.media.length > 0) || momentPhotoUrls(moment).length > 0
  );
}

/**
 * The address of the card's cover: the first item with an image, photos through the image
 * renderer and video posters through the video service, both at the card's size. A poster is
 * never asked for without its playback token (the service refuses it): it is null until the
 * token is there.
 */
export function cardCover(moment: CardMoment): string | null | undefined {
  for (const item of momentMedia(moment)) {
    if (item.type === 'photo' && item.url) {
      return renderImageUrl(item.url, CARD_WIDTH, CARD_HEIGHT) ?? undefined;
    }
    if (item.type === 'video' && item.poster_url) {
      return videoPosterUrl(item.poster_url, CARD_WIDTH, CARD_HEIGHT) ?? null;
    }
  }
  return undefined;
}

export function cardLook(
  moment: Pick<Moment, 'media' | 'photo_url' | 'photo_urls' | 'text_variant' | 'title'>,
): CardLook {
  const hasMedia = momentHasMedia(moment);
  const cover = hasMedia ? cardCover(moment) : undefined;
  return {
    hasMedia,
    colors: hasMedia ? withMedia : cardTheme(moment.text_variant),
    cover,
    title: (moment.title ?? '').trim(),
  };
}

// A card shows at most this much of a story: more lines than fit, far fewer characters than a
// long story holds, so typing in a long story lays out only the card's part of it.
const CARD_STORY_LINES = 20;
const CARD_STORY_CHARS = 1200;

export function cardExcerpt(body: string): string {
  return body.slice(0, CARD_STORY_CHARS).split('\n', CARD_STORY_LINES).join('\n');
}
