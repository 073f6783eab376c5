import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Moment, PendingInvite } from '../backend/records.ts';
import { streamTokenCache } from '../media/streamTokens.ts';
import type { MomentFeed } from './listingStore.ts';
import { tooltipDelayMs } from '../kit/TooltipButton.tsx';
import { MomentsSidebar, type MomentsSidebarProps } from './MomentsSidebar.tsx';

const moment = (id: string, over: Partial<Moment> = {}) =>
  ({
    id,
    user_id: 'u',
    title: id,
    body: null,
    media: [],
    photo_url: null,
    photo_urls: [],
    is_public: false,
    created_at: '2026-03-05T12:00:00Z',
    text_variant: 'sand',
    ...over,
  }) as Moment;
const invite: PendingInvite = {
  id: 'i',
  moment_id: 'b',
  invited_by: 'cleo',
  inviter_name: 'Cleo',
  created_at: '',
};

// The cards read their moments one by one, as they do from the main window's listing store.
function feedOf(list: readonly Moment[]): MomentFeed {
  const byId = new Map(list.map((listed) => [listed.id, listed]));
  return { moment: (id) => byId.get(id), subscribeMoment: () => () => undefined };
}

type Shown = Omit<Partial<MomentsSidebarProps>, 'moments'> & { moments?: Moment[] };

function show({ moments: listed, ...over }: Shown = {}) {
  const moments = listed ?? [moment('a', { is_public: true }), moment('b', { title: 'Trip' })];
  const props: MomentsSidebarProps = {
    open: true,
    ids: moments.map((listed) => listed.id),
    moments: feedOf(moments),
    people: {},
    invites: { b: invite },
    selectedId: 'a',
    loading: false,
    creating: false,
    newShortcut: 'Ctrl+N',
    onSelect: vi.fn(),
    onMenu: vi.fn(),
    onNew: vi.fn(),
    onHide: vi.fn(),
    onAccept: vi.fn(() => new Promise<void>(() => {})),
    onDecline: vi.fn(async () => {}),
    ...over,
  };
  render(<MomentsSidebar {...props} />);
  return { ...props, list: moments };
}
const card = (title: string) => screen.getAllByText(title)[0]!.closest('button')!;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the sidebar', () => {
  it('shows six placeholders and no empty text while loading; the empty text after', () => {
    show({ loading: true, moments: [] });
    expect(document.querySelectorAll('[data-card-placeholder]')).toHaveLength(6);
    expect(screen.queryByText('No moments yet.')).toBeNull();
    cleanup();
    show({ moments: [] });
    expect(screen.getByText('No moments yet.')).toBeTruthy();
  });

  it('says a failed first list failed: placeholders, never the empty text', () => {
    show({ loading: true, loadFailed: true, moments: [] });
    expect(screen.getByRole('status').textContent).toBe("Couldn't load your moments.Trying again…");
    expect(document.querySelectorAll('[data-card-placeholder]')).toHaveLength(6);
    expect(screen.queryByText('No moments yet.')).toBeNull();
  });

  it.each(['Ctrl+N', '⌘N'])('names the shortcut %s in the New tooltip', (shortcut) => {
    vi.useFakeTimers();
    try {
      show({ newShortcut: shortcut });
      fireEvent.pointerEnter(screen.getByText('New').closest('button')!, { pointerType: 'mouse' });
      act(() => vi.advanceTimersByTime(tooltipDelayMs));
      expect(document.querySelector('[role="tooltip"]')?.textContent).toBe(
        `New moment (${shortcut})`,
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it('is inert and hidden from assistive technology when closed', () => {
    show({ open: false });
    const aside = document.querySelector('aside')!;
    expect(aside.getAttribute('aria-hidden')).toBe('true');
    expect(aside.hasAttribute('inert')).toBe(true);
    expect(aside.style.width).toBe('0px');
  });

  it('selects and opens the menu of an ordinary card, locks only the private one', () => {
    const props = show();
    expect(card('a').getAttribute('aria-pressed')).toBe('true');
    expect(card('a').querySelector('svg')).toBeNull(); // public: no lock
    fireEvent.click(card('a'));
    expect(props.onSelect).toHaveBeenCalledWith('a');
    const menu = fireEvent.contextMenu(card('a'), { clientX: 40, clientY: 60 });
    expect(menu).toBe(false); // the web view's own menu is suppressed
    expect(props.onMenu).toHaveBeenCalledWith(props.list[0], 40, 60);
  });

  it('lets an invitation card neither select nor open a menu, only answer', async () => {
    const props = show();
    const invited = card('Trip');
    expect(screen.getByText('Cleo invited you to a moment:')).toBeTruthy();
    fireEvent.click(invited);
    expect(fireEvent.contextMenu(invited)).toBe(false);
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(props.onMenu).not.toHaveBeenCalled();

    const user = userEvent.setup();
    screen.getByText('Accept').focus();
    await user.keyboard('{Tab}');
    expect(props.onAccept).not.toHaveBeenCalled();
    expect(document.activeElement?.textContent).toBe('Decline');
    screen.getByText('Accept').focus();
    await user.keyboard(' ');
    expect(props.onAccept).toHaveBeenCalledWith('b');
    expect(screen.getByText('Accept').className).toContain('opacity-50');
    await user.keyboard(' '); // busy: nothing more
    await user.click(screen.getByText('Decline'));
    expect(props.onAccept).toHaveBeenCalledTimes(1);
    expect(props.onDecline).not.toHaveBeenCalled();
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it('draws a video cover once its playback token arrives, never before', () => {
    const uid = 'b'.repeat(32);
    const poster = `https://videos.example/${uid}/thumbnails/thumbnail.jpg`;
    const signed = 'https://videos.example/TOKEN/thumbnails/thumbnail.jpg';
    const sign = vi.spyOn(streamTokenCache, 'signedOrNull').mockReturnValue(null);
    const ensure = vi.spyOn(streamTokenCache, 'ensure').mockResolvedValue(undefined);
    const video = {
      type: 'video',
      video_uid: uid,
      hls_url: '',
      poster_url: poster,
      duration: 1,
      status: 'ready',
      bytes: 1,
      uploader_id: 'u',
      taken_at: '',
    };
    const filmed = moment('v', { media: [video] as Moment['media'] });
    show({ moments: [filmed], invites: {} });
    expect(document.querySelector('img')).toBeNull();
    expect(ensure).toHaveBeenCalledWith([filmed]);
    sign.mockReturnValue(signed);
    act(() => streamTokenCache.clear());
    expect(document.querySelector('img')?.getAttribute('src')).toBe(
      `${signed}?width=176&height=234&fit=crop`,
    );
  });
});
