import { MomentPane } from '../editor/MomentPane.tsx';
import { ContextMenu } from '../kit/ContextMenu.tsx';
import { DialogHost } from '../kit/DialogHost.tsx';
import { MomentsSidebar } from '../moments/MomentsSidebar.tsx';
import type { MomentSource } from '../moments/momentSource.ts';
import { SharePanel } from '../sharing/SharePanel.tsx';
import { emptyListing } from './mainWindowRules.ts';
import { useMainWindow } from './useMainWindow.ts';

export interface MainWindowProps {
  source: MomentSource;
}

/**
 * The signed-in window: the sidebar of cards and the sheet of the selected moment, and above
 * them the card menu, the share panel and the dialogs.
 */
export function MainWindow({ source }: MainWindowProps) {
  const main = useMainWindow(source);
  const { listing, selectedId, sidebarOpen, freshId, creating, menuTarget, sharingId } = main.state;
  const shown = listing ?? emptyListing;
  const selected = shown.moments.find((moment) => moment.id === selectedId);
  const sharing = shown.moments.find((moment) => moment.id === sharingId);
  return (
    <div
      data-main-window=""
      className={`fixed inset-0 flex overflow-hidden bg-window ${
        sidebarOpen ? 'min-h-[600px] min-w-[952px]' : 'min-h-[600px] min-w-[560px]'
      }`}
    >
      <MomentsSidebar
        open={sidebarOpen}
        moments={shown.moments}
        people={shown.people}
        invites={shown.invites}
        selectedId={selectedId}
        loading={listing === null}
        creating={creating}
        onSelect={main.select}
        onMenu={main.openMenu}
        onNew={() => void main.createNewMoment()}
        onHide={main.toggleSidebar}
        onAccept={main.acceptInvitation}
        onDecline={main.declineInvitation}
      />
      <MomentPane
        momentId={selectedId}
        source={source}
        people={(selectedId !== null && shown.people[selectedId]) || []}
        sidebarOpen={sidebarOpen}
        freshId={freshId}
        onShowSidebar={main.toggleSidebar}
        onShare={() => {
          if (selected) main.openShare(selected);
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
