// The main window's hook: it connects the listing store, the card actions, the sidebar, the
// shortcuts and the refresh when the window comes back, and holds what only the window shows
// (the new moment being made, the card menu, the share panel).
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Moment } from '../backend/records.ts';
import type { ContextMenuItem } from '../kit/ContextMenu.tsx';
import { showAlert, showConfirm } from '../kit/dialogStore.ts';
import { onStoryChanged } from '../editor/storyEvents.ts';
import { onUploadEvent } from '../media/uploadEvents.ts';
import { CardActions } from '../moments/cardActions.ts';
import { cardActionTexts, cardMenuItems } from '../moments/cardMenu.tsx';
import { ListingStore, type ListingView, type MomentFeed } from '../moments/listingStore.ts';
import type { MomentActions, MomentSource } from '../moments/momentSource.ts';
import { setWindowMinWidth } from '../shell/bridge.ts';
import {
  holdStrayFiles,
  minWindowWidth,
  readSidebarOpen,
  storeSidebarOpen,
} from './mainWindowRules.ts';
import { useFocusRefresh } from '../kit/useFocusRefresh.ts';
import { useShortcuts } from './useShortcuts.ts';

export interface MenuTarget {
  moment: Moment;
  x: number;
  y: number;
}

export interface MainWindowState extends ListingView {
  sidebarOpen: boolean;
  freshId: string | null;
  creating: boolean;
  menuTarget: MenuTarget | null;
  sharingId: string | null;
}

/** The sidebar's state, kept for the next launch, and the window's minimum width with it. */
function useSidebar() {
  // Read while the first frame is made, so a closed sidebar does not slide shut at start.
  const [sidebarOpen, setSidebarOpen] = useState(readSidebarOpen);
  const openNow = useRef(sidebarOpen);
  useEffect(() => {
    setWindowMinWidth(minWindowWidth(sidebarOpen)).catch(() => undefined);
  }, [sidebarOpen]);
  const toggleSidebar = useCallback(() => {
    const open = openNow.current;
    storeSidebarOpen(!open);
    openNow.current = !open;
    setSidebarOpen(!open);
  }, []);
  return { sidebarOpen, openNow, toggleSidebar };
}

export function useMainWindow(source: MomentSource & MomentActions) {
  const store = useMemo(() => new ListingStore(source), [source]);
  // Not the whole listing: a change to one moment's fields reaches its card alone, not the window.
  const listingView = useSyncExternalStore(store.subscribe, () => store.view);
  const { sidebarOpen, openNow, toggleSidebar } = useSidebar();
  const [freshId, setFreshId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [menuTarget, setMenuTarget] = useState<MenuTarget | null>(null);
  const [sharingId, setSharingId] = useState<string | null>(null);
  const createGuard = useRef(false);

  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  const actions = useMemo(
    () =>
      new CardActions({
        userId: source.userId,
        actions: source,
        store,
        dialogs: { confirm: showConfirm, alert: showAlert },
        texts: cardActionTexts,
        openShare: (moment) => {
          store.select(moment.id);
          setSharingId(moment.id);
        },
        removed: (momentId) => setSharingId((sharing) => (sharing === momentId ? null : sharing)),
      }),
    [source, store],
  );

  const createNewMoment = useCallback(async () => {
    if (createGuard.current) return;
    createGuard.current = true;
    setCreating(true);
    try {
      const moment = await source.create();
      store.add(moment);
      setFreshId(moment.id);
      store.select(moment.id);
      if (openNow.current) {
        document.querySelector('aside .scroll-quiet')?.scrollTo({ top: 0, behavior: 'smooth' });
      }
    } catch (error) {
      console.error('[MainWindow] create failed:', error);
    } finally {
      createGuard.current = false;
      setCreating(false);
    }
  }, [source, store, openNow]);

  useEffect(() => onUploadEvent(({ momentId, item }) => store.mergeMedia(momentId, item)), [store]);
  useEffect(
    () =>
      onStoryChanged((momentId, body) => {
        const listed = store.listing?.moments.find((moment) => moment.id === momentId);
        if (listed && listed.body !== body) store.patch(momentId, { body });
      }),
    [store],
  );
  // Only the sheet's drop target takes files.
  useEffect(() => holdStrayFiles(), []);
  useFocusRefresh(useCallback(() => void store.refresh(), [store]));
  useShortcuts({ toggleSidebar, newMoment: () => void createNewMoment() });

  const state: MainWindowState = {
    ...listingView,
    sidebarOpen,
    freshId,
    creating,
    menuTarget,
    sharingId,
  };
  const select = useCallback((momentId: string | null) => store.select(momentId), [store]);
  const reload = useCallback(() => store.reload(), [store]);
  const patchMoment = useCallback(
    (momentId: string, fields: Partial<Moment>) => store.patch(momentId, fields),
    [store],
  );
  const dropDiscarded = useCallback((momentId: string) => store.drop(momentId), [store]);
  const openShare = useCallback((moment: Moment) => actions.share(moment), [actions]);
  const cardMenu = useCallback(
    (moment: Moment): ContextMenuItem[] => cardMenuItems(moment, actions),
    [actions],
  );
  const acceptInvitation = useCallback((id: string) => actions.acceptInvitation(id), [actions]);
  const declineInvitation = useCallback((id: string) => actions.declineInvitation(id), [actions]);
  const reloadPeople = useCallback((id: string) => actions.reloadPeople(id), [actions]);
  const openMenu = useCallback(
    (moment: Moment, x: number, y: number) => setMenuTarget({ moment, x, y }),
    [],
  );
  const closeMenu = useCallback(() => setMenuTarget(null), []);
  const closeShare = useCallback(() => setSharingId(null), []);

  return {
    state,
    /** The listed moments one by one, for the cards and the window's own look-ups. */
    moments: store as MomentFeed,
    select,
    openMenu,
    closeMenu,
    closeShare,
    toggleSidebar,
    createNewMoment,
    reload,
    patchMoment,
    dropDiscarded,
    openShare,
    cardMenuItems: cardMenu,
    acceptInvitation,
    declineInvitation,
    reloadPeople,
  };
}
