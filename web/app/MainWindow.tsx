import { useEffect } from 'react';
import type { CollaboratorRow } from '../backend/records.ts';
import { MomentPane } from '../editor/MomentPane.tsx';
import { ContextMenu } from '../kit/ContextMenu.tsx';
import { DialogHost } from '../kit/DialogHost.tsx';
import { MomentsSidebar } from '../moments/MomentsSidebar.tsx';
import type { MomentActions, MomentSource } from '../moments/momentSource.ts';
import { SharePanel } from '../sharing/SharePanel.tsx';
import { newMomentShortcutLabel, primaryModifierIsMeta } from './mainWindowRules.ts';
import { useMainWindow } from './useMainWindow.ts';

type MainWindowModel = ReturnType<typeof useMainWindow>;

const noIds: readonly string[] = [];
const noPeople: readonly CollaboratorRow[] = [];

// Handed out again whenever the window's state changes, so a harness always holds controls
// that see the current listing and sidebar.
function useHarnessControls(
  main: MainWindowModel,
  onControls: MainWindowProps['onControls'],
): void {
  const { ids, sidebarOpen } = main.state;
  const { reload, select, openShare, toggleSidebar, moments } = main;
  useEffect(() => {
    onControls?.({
      reload,
      select,
      share: (momentId) => {
        const moment = moments.moment(momentId);
        if (moment) openShare(moment);
      },
      setSidebarOpen: (open) => {
        if (open !== sidebarOpen) toggleSidebar();
      },
    });
  }, [onControls, ids, sidebarOpen, reload, select, openShare, toggleSidebar, moments]);
}

/** What a harness that hosts the window may do to it; the page root passes no `onControls`. */
export interface MainWindowControls {
  reload: () => Promise<void>;
  select: (momentId: string | null) => void;
  /** Opens the share panel of a listed moment, as its menu item does. */
  share: (momentId: string) => void;
  setSidebarOpen: (open: boolean) => void;
}

export interface MainWindowProps {
  source: MomentSource & MomentActions;
  onControls?: (controls: MainWindowControls) => void;
}

/**
 * The signed-in window: the sidebar of cards and the sheet of the selected moment, and above
 * them the card menu, the share panel and the dialogs.
 */
export function MainWindow({ source, onControls }: MainWindowProps) {
  const main = useMainWindow(source);
  useHarnessControls(main, onControls);
  const {
    ids,
    people,
    invites,
    listFailed,
    selectedId,
    sidebarOpen,
    freshId,
    creating,
    menuTarget,
    sharingId,
  } = main.state;
  const { moments } = main;
  // Looked up as drawn: the panel reads the moment once, when it opens.
  const sharing = sharingId !== null ? moments.moment(sharingId) : undefined;
  // The record the pane may open from while its own load is on the way or failing.
  const selected = selectedId !== null ? moments.moment(selectedId) : undefined;
  return (
    <div
      data-main-window=""
      className={`fixed inset-0 flex overflow-hidden bg-window ${
        sidebarOpen ? 'min-h-[600px] min-w-[952px]' : 'min-h-[600px] min-w-[560px]'
      }`}
    >
      <MomentsSidebar
        open={sidebarOpen}
        ids={ids ?? noIds}
        moments={moments}
        people={people}
        invites={invites}
        selectedId={selectedId}
        loading={ids === null}
        loadFailed={listFailed}
        creating={creating}
        newShortcut={newMomentShortcutLabel(primaryModifierIsMeta())}
        onSelect={main.select}
        onMenu={main.openMenu}
        onNew={() => void main.createNewMoment()}
        onHide={main.toggleSidebar}
        onAccept={main.acceptInvitation}
        onDecline={main.declineInvitation}
      />
      <MomentPane
        momentId={selectedId}
        listed={selected}
        source={source}
        people={(selectedId !== null && people[selectedId]) || noPeople}
        sidebarOpen={sidebarOpen}
        freshId={freshId}
        onShowSidebar={main.toggleSidebar}
        onShare={() => {
          const current = selectedId !== null ? moments.moment(selectedId) : undefined;
          if (current) main.openShare(current);
        }}
        onEdited={main.patchMoment}
        onDiscarded={main.dropDiscarded}
      />
      {menuTarget && (
        <ContextMenu
          x={menuTarget.x}
          y={menuTarget.y}
          items={main.cardMenuItems(menuTarget.moment)}
          onClose={main.closeMenu}
        />
      )}
      {sharing && (
        <SharePanel
          key={sharing.id}
          moment={sharing}
          userId={source.userId}
          onClose={main.closeShare}
          onPublicChange={(isPublic) => main.patchMoment(sharing.id, { is_public: isPublic })}
          onPeopleChange={() => main.reloadPeople(sharing.id)}
        />
      )}
      <DialogHost />
    </div>
  );
}
