// Everything the main window knows and does, apart from drawing it: the listing through the
// data source, the selection, the sidebar's state, the card and invitation actions, the
// refresh when the window comes back, live patches and the shortcuts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { momentMedia, mergeMediaItem, type Moment } from '../backend/records.ts';
import { showAlert, showConfirm } from '../kit/dialogStore.ts';
import type { ContextMenuItem } from '../kit/ContextMenu.tsx';
import {
  ArchiveIcon,
  BlockIcon,
  DeleteIcon,
  DuplicateIcon,
  ReportIcon,
  ShareIcon,
} from '../kit/icons.tsx';
import { onUploadEvent } from '../media/uploadEvents.ts';
import {
  prefetchListingTokens,
  type MomentListing,
  type MomentSource,
} from '../moments/momentSource.ts';
import { deleteMoment, duplicateMoment, updateMoment } from '../moments/moments.ts';
import {
  acceptInvite,
  blockUser,
  declineInvite,
  hideSharedMoment,
  peopleByMoment,
  removeCollaborator,
  reportMoment,
} from '../sharing/collaborators.ts';
import { setWindowMinWidth } from '../shell/bridge.ts';
import {
  failureMessage,
  firstSelectableId,
  holdStrayFiles,
  minWindowWidth,
  primaryModifierIsMeta,
  readSidebarOpen,
  selectionAfterList,
  selectionAfterRemoval,
  shortcutOf,
  storeSidebarOpen,
} from './mainWindowRules.ts';
import { FirstListing } from './firstListing.ts';

/** A focus refresh lists again at most this often. */
export const REFRESH_INTERVAL_MS = 5000;

export interface MenuTarget {
  moment: Moment;
  x: number;
  y: number;
}

export interface MainWindowState {
  listing: MomentListing | null;
  /** The first listing failed and is being tried again; no listing is shown yet. */
  listFailed: boolean;
  selectedId: string | null;
  sidebarOpen: boolean;
  freshId: string | null;
  creating: boolean;
  menuTarget: MenuTarget | null;
  sharingId: string | null;
}

export function useMainWindow(source: MomentSource) {
  const [listing, setListing] = useState<MomentListing | null>(null);
  const [listFailed, setListFailed] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  // Read while the first frame is made, so a closed sidebar does not slide shut at start.
  const [sidebarOpen, setSidebarOpen] = useState(readSidebarOpen);
  const [freshId, setFreshId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [menuTarget, setMenuTarget] = useState<MenuTarget | null>(null);
  const [sharingId, setSharingId] = useState<string | null>(null);

  // Actions that finish after a dialog or a request work on the newest listing, not the one
  // they saw when they started: the ref is updated with every change, before React renders.
  const latest = useRef<MomentListing | null>(null);
  const createGuard = useRef(false);
  const refreshing = useRef(false);
  const lastRefresh = useRef(0);
  const sidebarOpenNow = useRef(sidebarOpen);
  const firstListing = useRef<FirstListing | null>(null);

  const commit = useCallback((next: MomentListing) => {
    latest.current = next;
    setListing(next);
  }, []);

  /** A listing from the backend goes on screen; its videos' playback tokens are fetched. */
  const show = useCallback(
    (next: MomentListing) => {
      commit(next);
      void prefetchListingTokens(next);
    },
    [commit],
  );

  // ---- sidebar and window size ---------------------------------------------------------

  useEffect(() => {
    // The first focus refresh comes no sooner than the interval after the window appeared.
    lastRefresh.current = Date.now();
  }, []);

  useEffect(() => {
    setWindowMinWidth(minWindowWidth(sidebarOpen)).catch(() => undefined);
  }, [sidebarOpen]);

  const toggleSidebar = useCallback(() => {
    const open = sidebarOpenNow.current;
    storeSidebarOpen(!open);
    sidebarOpenNow.current = !open;
    setSidebarOpen(!open);
  }, []);

  // ---- listing ---------------------------------------------------------------------------

  // A failed first list is not an empty list: it is tried again until it answers, and the
  // window says meanwhile that it could not load the moments.
  useEffect(() => {
    const first = new FirstListing(() => source.list(), {
      listed: (answer) => {
        setListFailed(false);
        show(answer);
        setSelectedId((selected) => selected ?? firstSelectableId(answer));
      },
      failed: (error) => {
        console.error('[MainWindow] list failed:', error);
        setListFailed(true);
      },
    });
    firstListing.current = first;
    first.start();
    return () => {
      first.stop();
      if (firstListing.current === first) firstListing.current = null;
    };
  }, [source, show]);

  const applyList = useCallback(
    (answer: MomentListing) => {
      show(answer);
      setSelectedId((selected) => selectionAfterList(selected, answer));
    },
    [show],
  );

  const reload = useCallback(async () => {
    try {
      applyList(await source.list());
    } catch (error) {
      console.error('[MainWindow] reload failed:', error);
    }
  }, [source, applyList]);

  const refreshOnFocus = useCallback(async () => {
    if (document.hidden) return;
    // Back at the window before the first list answered: try it now rather than after the pause.
    if (latest.current === null) firstListing.current?.retryNow();
    if (latest.current === null || refreshing.current) return;
    const now = Date.now();
    if (now - lastRefresh.current < REFRESH_INTERVAL_MS) return;
    refreshing.current = true;
    lastRefresh.current = now;
    const seen = latest.current;
    try {
      const answer = await source.list();
      // Anything that changed the list meanwhile is newer than this answer.
      if (latest.current === seen) applyList(answer);
    } catch (error) {
      console.warn('[MainWindow] refresh on focus failed:', error);
    } finally {
      refreshing.current = false;
    }
  }, [source, applyList]);

  const createNewMoment = useCallback(async () => {
    if (createGuard.current) return;
    createGuard.current = true;
    setCreating(true);
    try {
      const moment = await source.create();
      const now = latest.current;
      if (now) commit({ ...now, moments: [moment, ...now.moments] });
      setFreshId(moment.id);
      setSelectedId(moment.id);
      if (sidebarOpenNow.current) {
        document.querySelector('aside .scroll-quiet')?.scrollTo({ top: 0, behavior: 'smooth' });
      }
    } catch (error) {
      console.error('[MainWindow] create failed:', error);
    } finally {
      createGuard.current = false;
      setCreating(false);
    }
  }, [source, commit]);

  const removeCard = useCallback(
    (momentId: string) => {
      const before = latest.current;
      if (!before) return;
      const index = before.moments.findIndex((moment) => moment.id === momentId);
      if (index < 0) return;
      commit({ ...before, moments: before.moments.filter((_, at) => at !== index) });
      setSelectedId((selected) =>
        selected === momentId ? selectionAfterRemoval(before, index) : selected,
      );
      setSharingId((sharing) => (sharing === momentId ? null : sharing));
    },
    [commit],
  );

  const patchMoment = useCallback(
    (momentId: string, fields: Partial<Moment>) => {
      const now = latest.current;
      if (!now) return;
      commit({
        ...now,
        moments: now.moments.map((moment) =>
          moment.id === momentId ? { ...moment, ...fields } : moment,
        ),
      });
    },
    [commit],
  );

  const dropDiscarded = useCallback(
    (momentId: string) => {
      const now = latest.current;
      if (!now) return;
      commit({ ...now, moments: now.moments.filter((moment) => moment.id !== momentId) });
    },
    [commit],
  );

  // ---- actions -----------------------------------------------------------------------------

  const failAndReload = useCallback(
    (failure: unknown) => {
      void showAlert('Error', failureMessage(failure));
      void reload();
    },
    [reload],
  );

  const openShare = useCallback(
    (moment: Moment) => {
      if (moment.user_id === source.userId || moment.is_public) {
        setSelectedId(moment.id);
        setSharingId(moment.id);
        return;
      }
      void showAlert(
        'Private Moment',
        'This moment is set to private by the owner. Only the owner can enable link sharing.',
      );
    },
    [source],
  );

  const cardMenuItems = useCallback(
    (moment: Moment): ContextMenuItem[] => {
      const userId = source.userId;
      const owner = moment.user_id === userId;
      const archive: ContextMenuItem = {
        label: 'Archive',
        Icon: ArchiveIcon,
        onSelect: () => {
          removeCard(moment.id);
          const change = owner
            ? updateMoment(moment.id, { is_archived: true })
            : hideSharedMoment(moment.id, userId);
          change.catch(failAndReload);
        },
      };
      const share: ContextMenuItem = {
        label: 'Share',
        Icon: ShareIcon,
        onSelect: () => openShare(moment),
      };
      const duplicate: ContextMenuItem = {
        label: 'Duplicate',
        Icon: DuplicateIcon,
        onSelect: () => {
          duplicateMoment(moment.id).then((copy) => {
            const now = latest.current;
            if (!now) return;
            show({ ...now, moments: [copy, ...now.moments] });
          }, failAndReload);
        },
      };
      const report: ContextMenuItem = {
        label: 'Report',
        Icon: ReportIcon,
        onSelect: async () => {
          const confirmed = await showConfirm({
            title: 'Report this moment?',
            message: 'Our team reviews reports within 24 hours.',
            confirmLabel: 'Report',
            destructive: true,
          });
          if (!confirmed) return;
          try {
            await reportMoment({ momentId: moment.id, reportedUserId: moment.user_id });
            void showAlert('Thanks for the report', "We'll review this moment shortly.");
          } catch (error) {
            void showAlert('Error', failureMessage(error));
          }
        },
      };
      const block: ContextMenuItem = {
        label: 'Block',
        Icon: BlockIcon,
        onSelect: async () => {
          const confirmed = await showConfirm({
            title: 'Block this person?',
            message:
              "They won't be able to invite you to moments, and you'll each be removed from the other's shared moments. They aren't told.",
            confirmLabel: 'Block',
            destructive: true,
          });
          if (!confirmed) return;
          try {
            await blockUser(moment.user_id);
            await reload();
          } catch (error) {
            failAndReload(error);
          }
        },
      };
      const remove: ContextMenuItem = {
        label: 'Delete',
        Icon: DeleteIcon,
        destructive: true,
        onSelect: async () => {
          const confirmed = await showConfirm(
            owner
              ? {
                  title: 'Delete Moment',
                  message: 'Are you sure you want to delete this moment?',
                  confirmLabel: 'Delete',
                  destructive: true,
                }
              : {
                  title: 'Remove Moment',
                  message:
                    'Remove this moment from your account? The moment will still exist for the owner and other collaborators.',
                  confirmLabel: 'Remove',
                  destructive: true,
                },
          );
          if (!confirmed) return;
          removeCard(moment.id);
          const change = owner
            ? deleteMoment(moment.id)
            : removeCollaborator(moment.id, { userId });
          change.catch(failAndReload);
        },
      };
      return owner
        ? [archive, share, duplicate, remove]
        : [archive, share, duplicate, report, block, remove];
    },
    [source, removeCard, failAndReload, openShare, reload, show],
  );

  const acceptInvitation = useCallback(
    async (momentId: string) => {
      try {
        await acceptInvite(momentId, source.userId);
      } catch (error) {
        void showAlert('Error', failureMessage(error));
        return;
      }
      await reload();
    },
    [source, reload],
  );

  const offerToBlockInviter = useCallback(
    async (inviterId: string, inviterName: string) => {
      const confirmed = await showConfirm({
        title: 'Invite declined',
        message: `Block ${inviterName}? They won't be able to invite you again. They aren't told.`,
        confirmLabel: 'Block',
        cancelLabel: 'Not now',
        destructive: true,
      });
      if (!confirmed) return;
      try {
        await blockUser(inviterId);
      } catch (error) {
        void showAlert("Couldn't block", failureMessage(error));
        return;
      }
      await reload();
    },
    [reload],
  );

  const declineInvitation = useCallback(
    async (momentId: string) => {
      const invite = latest.current?.invites[momentId];
      try {
        await declineInvite(momentId, source.userId);
      } catch (error) {
        void showAlert('Error', failureMessage(error));
        return;
      }
      removeCard(momentId);
      // The card is gone already; the question about the inviter is not part of declining.
      if (invite?.invited_by) void offerToBlockInviter(invite.invited_by, invite.inviter_name);
    },
    [source, removeCard, offerToBlockInviter],
  );

  const reloadPeople = useCallback(
    (momentId: string) => {
      const moment = latest.current?.moments.find((listed) => listed.id === momentId);
      if (!moment) return;
      peopleByMoment([{ id: moment.id, user_id: moment.user_id }], source.userId).then(
        (people) => {
          const now = latest.current;
          if (!now) return;
          commit({ ...now, people: { ...now.people, [momentId]: people[momentId] ?? [] } });
        },
        () => undefined,
      );
    },
    [source, commit],
  );

  // ---- window listeners ----------------------------------------------------------------------

  useEffect(
    () =>
      onUploadEvent(({ momentId, item }) => {
        const now = latest.current;
        const moment = now?.moments.find((listed) => listed.id === momentId);
        if (!now || !moment) return;
        show({
          ...now,
          moments: now.moments.map((listed) =>
            listed === moment
              ? { ...listed, media: mergeMediaItem(momentMedia(listed), item) }
              : listed,
          ),
        });
      }),
    [show],
  );

  // Only the sheet's drop target takes files.
  useEffect(() => holdStrayFiles(), []);

  useEffect(() => {
    const refresh = () => void refreshOnFocus();
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', refresh);
    return () => {
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', refresh);
    };
  }, [refreshOnFocus]);

  useEffect(() => {
    const metaIsPrimary = primaryModifierIsMeta();
    const onKeyDown = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event, metaIsPrimary);
      if (!shortcut) return;
      event.preventDefault();
      if (shortcut === 'toggleSidebar') toggleSidebar();
      else void createNewMoment();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [toggleSidebar, createNewMoment]);

  const state: MainWindowState = {
    listing,
    listFailed,
    selectedId,
    sidebarOpen,
    freshId,
    creating,
    menuTarget,
    sharingId,
  };
  const openMenu = useCallback(
    (moment: Moment, x: number, y: number) => setMenuTarget({ moment, x, y }),
    [],
  );
  const closeMenu = useCallback(() => setMenuTarget(null), []);
  const closeShare = useCallback(() => setSharingId(null), []);

  return {
    state,
    select: setSelectedId,
    openMenu,
    closeMenu,
    closeShare,
    toggleSidebar,
    createNewMoment,
    reload,
    removeCard,
    patchMoment,
    dropDiscarded,
    openShare,
    cardMenuItems,
    acceptInvitation,
    declineInvitation,
    reloadPeople,
  };
}
