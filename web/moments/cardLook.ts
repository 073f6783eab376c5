// What a moment's card shows, worked out from the moment alone.
import { momentMedia, momentPhotoUrls, type Moment } from '../backend/records.ts';
import { cardTheme, type CardColors } from '../kit/cardTheme.ts';
import { renderImageUrl } from '../media/imageUrls.ts';

export const CARD_WIDTH = 176;
export const CARD_HEIGHT = 234;

const withMedia: CardColors = { bg: '#000000', fg: '#FFFFFF' };

export interface CardLook {
  hasMedia: boolean;
  colors: CardColors;
  /** The cover's rendering address at the card's size, when an item has an image. */
  cover: string | undefined;
  title: string;
}

export function cardLook(
  moment: Pick<Moment, 'media' | 'photo_url' | 'photo_urls' | 'text_variant' | 'title'>,
): CardLook {
  const hasMedia =
    (Array.isArray(moment.media) && moment.media.length > 0) || momentPhotoUrls(moment).length > 0;
  let cover: string | undefined;
  if (hasMedia) {
    for (const item of momentMedia(moment)) {
      const image = item.type === 'photo' ? item.url : item.poster_url;
      if (image) {
        cover = renderImageUrl(image, CARD_WIDTH, CARD_HEIGHT) ?? undefined;
        break;
      }
    }
  }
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
