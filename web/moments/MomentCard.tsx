import { memo, useEffect, type MouseEvent } from 'react';
import type { CollaboratorRow, Moment, PendingInvite } from '../backend/records.ts';
import { AvatarStack, avatarStackWidth, STACK_RING } from '../kit/AvatarStack.tsx';
import { formatMomentDate } from '../kit/formatMomentDate.ts';
import { NamedIcon } from '../kit/NamedIcon.tsx';
import { ensureStreamTokens, useStreamTokenValue } from '../media/streamTokens.ts';
import { cardCover, cardExcerpt, cardLook } from './cardLook.ts';
import { InviteCard } from './InviteCard.tsx';

export interface MomentCardProps {
  moment: Moment;
  people?: readonly CollaboratorRow[];
  selected: boolean;
  onSelect: (momentId: string) => void;
  /** The card's menu at the pointer, in window coordinates. */
  onMenu: (moment: Moment, x: number, y: number) => void;
  invite?: PendingInvite;
  onAccept: (momentId: string) => Promise<void>;
  onDecline: (momentId: string) => Promise<void>;
}

// The band at the card's foot behind the title, where the cover is blurred and shaded.
const footBlur = 'linear-gradient(to bottom, transparent, black)';

// The people's badges in the card's top right corner, and the story text they sit over.
const BADGE_SIZE = 24;
const BADGE_MAX = 2;
const BADGE_INSET = 8;
const STORY_TOP = 14;
const STORY_SIDE = 11;
const BADGE_CLEARANCE = 4;

/**
 * The room the story leaves at its top right for the badges, so that its first lines end
 * before them (and wrap) at any card width; nothing when there are no badges.
 */
function badgeRoom(people: number): { width: number; height: number } | undefined {
  const badges = avatarStackWidth(people, BADGE_SIZE, BADGE_MAX);
  if (badges === 0) return undefined;
  // Where the badges' rings end, from the card's right and top edges.
  const left = BADGE_INSET - STACK_RING + badges;
  const bottom = BADGE_INSET + BADGE_SIZE + STACK_RING;
  return {
    width: left - STORY_SIDE + BADGE_CLEARANCE,
    height: bottom - STORY_TOP + BADGE_CLEARANCE,
  };
}

/** One moment in the sidebar's grid; it redraws only when one of its own inputs changes. */
export const MomentCard = memo(function MomentCard({
  moment,
  people,
  selected,
  onSelect,
  onMenu,
  invite,
  onAccept,
  onDecline,
}: MomentCardProps) {
  const { hasMedia, colors, title } = cardLook(moment);
  const body = cardExcerpt(moment.body ?? '');
  const room = badgeRoom(people?.length ?? 0);
  // Drawn again when the playback tokens change this card's cover, and only then.
  const cover = useStreamTokenValue(() => (hasMedia ? cardCover(moment) : undefined));
  const waitsForToken = cover === null;
  useEffect(() => {
    // A poster whose token never came or has expired: ask for this moment's tokens (a request
    // already running for it is shared, not repeated).
    if (waitsForToken) void ensureStreamTokens([moment]);
  }, [waitsForToken, moment]);

  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    if (!invite) onMenu(moment, event.clientX, event.clientY);
  };

  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={() => {
        if (!invite) onSelect(moment.id);
      }}
      onContextMenu={onContextMenu}
      className="relative h-[234px] w-[176px] overflow-hidden rounded-2xl [contain-intrinsic-size:176px_234px] [content-visibility:auto] text-left outline-2 outline-offset-[3px] transition-[transform,box-shadow] duration-150 outline-solid hover:shadow-[0_8px_24px_rgba(0,0,0,0.4)] active:scale-[.98]"
      style={{
        background: colors.bg,
        color: colors.fg,
        outlineColor: selected ? 'rgba(255,255,255,0.9)' : 'transparent',
      }}
    >
      {cover && (
        <>
          <img
            src={cover}
            alt=""
            loading="lazy"
            draggable={false}
            className="absolute inset-0 h-full w-full object-cover"
          />
          <div
            className="absolute inset-x-0 bottom-0 h-[83px] backdrop-blur-[12px]"
            style={{ maskImage: footBlur, WebkitMaskImage: footBlur }}
          />
          <div className="absolute inset-x-0 bottom-0 h-[83px] bg-linear-to-b from-transparent to-black/80" />
        </>
      )}
      {!hasMedia && body !== '' && (
        <>
          <div
            data-card-story=""
            className="absolute bottom-0 overflow-hidden text-[9px] leading-[12.6px] tracking-[-0.27px] whitespace-pre-wrap"
            style={{ top: STORY_TOP, left: STORY_SIDE, right: STORY_SIDE }}
          >
            {room && <span aria-hidden="true" className="float-right" style={room} />}
            {body}
          </div>
          <div
            className="absolute inset-0"
            style={{
              background: `linear-gradient(to bottom, ${colors.bg}00 0%, ${colors.bg} 68%, ${colors.bg} 100%)`,
            }}
          />
        </>
      )}
      <div
        className={`absolute inset-x-0 bottom-0 flex flex-col items-center px-3 pt-3 pb-4 ${hasMedia ? 'gap-2' : 'gap-4'}`}
      >
        {!moment.is_public && <NamedIcon name="IconLockKeyhole20" size={20} />}
        <div className="flex flex-col items-center gap-2 text-center">
          {title !== '' && (
            <p className="line-clamp-2 font-display text-[16px] leading-[16px] tracking-[-0.48px] uppercase">
              {title}
            </p>
          )}
          <p className="text-[11px] leading-[13px] tracking-[-0.33px]">
            {formatMomentDate(moment.created_at)}
          </p>
        </div>
      </div>
      {people && people.length > 0 && (
        <div
          data-card-people=""
          className="pointer-events-none absolute isolate"
          style={{ top: BADGE_INSET, right: BADGE_INSET }}
        >
          <AvatarStack people={people} size={BADGE_SIZE} max={BADGE_MAX} />
        </div>
      )}
      {invite && (
        <InviteCard
          invite={invite}
          title={moment.title}
          onAccept={() => onAccept(moment.id)}
          onDecline={() => onDecline(moment.id)}
        />
      )}
    </button>
  );
});
