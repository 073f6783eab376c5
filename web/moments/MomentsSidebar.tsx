import { memo, useCallback, useRef, useSyncExternalStore } from 'react';
import type { CollaboratorRow, Moment, PendingInvite } from '../backend/records.ts';
import { IconButton } from '../kit/IconButton.tsx';
import { NamedIcon } from '../kit/NamedIcon.tsx';
import { TooltipButton } from '../kit/TooltipButton.tsx';
import { WindowControlsPlaceholder } from '../kit/WindowControlsPlaceholder.tsx';
import { COLUMNS, ROW_HEIGHT, useRowsInView } from './cardRows.ts';
import type { MomentFeed } from './listingStore.ts';
import { MomentCard, type MomentCardProps } from './MomentCard.tsx';

export interface MomentsSidebarProps {
  open: boolean;
  /** The moments' ids in display order. */
  ids: readonly string[];
  /** Each card reads its own moment here and follows its changes alone. */
  moments: MomentFeed;
  /** Moment id → its people. */
  people: Readonly<Record<string, readonly CollaboratorRow[]>>;
  /** Moment id → the invitation awaiting the user's answer. */
  invites: Readonly<Record<string, PendingInvite>>;
  selectedId: string | null;
  /** The first list has not answered yet. */
  loading: boolean;
  /** The first list failed and is being tried again (the cards stay in their loading state). */
  loadFailed?: boolean;
  /** A create is running. */
  creating: boolean;
  /** The new-moment shortcut as this platform writes it ("⌘N", "Ctrl+N"). */
  newShortcut: string;
  onSelect: (momentId: string) => void;
  onMenu: (moment: Moment, x: number, y: number) => void;
  onNew: () => void;
  onHide: () => void;
  onAccept: (momentId: string) => Promise<void>;
  onDecline: (momentId: string) => Promise<void>;
}

type ListedCardProps = Omit<MomentCardProps, 'moment'> & { feed: MomentFeed; momentId: string };

// A change to one moment reaches its card without drawing the sidebar or the other cards.
const ListedCard = memo(function ListedCard({ feed, momentId, ...card }: ListedCardProps) {
  const subscribe = useCallback(
    (listener: () => void) => feed.subscribeMoment(momentId, listener),
    [feed, momentId],
  );
  const moment = useSyncExternalStore(subscribe, () => feed.moment(momentId));
  return moment ? <MomentCard moment={moment} {...card} /> : null;
});

export const SIDEBAR_WIDTH = 392;
const PLACEHOLDERS = [0, 1, 2, 3, 4, 5];
/** The card area's padding above the grid. */
const GRID_TOP = 4;
const GAP = 8;

/** The left column: the header that moves the window, and the grid of moment cards. */
export function MomentsSidebar({
  open,
  ids,
  moments,
  people,
  invites,
  selectedId,
  loading,
  loadFailed = false,
  creating,
  newShortcut,
  onSelect,
  onMenu,
  onNew,
  onHide,
  onAccept,
  onDecline,
}: MomentsSidebarProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = Math.ceil(ids.length / COLUMNS);
  const { first, end } = useRowsInView(scroller, rows, GRID_TOP);
  // The grid keeps the height of all its rows; the rows above those drawn are room left empty.
  const drawn = ids.slice(first * COLUMNS, end * COLUMNS);
  const gridRoom = loading
    ? undefined
    : { paddingTop: first * ROW_HEIGHT, height: Math.max(0, rows * ROW_HEIGHT - GAP) };
  return (
    <aside
      aria-hidden={!open}
      inert={!open}
      className="flex-none overflow-hidden border-r-white/[.06] bg-sidebar transition-[width] duration-[220ms] ease-[ease]"
      style={{ width: open ? SIDEBAR_WIDTH : 0, borderRightWidth: open ? 1 : 0 }}
    >
      {/* Fixed width inside, so nothing reflows while the sidebar slides. */}
      <div className="flex h-full w-[392px] flex-col">
        <div
          data-keldrin-drag-region="true"
          className="drag-region flex h-14 w-[392px] flex-none items-center gap-[10px] px-4"
        >
          <WindowControlsPlaceholder />
          <div data-keldrin-drag-region="true" className="h-full flex-1" />
          <IconButton icon="IconList16" label="Hide moments" fill=".08" onClick={onHide} />
          <TooltipButton
            tooltip={`New moment (${newShortcut})`}
            disabled={creating}
            onClick={onNew}
            className="no-drag flex h-8 flex-none items-center gap-[6px] rounded-full bg-white pr-[14px] pl-[10px] text-[13px] tracking-[-0.03em] whitespace-nowrap text-window hover:bg-white/90 disabled:cursor-default disabled:opacity-60"
          >
            <NamedIcon name="IconPlus16" />
            New
          </TooltipButton>
        </div>
        <div
          ref={scroller}
          className="scroll-quiet min-h-0 w-[392px] flex-1 overflow-x-hidden overflow-y-auto px-4 pt-1 pb-4"
        >
          {loading && loadFailed && (
            <div role="status" className="mb-3 px-1 pt-2 text-center text-[13px] leading-[18px]">
              <p className="text-white/80">Couldn't load your moments.</p>
              <p className="text-[#666666]">Trying again…</p>
            </div>
          )}
          <div className="grid grid-cols-[176px_176px] content-start gap-2" style={gridRoom}>
            {loading
              ? PLACEHOLDERS.map((n) => (
                  <div
                    key={n}
                    data-card-placeholder=""
                    className="h-[234px] w-[176px] rounded-2xl bg-white/[.04]"
                  />
                ))
              : drawn.map((momentId) => (
                  <ListedCard
                    key={momentId}
                    feed={moments}
                    momentId={momentId}
                    people={people[momentId]}
                    invite={invites[momentId]}
                    selected={momentId === selectedId}
                    onSelect={onSelect}
                    onMenu={onMenu}
                    onAccept={onAccept}
                    onDecline={onDecline}
                  />
                ))}
          </div>
          {!loading && ids.length === 0 && (
            <p className="mt-6 text-center text-[13px] text-[#666666]">No moments yet.</p>
          )}
        </div>
      </div>
    </aside>
  );
}
