// The moment views composed the way the main window composes them, minimally: the listing,
// the selection, live patches from the editor, the share panel and the invitation answers.
// Tests drive it through `window.host`.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { holdStrayFiles, selectionAfterList } from '../../app/mainWindowRules.ts';
import type { Moment } from '../../backend/records.ts';
import { MomentPane } from '../../editor/MomentPane.tsx';
import { DialogHost } from '../../kit/DialogHost.tsx';
import { MomentsSidebar } from '../../moments/MomentsSidebar.tsx';
import {
  prefetchListingTokens,
  type MomentListing,
  type MomentSource,
} from '../../moments/momentSource.ts';
import { acceptInvite, declineInvite, peopleByMoment } from '../../sharing/collaborators.ts';
import { SharePanel } from '../../sharing/SharePanel.tsx';

export interface HostControls {
  reload: () => Promise<void>;
  select: (momentId: string | null) => void;
  share: (momentId: string) => void;
  setSidebarOpen: (open: boolean) => void;
  /** The selected moment as the backend now stores it, or null when none is selected. */
  loadSelected: () => Promise<Moment | null>;
  /** Times (performance.now) of the latest list answer and of the first frame after it. */
  marks: { listAnswered?: number; committed?: number; cardsPainted?: number };
}

declare global {
  interface Window {
    host: HostControls;
  }
}

const noPeople: never[] = [];
const marks: HostControls['marks'] = {};

export function HostWindow({ source }: { source: MomentSource }) {
  const [listing, setListing] = useState<MomentListing | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [sharingId, setSharingId] = useState<string | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const selectedRef = useRef<string | null>(null);
  useEffect(() => {
    selectedRef.current = selectedId;
  });

  const reload = useCallback(
    () =>
      source.list().then((answer) => {
        marks.listAnswered = performance.now();
        marks.cardsPainted = undefined;
        marks.committed = undefined;
        void prefetchListingTokens(answer);
        setListing(answer);
        setSelectedId((id) => selectionAfterList(id, answer));
      }),
    [source],
  );
  useEffect(() => {
    void reload();
  }, [reload]);
  // The first frame drawn after the list answered: the frame's callback, then its paint.
  useLayoutEffect(() => {
    if (listing === null) return;
    marks.committed ??= performance.now();
    requestAnimationFrame(() => {
      // A task queued in the frame's callback runs after that frame's paint.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        marks.cardsPainted ??= performance.now();
      };
      channel.port2.postMessage(null);
    });
  }, [listing]);

  const patchMoment = useCallback((momentId: string, fields: Partial<Moment>) => {
    setListing(
      (l) =>
        l && {
          ...l,
          moments: l.moments.map((m) => (m.id === momentId ? { ...m, ...fields } : m)),
        },
    );
  }, []);
  const dropMoment = useCallback((momentId: string) => {
    setListing((l) => l && { ...l, moments: l.moments.filter((m) => m.id !== momentId) });
  }, []);
  const reloadPeople = useCallback(
    async (moment: Moment) => {
      const people = await peopleByMoment([moment], source.userId);
      setListing(
        (l) => l && { ...l, people: { ...l.people, [moment.id]: people[moment.id] ?? [] } },
      );
    },
    [source],
  );
  const accept = useCallback(
    async (momentId: string) => {
      await acceptInvite(momentId, source.userId);
      await reload();
    },
    [source, reload],
  );
  const decline = useCallback(
    async (momentId: string) => {
      await declineInvite(momentId, source.userId);
      dropMoment(momentId);
    },
    [source, dropMoment],
  );
  const toggleSidebar = useCallback(() => setSidebarOpen((open) => !open), []);
  const onMenu = useCallback(() => {}, []);
  const onNew = useCallback(() => {}, []);

  useEffect(() => {
    window.host = {
      reload,
      select: setSelectedId,
      share: setSharingId,
      setSidebarOpen,
      loadSelected: () =>
        selectedRef.current ? source.load(selectedRef.current) : Promise.resolve(null),
      marks,
    };
    return holdStrayFiles();
  }, [reload, source]);

  const sharing = listing?.moments.find((m) => m.id === sharingId);
  const selected = listing?.moments.find((m) => m.id === selectedId);
  return (
    <div className="fixed inset-0 flex overflow-hidden bg-window">
      <MomentsSidebar
        open={sidebarOpen}
        moments={listing?.moments ?? noPeople}
        people={listing?.people ?? {}}
        invites={listing?.invites ?? {}}
        selectedId={selectedId}
        loading={listing === null}
        creating={false}
        onSelect={setSelectedId}
        onMenu={onMenu}
        onNew={onNew}
        onHide={toggleSidebar}
        onAccept={accept}
        onDecline={decline}
      />
      <MomentPane
        momentId={selectedId}
        source={source}
        people={(selectedId && listing?.people[selectedId]) || noPeople}
        sidebarOpen={sidebarOpen}
        freshId={null}
        onShowSidebar={toggleSidebar}
        onShare={() => selected && setSharingId(selected.id)}
        onEdited={patchMoment}
        onDiscarded={dropMoment}
      />
      {sharing && (
        <SharePanel
          key={sharing.id}
          moment={sharing}
          userId={source.userId}
          onClose={() => setSharingId(null)}
          onPublicChange={(isPublic) => patchMoment(sharing.id, { is_public: isPublic })}
          onPeopleChange={() => void reloadPeople(sharing)}
        />
      )}
      <DialogHost />
    </div>
  );
}
